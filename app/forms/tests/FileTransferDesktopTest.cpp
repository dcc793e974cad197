// Sending and receiving files on the desktop form with the fake file-transfer library: what the library reports
// reaches the progress window, an upload's file id becomes an offer, offers are checked before a window opens,
// and a transfer ends, and cleans up after itself, however its window is closed.
#include <QCoreApplication>
#include <QPointer>
#include <filesystem>
#include <fstream>

#include "app/binding/ZrxBinding.h"
#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/FileTransferForms.h"
#include "app/desktop/FileTransferText.h"
#include "app/filetransfer/DesktopFileTransfer.h"
#include "app/forms/tests/DesktopFormFixture.h"
#include "base/sys/SysPaths.h"
#include "testsupport/UiHarness.h"

namespace {

namespace fs = std::filesystem;
using desktoptest::DesktopFormTest;

// SetUp stores this address as the form's ftProxy value. An upload needs that value, and an offer
// naming a different server opens no window, so the expected results below depend on both sides
// using the same constant.
const char* const kServer = "127.0.0.1:9000";

// A desktop form whose outgoing system messages are caught in a list and whose contacts come from
// the test. Uploads run for real unless recordUploads is set, so one class serves both the
// transfer tests and the test of the send-file button.
class TFileForm : public desktoptest::TRecordingDesktopForm {
 public:
  using TRecordingDesktopForm::TRecordingDesktopForm;
  std::vector<std::string> sent;  // recipients | command | headers
  // The base is not called, so nothing is sent; a test reads the joined text, for example
  // "bob|SendFile|FID: ...". The fourth argument is left out of the record.
  void SendSystemMessage(const std::string& Recipients, const std::string& Command, const std::string& Headers,
                         const std::string&) override {
    sent.push_back(Recipients + "|" + Command + "|" + Headers);
  }
  // The send-file button's choice of recipient, with contacts of the test's own.
  bool recordUploads = false;
  std::vector<std::string> uploads;
  void StartUpload(const std::string& FileName, const std::string& Recipient) override {
    // With recording off the call goes on to the real upload, which the transfer tests need; with
    // it on, only the file name and recipient are noted and the library is not touched.
    if (!recordUploads) return TRecordingDesktopForm::StartUpload(FileName, Recipient);
    uploads.push_back(FileName + "|" + Recipient);
  }
  // Borrowed pointers, here and in known: the test owns the contacts and the form does not delete
  // them. Null means that nothing is selected.
  app::TQVO_Contact* selected = nullptr;
  std::map<std::string, app::TQVO_Contact*> known;
  app::TQVO_Contact* SelectedContact() override { return selected; }
  // An exact, case-sensitive lookup in known. The two flags are ignored, and a key that is not
  // there gives null.
  app::TQVO_Contact* FindContact(const std::string& Key, bool, bool) override {
    auto it = known.find(Key);
    return it == known.end() ? nullptr : it->second;
  }
};

// Puts a TFileForm in the place of the base fixture's form and binds the fake transfer library to
// it. A test sets a script of reports, starts a transfer, pumps events, and then reads the
// progress window and the calls that the library recorded.
class FileTransferDesktopTest : public DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    app::ReplaceDesktopForm(nullptr);  // the new form's creation must not reach the old one
    // Both pointers name the same object: form is the base fixture's pointer, which the inherited
    // helpers work with, and files reaches the recording members. Neither may be deleted
    // separately.
    form = files = new TFileForm(nullptr);
    app::ReplaceDesktopForm(form);
    // The start-up run would load terminals and ask for a login, which these tests do not want,
    // and a log-off wait of 0 keeps each tear-down short.
    form->Launch().QVO_StartupTimer->stop();
    form->Login().LogOffWaitMs = 0;
    form->Login().ServiceValues.SetValue("ftProxy", kServer);
    // The library file has to be planted before ZRX_LoadFunctions looks for it. The control object
    // is how the test scripts the library's reports and reads back its calls.
    zrx = std::make_unique<testsupport::FakePluginControl>(Control(Plant("FakeZrx", "ZRX.so")));
    app::ZRX_LoadFunctions(loader_);
    ASSERT_NE(app::ZRX_Module(), nullptr);
    // Drops whatever the loading recorded, so that the call counts in a test cover its own
    // transfers and nothing earlier.
    zrx->reset();
    // The content is 7 bytes long, which is where "7 bytes" and "Filesize: 7" in the tests come
    // from.
    sample = env.writeFile("out/report.pdf", "payload");
  }
  void TearDown() override {
    // Whatever still runs ends as a closed window would end it.
    if (files->FileTransfer().UploadProgress) files->ZrxUploadEvent(app::TRANSFER_CLEANUP, "");
    if (files->FileTransfer().DownloadProgress) files->ZrxDownloadEvent(app::TRANSFER_CLEANUP, "");
    testsupport::ProcessEvents();
    zrx->setScript("1007;\n1003;1000\n1001;1000\n1002;");
    // The library goes last: the clean-ups above still call into it to finalise their transfers,
    // and the event run lets pending window work finish first.
    app::ZRX_FreeFunctions();
    DesktopFormTest::TearDown();
  }
  // A recorded call is the function's name, then a tab and its arguments if it has any. Matching
  // up to the tab keeps a longer name with the same beginning out of the result.
  std::vector<std::string> ZrxCalls(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& call : zrx->calls())
      if (call.rfind(name + "\t", 0) == 0 || call == name) out.push_back(call);
    return out;
  }
  TFileForm* files = nullptr;
  std::unique_ptr<testsupport::FakePluginControl> zrx;
  std::string sample;
};

// One scripted upload and the window it should leave. Each script line is a report code, a
// semicolon and the report's values; finished means that the window counts the transfer as over,
// which includes failures.
struct UploadCase {
  const char* script;
  int bar;
  const char* status;
  bool finished;
};

TEST_F(FileTransferDesktopTest, UploadReportsMoveTheBarAndStatus) {
  // With the size given as 1000, a report of 500 puts the bar at 50. The 6000000000 row does the
  // same with sizes that do not fit in 32 bits, so a narrowed value would show up as a wrong bar.
  // The busy row ends at 0 although its size was already known.
  const UploadCase cases[] = {
      {"1007;", 0, "Connecting", false},
      {"1003;1000\n1001;500,1000", 50, "Sending...", false},
      {"1001;500,1000", 0, "", false},  // progress before the size: nothing moves
      {"1003;6000000000\n1001;3000000000,6000000000", 50, "Sending...", false},
      {"1003;1000\n1001;1000\n2;", 100, "Done", true},
      {"1003;1000\n1002;", 95, "Finishing transfer", true},
      {"1004;", 0, "Connection failed", true},
      {"1003;1000\n1005;", 0, "Server is busy, try again later", true},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case starts with an empty call record; without this, the counts of ZRX_EndTransfer and
    // ZRX_Finalize below would add up over the rows.
    zrx->reset();
    zrx->setScript(c.script);
    form->StartUpload(sample, "bob");
    app::TQVO_FileTransferProgressForm* dialog = form->FileTransfer().UploadProgress;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->L_Filename->Caption(), "report.pdf");
    EXPECT_EQ(dialog->L_Peer->Caption(), "bob");
    // The size shown is that of the file on disk, 7 bytes, and not the 1000 that the scripted
    // reports speak of.
    EXPECT_EQ(dialog->L_FileSize->Caption(), "7 bytes");
    // Reports arrive through the event loop, so status and bar are awaited together; checking them
    // straight after StartUpload could catch the window between two reports.
    EXPECT_TRUE(
        PumpUntil([&] { return dialog->L_Status->Caption() == c.status && dialog->ProgressBar->Position() == c.bar; },
                  std::chrono::seconds(5)));
    EXPECT_EQ(dialog->Finished(), c.finished);
    EXPECT_EQ(dialog->B_Close->Caption(), c.finished ? "Close" : "Abort");
    // Closing the window ends the transfer (only when unfinished), finalises it and frees the window.
    dialog->Close();
    // Close only asks for the clean-up; the form clears its pointer when that message is handled,
    // so the events must be pumped. The dialog pointer must not be used after this.
    ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().UploadProgress == nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(form->FileTransfer().UploadHandle, nullptr);
    // An unfinished transfer has to be stopped before it is finalised, while a finished or failed
    // one is only finalised. The row "1003;1000" with "1001;500,1000" gives one ZRX_EndTransfer,
    // the "Done" row none, and both give one ZRX_Finalize.
    EXPECT_EQ(ZrxCalls("ZRX_EndTransfer").size(), c.finished ? 0u : 1u);
    EXPECT_EQ(ZrxCalls("ZRX_Finalize").size(), 1u);
  }
}

TEST_F(FileTransferDesktopTest, AnUploadsFileIdOffersTheFileToItsRecipient) {
  // The second report carries the file id, the server and two more values, separated by tabs. The
  // form passes that whole text on unchanged as the offer's FID header, then adds the file's name
  // and size.
  zrx->setScript("1003;7\n1006;F-77\t" + std::string(kServer) + "\t800\t3");
  form->StartUpload(sample, "bob");
  ASSERT_TRUE(PumpUntil([&] { return !files->sent.empty(); }, std::chrono::seconds(5)));
  // The size comes last, where a reader that knows no size leaves it.
  EXPECT_EQ(files->sent[0], app::FullAlias("bob") + "|SendFile|FID: F-77\t" + kServer +
                                "\t800\t3\r\nFilename: report.pdf\r\nFilesize: 7");
  EXPECT_TRUE(PumpUntil(
      [&] { return form->FileTransfer().UploadProgress->L_Status->Caption() == "Waiting for bob to accept the file"; },
      std::chrono::seconds(5)));
  // The size is known but no progress has been reported, which leaves the bar at 2 and not at 0.
  EXPECT_EQ(form->FileTransfer().UploadProgress->ProgressBar->Position(), 2);
  // A second upload while this one runs is refused; so is one without a file server. The user reads why.
  std::vector<std::string> shown;
  // Replacing the message box lets the test read the text. A refusal does two things, showing the
  // reason and throwing, and both are checked.
  form->ShowMessageBox = [&](const std::string& text) { shown.push_back(text); };
  EXPECT_THROW(form->StartUpload(sample, "carol"), base::Exception);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Only one upload allowed at a time! Wait until the first one finishes then try again.");
  form->Login().ServiceValues.SetValue("ftProxy", "");
  // The first upload is ended here so that the next refusal can only come from the empty ftProxy;
  // a running upload would be refused for the other reason.
  form->ZrxUploadEvent(app::TRANSFER_CLEANUP, "");
  EXPECT_THROW(form->StartUpload(sample, "carol"), base::Exception);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].rfind("Not authorised to use file transfer service\n\nFiles travel through the service's file "
                           "server, and the service named none at the log-in.",
                           0),
            0u)
      << shown[1];
  // The send-file button of a SIP-only account (no service, no file server) says so too.
  files->recordUploads = false;
  // Recording is off, so the button's click runs the real StartUpload and meets the same missing
  // server.
  form->QVO_ComboBox_Dial->SetText("bob");
  EXPECT_THROW(form->QVO_ToolButtonSendFileClick(), base::Exception);  // the command's handler logs it
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(ZrxCalls("ZRX_UploadInitiate").size(), 1u);  // only the first upload ever started
}

// Typed text goes first. If it is the key of a known contact, that contact's IMAlias is used, or
// the text itself when the contact has no alias; text that matches no contact is taken as an
// address. An empty box falls back to the selected contact.
TEST_F(FileTransferDesktopTest, SendFileButtonTakesTheDialTextElseTheSelectedContact) {
  files->recordUploads = true;
  app::TQVO_Contact carol, dave;
  carol.Properties.SetValue("IMAlias", "carol.im@im.example");
  files->known["Carol"] = &carol;
  files->known["Dave"] = &dave;  // a contact without an alias
  files->selected = &carol;
  // The chosen address goes through ShortAlias (the IM domain comes off).
  const std::pair<std::string, std::string> cases[] = {
      {"bob@im.example", app::ShortAlias("bob@im.example")},
      {"Carol", app::ShortAlias("carol.im@im.example")},
      {"Dave", "Dave"},
      {"", app::ShortAlias("carol.im@im.example")},
  };
  for (const auto& [dial, recipient] : cases) {
    files->uploads.clear();
    form->QVO_ComboBox_Dial->SetText(dial);
    form->QVO_ToolButtonSendFileClick();
    // The record starts with "|" because the button passes an empty file name: at this point only
    // the recipient has been settled.
    EXPECT_EQ(files->uploads, std::vector<std::string>{"|" + recipient}) << dial;
  }
  // Nothing dialled and nothing selected: no upload.
  files->uploads.clear();
  files->selected = nullptr;
  form->QVO_ComboBox_Dial->SetText("");
  form->QVO_ToolButtonSendFileClick();
  EXPECT_TRUE(files->uploads.empty());
}

// The log-off hook must end both directions while the library is still bound, since finalising a
// transfer is a call into it; only then is the library let go.
TEST_F(FileTransferDesktopTest, LogOffEndsRunningTransfersBeforeTheLibraryGoes) {
  const std::string in = env.makeDir("in");
  // A size and nothing more: both transfers stay unfinished, so the hook finds them running.
  zrx->setScript("1003;1000");
  form->StartUpload(sample, "bob");
  form->StartDownload(in + "/report.pdf", "alice", "", "F-9\t" + std::string(kServer));
  const std::string part = form->FileTransfer().DownloadPartFile;
  // The test writes the partial file itself, so that its removal by the hook can be seen.
  std::ofstream(part) << "re";
  ASSERT_TRUE(form->Login().LoginStepHooks.ReleaseFileTransfer);
  form->Login().LoginStepHooks.ReleaseFileTransfer();
  EXPECT_EQ(form->FileTransfer().UploadHandle, nullptr);
  EXPECT_EQ(form->FileTransfer().DownloadHandle, nullptr);
  // One for the upload and one for the download.
  EXPECT_EQ(ZrxCalls("ZRX_Finalize").size(), 2u);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(app::ZRX_Module(), nullptr);
  // The next transfer binds the library again.
  form->ZRX_Needed();
  EXPECT_NE(app::ZRX_Module(), nullptr);
}

TEST_F(FileTransferDesktopTest, OffersAreCheckedBeforeAWindowOpens) {
  // Rows that give three values take the defaults, a size header of 7 shown as "7 bytes"; the last
  // row overrides both to leave the size out. A name with folders is cut to its last part, so
  // "../../.ssh/authorized_keys" becomes "authorized_keys", and a name of ".." leaves nothing
  // usable and drops the offer.
  struct Case {
    std::string server, name;
    const char* shown;  // empty: dropped
    std::string size = "\r\nFilesize: 7";
    const char* sizeShown = "7 bytes";
  } cases[] = {
      {kServer, "report.pdf", "report.pdf"},
      {kServer, "../../.ssh/authorized_keys", "authorized_keys"},
      {"attacker.example:9000", "report.pdf", ""},
      {kServer, "..", ""},
      {"", "report.pdf", ""},
      {kServer, "report.pdf", "report.pdf", "", "unknown"},  // a sender that gives no size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.name);
    // The windows of the round before are deleted and their entries cleared, so the count below
    // belongs to this row alone.
    for (ui::Form* f : form->FileTransfer().ReceiveForms) delete f;
    form->FileTransfer().ReceiveForms.clear();
    // The header names are written in mixed case on purpose: "command", "fid" and "FILENAME" must
    // be found just like their usual spellings.
    form->HandleSystemMessage("alice", "Type: System\r\ncommand: sendfile\r\nfid: F-1\t" + c.server +
                                           "\t800\t3\r\nFILENAME: " + c.name + c.size,
                              "");
    if (*c.shown == '\0') {
      EXPECT_TRUE(form->FileTransfer().ReceiveForms.empty());
      continue;
    }
    ASSERT_EQ(form->FileTransfer().ReceiveForms.size(), 1u);
    auto* window = dynamic_cast<app::TQVO_FileTransferReceiveForm*>(form->FileTransfer().ReceiveForms[0]);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->L_Filename->Caption(), c.shown);
    EXPECT_EQ(window->L_FileSize->Caption(), c.sizeShown);
    EXPECT_EQ(window->Sender, "alice");
    EXPECT_EQ(window->L_Text->Caption(), "alice would like to send you a file");
  }
  // The registrar hands a message to both of the program's libraries: the same offer again opens no window, another
  // file of the same sender does.
  const std::string offer = "Type: System\r\nCommand: SendFile\r\nFID: F-1\t" + std::string(kServer) +
                            "\t800\t3\r\nFilename: report.pdf";
  // The second round clears the windows and sends F-1 again, and the expected 2 shows that it
  // opens a window once more. Repeats are therefore judged by the windows still open and not by a
  // lasting list of ids.
  for (const char* id : {"F-1", "F-2"}) {
    for (ui::Form* f : form->FileTransfer().ReceiveForms) delete f;
    form->FileTransfer().ReceiveForms.clear();
    form->HandleSystemMessage("alice", offer, "");
    form->HandleSystemMessage("alice", "Type: System\r\nCommand: SendFile\r\nFID: " + std::string(id) + "\t" +
                                           kServer + "\t800\t3\r\nFilename: report.pdf",
                              "");
    EXPECT_EQ(form->FileTransfer().ReceiveForms.size(), std::string(id) == "F-1" ? 1u : 2u) << id;
  }
}

// The target name is already taken by a file of the user's. Stopping the download must remove the
// partial file and leave that one as it was.
TEST_F(FileTransferDesktopTest, AStoppedDownloadDeletesOnlyWhatItWrote) {
  const std::string in = env.makeDir("in");
  env.writeFile("in/report.pdf", "the user's own file");
  zrx->setScript("1003;5\n1001;2,5");
  form->StartDownload(in + "/report.pdf", "alice", "5", "F-9\t" + std::string(kServer) + "\t800\t3");
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  ASSERT_EQ(ZrxCalls("ZRX_DownloadInititate").size(), 1u);
  // The library writes beside the target, never into it.
  const std::string part = form->FileTransfer().DownloadPartFile;
  EXPECT_NE(ZrxCalls("ZRX_DownloadInititate")[0].find(kServer + std::string("\t") + part + "\tF-9"),
            std::string::npos);
  // 2 of 5 bytes is 40 percent, yet the bar is expected at 41: its position is not the bare
  // percentage.
  EXPECT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress->ProgressBar->Position() == 41; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(form->FileTransfer().DownloadProgress->L_Status->Caption(), "Receiving...");
  std::ofstream(part) << "re";
  EXPECT_TRUE(form->DownloadRunning());
  // A second download is refused while the first one runs, even for another target and file id.
  EXPECT_THROW(form->StartDownload(in + "/other", "alice", "", "F-2\t" + std::string(kServer)), base::Exception);
  form->FileTransfer().DownloadProgress->Close();
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress == nullptr; }, std::chrono::seconds(5)));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(testsupport::ReadFile(in + "/report.pdf"), "the user's own file");
  EXPECT_EQ(ZrxCalls("ZRX_EndTransfer").size(), 1u);
  EXPECT_FALSE(form->DownloadRunning());
}

TEST_F(FileTransferDesktopTest, AFinishedDownloadKeepsItsFileAndItsLabelOpensIt) {
  const std::string in = env.makeDir("in");
  env.writeFile("in/report.pdf", "the user's own file");
  zrx->setScript("1003;7");
  form->StartDownload(in + "/report.pdf", "alice", "7", "F-9\t" + std::string(kServer));
  // The partial file must exist before the closing report, which moves it into place. That report
  // is therefore handed to the form directly on the next line; a scripted one could arrive before
  // this write.
  std::ofstream(form->FileTransfer().DownloadPartFile) << "payload";
  form->ZrxDownloadEvent(2, "");
  app::TQVO_FileTransferProgressForm* dialog = form->FileTransfer().DownloadProgress;
  // The window names the sender and the size the offer gave.
  EXPECT_EQ(dialog->L_Peer->Caption(), "alice");
  EXPECT_EQ(dialog->L_FileSize->Caption(), "7 bytes");
  EXPECT_EQ(dialog->ProgressBar->Position(), 100);
  EXPECT_EQ(dialog->L_Status->Caption(), "Done");
  // The user's file stays; the received one takes a free name.
  const std::string received = in + "/report (1).pdf";
  EXPECT_EQ(dialog->FileTarget, "START:\"" + received + "\"");
  EXPECT_EQ(testsupport::ReadFile(received), "payload");
  std::vector<std::string> opened;
  // Takes the place of the real opener, so no outside program starts. The path arrives without the
  // START: prefix and the quotes that FileTarget carries.
  dialog->Open = [&](const std::string& path) { opened.push_back(path); return true; };
  dialog->L_FilenameClick();
  EXPECT_EQ(opened, std::vector<std::string>{received});
  // The link reads on the dialog's dark face.
  const int link = ui::ToQColor(dialog->L_Filename->Font().Color).lightness();
  EXPECT_GE(link - ui::ToQColor(dialog->Color()).lightness(), 100) << link;
  EXPECT_NE(dialog->L_Filename->Font().Style & ui::fsUnderline, 0);
  dialog->Close();
  ASSERT_TRUE(PumpUntil([&] { return form->FileTransfer().DownloadProgress == nullptr; }, std::chrono::seconds(5)));
  EXPECT_EQ(testsupport::ReadFile(received), "payload");
  EXPECT_EQ(testsupport::ReadFile(in + "/report.pdf"), "the user's own file");
  EXPECT_TRUE(ZrxCalls("ZRX_EndTransfer").empty());
}

// A finished download whose window the user keeps open holds up no further offer: its receive window's Accept is
// enabled, the next download starts, and the finished one's window stays open with its link until closed.
TEST_F(FileTransferDesktopTest, AFinishedDownloadsOpenWindowLetsTheNextOfferIn) {
  const std::string in = env.makeDir("in");
  zrx->setScript("1003;7");
  form->StartDownload(in + "/first.pdf", "alice", "7", "F-1\t" + std::string(kServer));
  std::ofstream(form->FileTransfer().DownloadPartFile) << "payload";
  EXPECT_TRUE(form->DownloadRunning());
  // This report means that the data is written but the file does not yet have its final name, so
  // the download still counts as running. Only the report 2 that follows ends it and lets another
  // one start.
  form->ZrxDownloadEvent(0x1002, "");
  EXPECT_TRUE(form->DownloadRunning()) << "written, not yet in place";
  form->ZrxDownloadEvent(2, "");
  EXPECT_FALSE(form->DownloadRunning());
  // The form's own pointer moves on to the next download. A QPointer keeps hold of this window and
  // turns null when it is deleted, which the checks further down rely on.
  QPointer<app::TQVO_FileTransferProgressForm> first = form->FileTransfer().DownloadProgress;
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());

  form->HandleSystemMessage("bob", "Type: System\r\nCommand: SendFile\r\nFID: F-2\t" + std::string(kServer) +
                                       "\t800\t3\r\nFilename: second.pdf",
                            "");
  ASSERT_EQ(form->FileTransfer().ReceiveForms.size(), 1u);
  auto* offer = dynamic_cast<app::TQVO_FileTransferReceiveForm*>(form->FileTransfer().ReceiveForms[0]);
  ASSERT_NE(offer, nullptr);
  // The timer's handler sets the Accept button according to DownloadRunning; calling it directly
  // saves waiting for a tick.
  offer->Timer1Timer();
  EXPECT_TRUE(offer->B_Accept->Enabled());
  offer->E_DestFolder->SetText(in);
  offer->B_AcceptClick();
  ASSERT_EQ(ZrxCalls("ZRX_DownloadInititate").size(), 2u);
  // Starting the second download finalises the first transfer but leaves its window open. No
  // ZRX_EndTransfer is due, because the first one had already finished.
  EXPECT_EQ(ZrxCalls("ZRX_Finalize").size(), 1u);  // the first one, retired
  EXPECT_TRUE(ZrxCalls("ZRX_EndTransfer").empty());
  ASSERT_NE(form->FileTransfer().DownloadProgress, nullptr);
  EXPECT_NE(form->FileTransfer().DownloadProgress, first.data());
  EXPECT_TRUE(form->DownloadRunning());
  // The first window stays as the user left it, its file whole; closing it now ends nothing and frees it.
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->FileTarget, "START:\"" + in + "/first.pdf\"");
  EXPECT_EQ(testsupport::ReadFile(in + "/first.pdf"), "payload");
  first->Close();
  // Qt holds back a deleteLater until control returns to a suitable event loop, so the deferred
  // deletion is delivered explicitly here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  testsupport::ProcessEvents();
  // The close of the retired window must not be taken as a clean-up of the current transfer, which
  // uses the same form and the same message.
  EXPECT_TRUE(form->DownloadRunning()) << "the second download goes on";
  EXPECT_TRUE(ZrxCalls("ZRX_EndTransfer").empty());
  EXPECT_EQ(testsupport::ReadFile(in + "/first.pdf"), "payload");
}

// Likewise a finished upload's open window lets the next file be sent.
TEST_F(FileTransferDesktopTest, AFinishedUploadsOpenWindowLetsTheNextFileGo) {
  zrx->setScript("1003;7\n2;");
  form->StartUpload(sample, "bob");
  QPointer<app::TQVO_FileTransferProgressForm> first = form->FileTransfer().UploadProgress;
  ASSERT_TRUE(PumpUntil([&] { return first && first->Finished(); }, std::chrono::seconds(5)));
  std::vector<std::string> shown;
  form->ShowMessageBox = [&](const std::string& text) { shown.push_back(text); };
  // This script has no closing report, so the second upload is still running when the first window
  // closes.
  zrx->setScript("1003;7");
  form->StartUpload(sample, "carol");
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(shown.empty()) << shown.front();
  EXPECT_EQ(ZrxCalls("ZRX_UploadInitiate").size(), 2u);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_NE(form->FileTransfer().UploadProgress, first.data());
  first->Close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(form->FileTransfer().UploadHandle, nullptr) << "the second upload goes on";
}

// A plain file opens itself; something that would run opens its folder instead. The execute
// permission, the .desktop ending or a desktop entry's header in the content each decide for the
// folder.
TEST_F(FileTransferDesktopTest, AReceivedProgramOpensItsFolderNotItself) {
  const std::string in = env.makeDir("in");
  const std::string plain = env.writeFile("in/notes.txt", "x");
  const std::string program = env.writeFile("in/run.sh", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  const std::string entry = env.writeFile("in/app.desktop", "[Desktop Entry]\n");
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + plain + "\""), plain);
  // The prefix is matched without regard to case, and the quotes and the space after it are
  // optional.
  EXPECT_EQ(app::ReceivedFileOpenTarget("start: " + plain), plain);
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + program + "\""), in);
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + entry + "\""), in);
  // A desktop entry under another name is known by its content.
  const std::string disguised = env.writeFile("in/invoice", "# made by hand\n  [Desktop Entry]\nExec=sh\n");
  const std::string marked = env.writeFile("in/slides", "\xEF\xBB\xBF[Desktop Entry]\n");
  const std::string mentions = env.writeFile("in/readme", "Write [Desktop Entry] on the first line.\n");
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + disguised + "\""), in);
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + marked + "\""), in);
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + mentions + "\""), mentions);
  // Text without the START: prefix gives an empty result, and so does a file that does not exist.
  EXPECT_EQ(app::ReceivedFileOpenTarget(plain), "");
  EXPECT_EQ(app::ReceivedFileOpenTarget("START:\"" + in + "/missing\""), "");
}

TEST_F(FileTransferDesktopTest, ReceiveWindowAcceptsOnlyWithoutARunningDownloadAndEscapeRejects) {
  env.setEnv("XDG_DESKTOP_DIR", env.makeDir("desk"));
  // Folder lookups are cached, so the changed XDG_DESKTOP_DIR would go unnoticed without this.
  base::ResetFolderCache();
  app::TQVO_FileTransferReceiveForm window(nullptr);
  EXPECT_EQ(window.E_DestFolder->Text(), base::GetDesktopFolder());
  bool running = true;
  std::vector<std::string> started;
  // The window stands alone here: these two callbacks take the form's part, and running plays the
  // state of another download.
  window.DownloadRunning = [&] { return running; };
  window.StartDownload = [&](const std::string& t, const std::string& s, const std::string& z,
                             const std::string& id) { started.push_back(t + "|" + s + "|" + z + "|" + id); };
  window.Sender = "alice";
  window.FileId = "F-1\tsrv";
  window.L_Filename->SetCaption("report.pdf");
  window.Size = "7";
  window.Show();
  window.Timer1Timer();
  EXPECT_FALSE(window.B_Accept->Enabled());
  // The click handler checks for itself and does not rely on the disabled button, since a download
  // may start between two timer ticks.
  EXPECT_THROW(window.B_AcceptClick(), base::Exception);
  running = false;
  window.Timer1Timer();
  EXPECT_TRUE(window.B_Accept->Enabled());
  const std::string chosen = env.makeDir("chosen");
  window.BrowseForFolder = [&](const std::string&) { return chosen; };
  window.B_ChangeFolderClick();
  window.B_AcceptClick();
  // The target is the chosen folder with the offered name added, followed by sender, size and the
  // whole file id including its tab. Accepting also stores the folder, which is how the next
  // window comes to start there.
  EXPECT_EQ(started, std::vector<std::string>{chosen + "/report.pdf|alice|7|F-1\tsrv"});
  EXPECT_EQ(window.ReceiveFolder->Value(), chosen);
  // The next window starts in the stored folder; Escape there rejects (what a reject leaves alone: the peer tests).
  app::TQVO_FileTransferReceiveForm next(nullptr);
  EXPECT_EQ(next.E_DestFolder->Text(), chosen);
  next.Show();
  testsupport::KeyPress(&next, Qt::Key_Escape);
  EXPECT_FALSE(next.isVisible());
}

TEST_F(FileTransferDesktopTest, ClosingAProgressWindowPostsItsCleanup) {
  app::TQVO_FileTransferProgressForm window(nullptr);
  std::vector<std::string> posted;
  // Takes the place of the message to the form and notes message, wParam and lParam in that order;
  // 1354 in the expected text is thus the number of WM_ZRX_UPLOAD, set below as NotifyMessage.
  window.Notify = [&](platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    posted.push_back(std::to_string(m) + "/" + std::to_string(w) + "/" + std::to_string(l));
  };
  window.NotifyMessage = app::WM_ZRX_UPLOAD;
  window.Show();
  EXPECT_EQ(window.B_Close->Caption(), "Abort");
  // Escape closes the window in the same way as its button, and the transfer behind it depends on
  // exactly one clean-up being posted.
  testsupport::KeyPress(&window, Qt::Key_Escape);
  EXPECT_EQ(posted, std::vector<std::string>{"1354/666/0"});
}

}  // namespace
