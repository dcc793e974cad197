// A file offered through kamailio on 127.0.0.1, whose 200 to REGISTER carries no Allow: the program's forms log in
// with the real call-control library as the program does (instant messaging on its main library), upload a file to
// the file server double and offer it to bob, a peer on the instant-messaging library registered at the same
// registrar. The peer gets the offer with the file's name and size and hands it back; the program's receive
// window shows them, and the file it downloads is the one sent.
#include <filesystem>
#include <random>

#include "app/dialogs/FileTransferForms.h"
#include "app/desktop/FileTransferText.h"
#include "app/filetransfer/DesktopFileTransfer.h"
#include "app/forms/tests/ProgramPeers.h"
#include "app/forms/tests/TickUntil.h"
#include "app/globals/Globals.h"
#include "base/Fields.h"
#include "testsupport/FileServerDouble.h"

namespace calls_test {
namespace {

using testsupport::peers::kDeadline;
using testsupport::peers::ReceivedEvent;

class FileOfferPeersTest : public ProgramPeersTest {
 protected:
  void BeforeFormsGo() override {
    if (form == nullptr) return;
    if (form->FileTransfer().UploadProgress) form->ZrxUploadEvent(app::TRANSFER_CLEANUP, "");
    if (form->FileTransfer().DownloadProgress) form->ZrxDownloadEvent(app::TRANSFER_CLEANUP, "");
  }
  testsupport::FileServerDouble server;
};

TEST_F(FileOfferPeersTest, AFileOfferedThroughKamailioArrivesIdenticalWithItsNameAndSize) {
  ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
  ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
  ASSERT_NO_FATAL_FAILURE(startBob());
  const std::string registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  app::gSipUsername = app::gImUsername = app::gLoginUsername = "1001@" + registrar;
  form->Login().Secrets.Sip.Set(passwords_["1001"]);
  form->Login().Secrets.Im.Set(passwords_["1001"]);
  app::gSipServer = app::gImServer = registrar;
  form->Login().ImEnabled->SetValue(false);
  form->Login().VkrLoginState = app::TQVO_MainDesktopForm::LOGIN_REQUESTED;
  form->Login().ImLoginState = app::TQVO_MainDesktopForm::LOGIN_REQUESTED;
  ASSERT_TRUE(apptest::TickUntil(*form, [&] {
    return form->Login().ImLoginState == app::TQVO_MainDesktopForm::LOGIN_REGISTERED;
  })) << diagnostics();
  EXPECT_FALSE(form->ImMessageSupported());  // kamailio's 200 names no methods

  server.setAnswerFields("FILE-K1", "1", "100000000");
  form->Login().ServiceValues.SetValue("ftProxy", server.entry());
  std::string content(256 * 1024 + 3, '\0');
  std::mt19937 random(128);
  for (char& c : content) c = static_cast<char>(random());
  const std::string sent = env_->writeFile("out/holiday photos.bin", content);

  // The program offers the upload to bob once the server has taken it.
  form->StartUpload(sent, "bob");
  ReceivedEvent offer;
  ASSERT_TRUE(Serve([&] {
    return bob_->waitEvent([](const ReceivedEvent& e) { return e.EventId == VKE_INSTANT_MESSAGE; },
                           std::chrono::milliseconds(0), &offer);
  })) << diagnostics();
  EXPECT_EQ(app::SystemHeader(offer.Text, "Command"), "SendFile");
  EXPECT_EQ(app::SystemHeader(offer.Text, "Filename"), "holiday photos.bin");
  EXPECT_EQ(app::SystemHeader(offer.Text, "Filesize"), std::to_string(content.size()));
  EXPECT_EQ(base::GetField('\t', app::SystemHeader(offer.Text, "FID"), 0), "FILE-K1");
  ASSERT_TRUE(Serve([&] { return !server.recordsOf(0x1002).empty(); })) << diagnostics();
  EXPECT_TRUE(server.receivedData() == content);
  form->FileTransfer().UploadProgress->Close();  // the sender's window closed: the upload ends
  ASSERT_TRUE(Serve([&] { return form->FileTransfer().UploadProgress == nullptr; }));

  // The same offer back to the program: one receive window with the name and the size.
  int32_t result = -1;
  bob_->run([&] {
    result = bob_->api().VKR_MessageSend(bob_->channel(), "1001", "", offer.Text.c_str());
  });
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Serve([&] { return !form->FileTransfer().ReceiveForms.empty(); })) << diagnostics();
  auto* window = dynamic_cast<app::TQVO_FileTransferReceiveForm*>(form->FileTransfer().ReceiveForms.front());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->L_Filename->Caption(), "holiday photos.bin");
  EXPECT_EQ(window->L_FileSize->Caption(), "256.0 KB (262147 bytes)");
  EXPECT_EQ(window->Sender, "bob");  // a user at the registrar (given with its port) by its alias

  const std::string in = env_->makeDir("in");
  window->E_DestFolder->SetText(in);
  window->B_AcceptClick();
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  ASSERT_TRUE(Serve([&] { return form->FileTransfer().DownloadProgress->ProgressBar->Position() == 100; }))
      << diagnostics();
  EXPECT_EQ(form->FileTransfer().DownloadProgress->L_Status->Caption(), "Done");
  EXPECT_TRUE(testsupport::ReadFile(in + "/holiday photos.bin") == content);
  EXPECT_EQ(form->FileTransfer().ReceiveForms.size(), 1u);
}

}  // namespace
}  // namespace calls_test
