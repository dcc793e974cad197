// A file sent by the desktop form through the real file-transfer library to the file server double, offered by
// its system message, and received back from the server through the receive window: it arrives identical, also
// when other offers are rejected or closed while it comes.
#include <filesystem>
#include <fstream>
#include <random>

#include "app/binding/ZrxBinding.h"
#include "app/dialogs/FileTransferForms.h"
#include "app/desktop/FileTransferText.h"
#include "app/filetransfer/DesktopFileTransfer.h"
#include "app/forms/tests/DesktopFormFixture.h"
#include "base/Fields.h"
#include "testsupport/FileServerDouble.h"
#include "testsupport/UiHarness.h"

namespace {

namespace fs = std::filesystem;
using desktoptest::DesktopFormTest;

class TOfferingForm : public desktoptest::TRecordingDesktopForm {
 public:
  using TRecordingDesktopForm::TRecordingDesktopForm;
  std::vector<std::string> sent;  // the system messages as they would go out
  void SendSystemMessage(const std::string&, const std::string& Command, const std::string& Headers,
                         const std::string& Body) override {
    sent.push_back(app::BuildSystemMessage(Command, Headers, Body));
  }
};

class FileTransferPeersTest : public DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    app::ReplaceDesktopForm(nullptr);  // the new form's creation must not reach the old one
    form = files = new TOfferingForm(nullptr);
    app::ReplaceDesktopForm(form);
    form->Launch().QVO_StartupTimer->stop();
    form->Login().LogOffWaitMs = 0;
    server.setAnswerFields("FILE-5M", "1", "100000000");
    form->Login().ServiceValues.SetValue("ftProxy", server.entry());
  }
  void TearDown() override {
    if (files->FileTransfer().UploadProgress) files->ZrxUploadEvent(app::TRANSFER_CLEANUP, "");
    if (files->FileTransfer().DownloadProgress) files->ZrxDownloadEvent(app::TRANSFER_CLEANUP, "");
    app::ZRX_FreeFunctions();
    DesktopFormTest::TearDown();
  }
  testsupport::FileServerDouble server;
  TOfferingForm* files = nullptr;
};

TEST_F(FileTransferPeersTest, AFiveMegabyteFileArrivesIdentical) {
  std::string content(5 * 1024 * 1024, '\0');
  std::mt19937 random(22);
  for (char& c : content) c = static_cast<char>(random());
  const std::string sent = env.writeFile("out/holiday photos.bin", content);

  form->StartUpload(sent, "bob");
  ASSERT_NE(app::ZRX_Module(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !files->sent.empty(); }, std::chrono::seconds(20)));
  // Five megabytes through the sanitizers on a loaded machine took over a minute.
  ASSERT_TRUE(PumpUntil([&] { return !server.recordsOf(0x1002).empty(); }, std::chrono::seconds(150)));
  EXPECT_TRUE(server.receivedData() == content);
  // Closing the window while the library's thread still runs ends the upload without a hang.
  form->FileTransfer().UploadProgress->Close();
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().UploadProgress == nullptr; }, std::chrono::seconds(10)));

  // The offer as the other side reads it.
  const std::string& message = files->sent[0];
  EXPECT_EQ(app::SystemHeader(message, "Command"), "SendFile");
  EXPECT_EQ(app::SystemHeader(message, "Filename"), "holiday photos.bin");
  EXPECT_EQ(base::GetField('\t', app::SystemHeader(message, "FID"), 0), "FILE-5M");
  form->HandleSystemMessage("bob", message.substr(0, message.find("\r\n\r\n")), "");
  ASSERT_EQ(form->FileTransfer().ReceiveForms.size(), 1u);
  auto* offer = dynamic_cast<app::TQVO_FileTransferReceiveForm*>(form->FileTransfer().ReceiveForms[0]);
  ASSERT_NE(offer, nullptr);
  const std::string in = env.makeDir("in");
  offer->E_DestFolder->SetText(in);
  offer->B_AcceptClick();
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  // Done (95) and then the end of the connection (100, the file in place).
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress->ProgressBar->Position() == 100; },
                        std::chrono::seconds(60)));
  EXPECT_EQ(form->FileTransfer().DownloadProgress->L_Status->Caption(), "Done");
  EXPECT_TRUE(testsupport::ReadFile(in + "/holiday photos.bin") == content);
  form->FileTransfer().DownloadProgress->Close();
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress == nullptr; }, std::chrono::seconds(10)));
  EXPECT_TRUE(testsupport::ReadFile(in + "/holiday photos.bin") == content);
  EXPECT_FALSE(fs::exists(in + "/holiday photos.bin.part"));
}

// Other offers that come while a download runs are answered on their own: one rejected, one closed with Escape,
// the download goes on (it is not ended, its data is not deleted) and the file arrives identical.
TEST_F(FileTransferPeersTest, RejectingOrClosingOtherOffersLeavesTheRunningDownloadAlone) {
  std::string content(300 * 1024 + 17, '\0');
  std::mt19937 random(28);
  for (char& c : content) c = static_cast<char>(random());
  // The server sends the size and every data record at once, and the end record only when the test says.
  std::vector<std::string> blocks{testsupport::FileServerDouble::Block(0x1003, std::to_string(content.size()))};
  for (size_t at = 0; at < content.size(); at += 1024)
    blocks.push_back(testsupport::FileServerDouble::Block(0x1001, content.substr(at, 1024)));
  server.setDownloadBlocks(blocks);
  auto offer = [&](const std::string& id, const std::string& name) {
    form->HandleSystemMessage("bob", "Type: System\r\nCommand: SendFile\r\nFID: " + id + "\t" + server.entry() +
                                         "\t24576\t10\r\nFilename: " + name + "\r\nFilesize: " +
                                         std::to_string(content.size()),
                              "");
    return dynamic_cast<app::TQVO_FileTransferReceiveForm*>(form->FileTransfer().ReceiveForms.back());
  };
  const std::string in = env.makeDir("in");
  app::TQVO_FileTransferReceiveForm* first = offer("FILE-1", "first.bin");
  ASSERT_NE(first, nullptr);
  first->E_DestFolder->SetText(in);
  first->B_AcceptClick();
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  // Everything but the end has arrived: 95 on the bar.
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress->ProgressBar->Position() == 95; },
                        std::chrono::seconds(60)));

  app::TQVO_FileTransferReceiveForm* second = offer("FILE-2", "second.bin");
  app::TQVO_FileTransferReceiveForm* third = offer("FILE-3", "third.bin");
  ASSERT_TRUE(second != nullptr && third != nullptr && second != third);
  second->Timer1Timer();
  EXPECT_FALSE(second->B_Accept->Enabled());
  second->B_RejectClick();
  third->Show();
  testsupport::KeyPress(third, Qt::Key_Escape);
  EXPECT_FALSE(second->isVisible());
  EXPECT_FALSE(third->isVisible());
  // Whatever the two windows posted to the form has been handled once a message posted after them has.
  bool handled = false;
  constexpr platform::UINT kMarker = platform::WM_USER + 999;
  form->SetMessageHandler(kMarker, [&](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    handled = true;
    return 0;
  });
  platform::PostMessage(form->Handle(), kMarker, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return handled; }, std::chrono::seconds(10)));
  ASSERT_TRUE(form->DownloadRunning());
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  EXPECT_TRUE(server.closes().empty());  // the download was not ended
  EXPECT_EQ(server.downloadRequests().size(), 1u);

  ASSERT_TRUE(server.server().sendFrame(
      testsupport::FileServerDouble::Block(0x1002, testsupport::FileServerDouble::Md5Hex(content))));
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress->ProgressBar->Position() == 100; },
                        std::chrono::seconds(60)));
  EXPECT_EQ(form->FileTransfer().DownloadProgress->L_Status->Caption(), "Done");
  EXPECT_TRUE(testsupport::ReadFile(in + "/first.bin") == content);
  EXPECT_FALSE(fs::exists(in + "/second.bin"));
  EXPECT_FALSE(fs::exists(in + "/third.bin"));
}

}  // namespace
