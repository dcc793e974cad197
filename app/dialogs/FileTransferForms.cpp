/*
 * Shows a running transfer and offers an incoming file. Both windows set up their controls, load
 * the skin and then put in their own texts; a skin error is logged and the window is used as it
 * stands. They reach the desktop form through replaceable functions, whose defaults look it up
 * through DesktopHost at the moment of the call. Accepting an offer hands the target path to
 * StartDownload, and closing a progress window sends the clean-up notice from DialogClose,
 * whichever way the window was closed.
 */
#include "app/dialogs/FileTransferForms.h"

#include <sys/stat.h>

#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FileTransferText.h"
#include "app/dialogs/DesktopHost.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "platform/Shell.h"
#include "ui/core/Application.h"
#include "ui/core/Cursors.h"

namespace app {

namespace {

// The link colour of the dialogs on the skin's dark face (as the new-version dialog's download link).
constexpr ui::TColor kLinkColor = 0x5CC8F0;

const char* const kOnlyOneDownload =
    "Only one download allowed at a time! Wait until the first one finishes then try again.";

// Trims, then takes off one pair of double quotes. A quote at one end alone stays, and blanks
// inside the quotes are kept because there is no second trim.
std::string WithoutQuotes(std::string text) {
  text = base::Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// Whether the file's first lines hold a desktop entry's group: such a file may be taken for a launcher whatever its
// name, where its type is told by its content.
bool HoldsDesktopEntry(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  std::string head(4096, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was really read: a short file leaves no zero bytes behind, and a file that cannot
  // be opened leaves an empty text, which gives false.
  head.resize(static_cast<size_t>(file.gcount()));
  // Further hits are tried because the first may stand in the middle of a line, where it does not
  // count.
  for (size_t at = head.find("[Desktop Entry]"); at != std::string::npos; at = head.find("[Desktop Entry]", at + 1)) {
    size_t start = at;
    while (start > 0 && (head[start - 1] == ' ' || head[start - 1] == '\t')) --start;
    // After stepping back over blanks and tabs, the hit must begin the text or follow a line feed.
    // The third case is the first line behind a UTF-8 byte order mark, whose three bytes end at
    // index 3.
    if (start == 0 || head[start - 1] == '\n' || (start == 3 && head.compare(0, 3, "\xEF\xBB\xBF") == 0)) return true;
  }
  return false;
}

}  // namespace

// Without a desktop form the message is dropped, so a sender cannot count on it being handled.
void PostToDesktopForm(platform::UINT Msg, platform::WPARAM W, platform::LPARAM L) {
  if (TDesktopHost* desktop = DesktopHost()) desktop->PostToForm(Msg, W, L);
}

// Checks the prefix, strips the quotes and looks at the file on disk before deciding.
// START:"/home/u/a.pdf" gives /home/u/a.pdf for a plain file, and /home/u once that file has an
// exec bit.
std::string ReceivedFileOpenTarget(const std::string& Target) {
  std::string text = base::Trim(Target);
  if (text.size() < 6 || !base::SameText(text.substr(0, 6), "START:")) return {};
  const std::string path = WithoutQuotes(text.substr(6));
  if (path.empty()) return {};
  namespace fs = std::filesystem;
  struct stat info {};
  // A missing file, a folder or a device gives the empty result. stat follows symbolic links, so
  // the type and the permission bits tested below are those of the link's target.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const bool executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ||
                          base::SameText(fs::path(path).extension().string(), ".desktop") || HoldsDesktopEntry(path);
  // A bare file name has no parent path, so an executable named without a folder gives an empty
  // text and opens nothing.
  return executable ? fs::path(path).parent_path().string() : path;
}

// ---- progress window ----

TQVO_FileTransferProgressForm::TQVO_FileTransferProgressForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_FileTransferProgressForm", TDialogCommands::Global, true) {
  SetCaption("Transferring file");
  SetBounds(0, 0, 380, 190);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 348, 20);
  L_Title->SetCaption("Transferring file");
  L_FilenameL = MakeControl<ui::TLabel>("L_FilenameL", 16, 44, 70, 16);
  L_FilenameL->SetCaption("File:");
  // Names, file names and states come from outside: shortened to their place, whole on hover.
  L_Filename = MakeOutsideTextLabel("L_Filename", 90, 44, 274, 16, ui::TShortenAt::Middle);
  L_PeerL = MakeControl<ui::TLabel>("L_PeerL", 16, 66, 70, 16);
  L_Peer = MakeOutsideTextLabel("L_Peer", 90, 66, 274, 16);
  L_FileSizeL = MakeControl<ui::TLabel>("L_FileSizeL", 16, 88, 70, 16);
  L_FileSize = MakeOutsideTextLabel("L_FileSize", 90, 88, 274, 16);
  L_Status = MakeOutsideTextLabel("L_Status", 16, 116, 348, 16);
  ProgressBar = MakeControl<ui::TProgressBar>("ProgressBar", 16, 136, 348, 8);
  ProgressBar->SetMax(100);
  B_Close = MakeControl<ui::TButton>("B_Close", 280, 148, 84, 28);
  B_Close->SetDefault(true);
  B_Close->SetCancel(true);
  B_Close->OnClick = [this](ui::Component&) { B_CloseClick(); };
  L_Filename->OnClick = [this](ui::Component&) { L_FilenameClick(); };
  Open = [](const std::string& Path) { return platform::OpenDocument(Path); };
  try {
    // A skin that fails to load must not cost the transfer its window: the error ends here, and
    // the controls keep the places given above as far as the skin did not change them.
    FormCreate();
  } catch (const std::exception& e) {
    Log(1, "", {"TQVO_FileTransferProgressForm", "ERROR", "FormCreate", base::ExceptionMessage(e)});
  }
  // Set after FormCreate, so that these texts replace whatever the skin put into the labels.
  L_Status->SetCaption("");
  L_Filename->SetCaption("");
  L_PeerL->SetCaption("With:");
  L_Peer->SetCaption("");
  L_FileSizeL->SetCaption("Size:");
  L_FileSize->SetCaption("");
  // The skin does not place the bar: it sits between the status and the button.
  ProgressBar->SetBounds(16, 136, Width() - 32, 8);
  SetFinished(false);
}

// Changes the flag and the button's word alone. The click runs the same Close in both states, so
// ending a running transfer is left to whoever receives the notify message.
void TQVO_FileTransferProgressForm::SetFinished(bool Value) {
  finished_ = Value;
  B_Close->SetCaption(Value ? "Close" : "Abort");
}

void TQVO_FileTransferProgressForm::ShowReceivedFile(const std::string& Path) {
  L_Filename->SetCursor(ui::crHandPoint);
  // The font is copied, changed and set back, so the face and size from the skin stay.
  ui::FontSpec font = L_Filename->Font();
  font.Color = kLinkColor;
  font.Style |= ui::fsUnderline;
  L_Filename->SetFont(font);
  // The quotes keep blanks at either end of the path, since ReceivedFileOpenTarget trims outside
  // them and not within.
  FileTarget = "START:\"" + Path + "\"";
}

void TQVO_FileTransferProgressForm::Detach() {
  detached_ = true;
  NotifyMessage = 0;
}

void TQVO_FileTransferProgressForm::B_CloseClick() { Close(); }

void TQVO_FileTransferProgressForm::L_FilenameClick() {
  // FileTarget is empty until a file has been received; the target then comes back empty and the
  // click does nothing.
  const std::string target = ReceivedFileOpenTarget(FileTarget);
  if (!target.empty() && Open) Open(target);
}

void TQVO_FileTransferProgressForm::DialogClose(ui::TCloseAction& action) {
  // An attached window is hidden because the receiver of the notice still has to free it. After
  // Detach nobody is told, so the window must free itself.
  action = detached_ ? ui::TCloseAction::caFree : ui::TCloseAction::caHide;
  // A NotifyMessage of 0, its value before one is assigned and after Detach, means that there is
  // nobody to tell.
  if (Notify && NotifyMessage != 0) Notify(NotifyMessage, TRANSFER_CLEANUP, 0);
}

// ---- receive window ----

TQVO_FileTransferReceiveForm::TQVO_FileTransferReceiveForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_FileTransferReceiveForm", TDialogCommands::Global, true) {
  SetCaption("Incoming file");
  SetBounds(0, 0, 400, 250);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 368, 20);
  L_Title->SetCaption("Incoming file");
  L_Text = MakeOutsideTextLabel("L_Text", 16, 40, 368, 46);
  L_Text->SetWordWrap(true);
  L_FilenameL = MakeControl<ui::TLabel>("L_FilenameL", 16, 92, 70, 16);
  L_FilenameL->SetCaption("File name:");
  L_Filename = MakeOutsideTextLabel("L_Filename", 90, 92, 294, 16, ui::TShortenAt::Middle);
  L_FileSizeL = MakeControl<ui::TLabel>("L_FileSizeL", 16, 112, 70, 16);
  L_FileSizeL->SetCaption("Size:");
  L_FileSize = MakeOutsideTextLabel("L_FileSize", 90, 112, 294, 16);
  L_SavedIn = MakeControl<ui::TLabel>("L_SavedIn", 16, 140, 368, 16);
  L_SavedIn->SetCaption("The file will be saved in:");
  E_DestFolder = MakeControl<ui::TEdit>("E_DestFolder", 16, 160, 276, 24);
  B_ChangeFolder = MakeControl<ui::TButton>("B_ChangeFolder", 300, 158, 84, 28);
  B_Accept = MakeControl<ui::TButton>("B_Accept", 208, 206, 84, 28);
  B_Accept->SetDefault(true);
  B_Reject = MakeControl<ui::TButton>("B_Reject", 300, 206, 84, 28);
  B_Reject->SetCancel(true);
  B_ChangeFolder->OnClick = [this](ui::Component&) { B_ChangeFolderClick(); };
  B_Accept->OnClick = [this](ui::Component&) { B_AcceptClick(); };
  B_Reject->OnClick = [this](ui::Component&) { B_RejectClick(); };
  OnShow = [this](ui::Component&) { FormShow(); };
  // The defaults ask for the desktop form at each call instead of keeping a pointer, since it may
  // come and go while the offer is open. Without one, no download counts as running and a start
  // does nothing.
  DownloadRunning = [] {
    TDesktopHost* desktop = DesktopHost();
    return desktop != nullptr && desktop->DownloadRunning();
  };
  StartDownload = [](const std::string& Target, const std::string& From, const std::string& Size,
                     const std::string& Id) {
    if (TDesktopHost* desktop = DesktopHost()) desktop->StartDownload(Target, From, Size, Id);
  };
  BrowseForFolder = [this](const std::string& Start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder"), QString::fromStdString(Start))
        .toStdString();
  };
  try {
    FormCreate();
  } catch (const std::exception& e) {
    Log(1, "", {"TQVO_FileTransferReceiveForm", "ERROR", "FormCreate", base::ExceptionMessage(e)});
  }
  L_Text->SetCaption("%s would like to send you a file");
  L_Filename->SetCaption("");
  L_FileSize->SetCaption("");
  B_ChangeFolder->SetCaption("Change");
  B_Accept->SetCaption("Accept");
  B_Reject->SetCaption("Reject");
  ReceiveFolder = std::make_unique<base::tIniString>("FileTransfer\\ReceiveFolder", "",
                                                     "hkcu" + base::RegistryBasePath(), "");
  const std::string folder = ReceiveFolder->Value();
  // With no folder stored yet, the offer starts at the desktop folder.
  E_DestFolder->SetText(folder.empty() ? base::GetDesktopFolder() : folder);
  Timer1 = new QTimer(this);
  // Nothing tells this window when a download starts or ends, so it asks ten times a second and
  // sets the Accept button accordingly.
  Timer1->setInterval(100);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { ui::Guarded([&] { Timer1Timer(); }); });
  Timer1->start();
}

TQVO_FileTransferReceiveForm::~TQVO_FileTransferReceiveForm() = default;

void TQVO_FileTransferReceiveForm::FormShow() {
  // The pattern is put back at each show. After the first one the caption holds a name instead of
  // the %s, and a new Sender would find no place to go.
  L_Text->SetCaption("%s would like to send you a file");
  const std::string caption = L_Text->Caption();
  const size_t at = caption.find("%s");
  // Joined by hand and not through a format function, so a percent sign in Sender is plain text.
  // With the %s at 0 and Sender "Ann", the result is "Ann would like to send you a file".
  if (at != std::string::npos) L_Text->SetCaption(caption.substr(0, at) + Sender + caption.substr(at + 2));
  // Asked at once, so that Accept has its right state before the next tick.
  Timer1Timer();
}

void TQVO_FileTransferReceiveForm::Timer1Timer() { B_Accept->SetEnabled(!(DownloadRunning && DownloadRunning())); }

void TQVO_FileTransferReceiveForm::B_ChangeFolderClick() {
  if (!BrowseForFolder) return;
  const std::string chosen = BrowseForFolder(E_DestFolder->Text());
  if (!chosen.empty()) E_DestFolder->SetText(chosen);
}

void TQVO_FileTransferReceiveForm::B_AcceptClick() {
  // Asked again because a download may have started since the last tick. The exception leaves the
  // offer open, so it can be accepted later.
  if (DownloadRunning && DownloadRunning()) throw base::Exception(kOnlyOneDownload);
  const std::string folder = E_DestFolder->Text();
  const std::string name = OfferedFileName(L_Filename->Caption());
  if (name.empty()) throw base::Exception("The offered file has no usable name");
  // Both refusals come before this line, so a refused Accept changes neither the stored folder nor
  // the window.
  ReceiveFolder->SetValue(folder);
  // The target is built from the name that OfferedFileName returned, not from the offered text
  // itself. Sender, Size and FileId must have been filled in by whoever opened the offer.
  if (StartDownload) StartDownload(FreeTargetPath(folder, name), Sender, Size, FileId);
  Close();
}

// A rejected offer needs nothing more than its window gone: the sender's upload waits for the server, not for an
// answer, and the download clean-up belongs to the running download's own window (it would end that download and
// delete what it received).
void TQVO_FileTransferReceiveForm::B_RejectClick() { Close(); }

void TQVO_FileTransferReceiveForm::DialogClose(ui::TCloseAction& action) {
  action = ui::TCloseAction::caHide;
  // The form is hidden and not freed, so its timer would go on asking unseen.
  Timer1->stop();
}

}  // namespace app
