#pragma once
// The two windows of a file transfer. TQVO_FileTransferProgressForm shows one upload or download; closing it (by
// its button, the close box or Escape) posts its notify message with TRANSFER_CLEANUP to the desktop form, which
// ends a running transfer and frees the window. TQVO_FileTransferReceiveForm offers one incoming file: Accept
// (enabled only while no download runs) stores the folder and starts the download; Reject, Escape and the close
// box end that offer alone (a download that runs meanwhile belongs to another offer and goes on).
#include <functional>
#include <memory>
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "platform/Messages.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/ProgressBar.h"

class QTimer;
namespace base {
class tIniString;
}

namespace app {

// Posts a message to the desktop form's window (the default of both windows' Notify).
void PostToDesktopForm(platform::UINT Msg, platform::WPARAM W, platform::LPARAM L);
// What clicking a finished download's label opens: the file itself when it is not executable (no exec bit, no
// ".desktop" name, no desktop entry in its first lines), else its folder; empty for no file. Target is the label's "START:" text (quotes allowed).
std::string ReceivedFileOpenTarget(const std::string& Target);

class TQVO_FileTransferProgressForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_FileTransferProgressForm(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_FilenameL;
  ui::TLabel* L_Filename;
  ui::TLabel* L_PeerL;
  ui::TLabel* L_Peer;  // the other party
  ui::TLabel* L_FileSizeL;
  ui::TLabel* L_FileSize;  // the file's size, as OfferedSizeText writes it
  ui::TLabel* L_Status;
  ui::TProgressBar* ProgressBar;
  ui::TButton* B_Close;

  bool Finished() const { return finished_; }
  void SetFinished(bool Value);
  std::string Peer;
  platform::UINT NotifyMessage = 0;
  // "START:" followed by the received file when a download has finished; the label then opens it.
  std::string FileTarget;
  // A finished download: the file label becomes a link to Path (hand cursor, underlined, in the link colour of
  // the dialogs' dark face) that opens it.
  void ShowReceivedFile(const std::string& Path);
  // The transfer is over and no longer the desktop's: closing posts nothing and frees the window.
  void Detach();
  bool Detached() const { return detached_; }

  std::function<void(platform::UINT, platform::WPARAM, platform::LPARAM)> Notify = PostToDesktopForm;
  std::function<bool(const std::string&)> Open;  // platform::OpenDocument by default

  void B_CloseClick();
  void L_FilenameClick();

 protected:
  void DialogClose(ui::TCloseAction& action) override;

 private:
  bool finished_ = false;
  bool detached_ = false;
};

class TQVO_FileTransferReceiveForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_FileTransferReceiveForm(ui::Component* owner);
  ~TQVO_FileTransferReceiveForm() override;

  ui::TLabel* L_Title;
  ui::TLabel* L_Text;
  ui::TLabel* L_FilenameL;
  ui::TLabel* L_Filename;
  ui::TLabel* L_FileSizeL;
  ui::TLabel* L_FileSize;
  ui::TLabel* L_SavedIn;
  ui::TEdit* E_DestFolder;
  ui::TButton* B_ChangeFolder;
  ui::TButton* B_Accept;
  ui::TButton* B_Reject;
  QTimer* Timer1 = nullptr;

  std::string Sender;
  std::string FileId;
  // The offer's size text (bytes in decimal; empty when the sender gave none); L_FileSize shows it.
  std::string Size;
  // "FileTransfer\ReceiveFolder".
  std::unique_ptr<base::tIniString> ReceiveFolder;

  // The desktop form's by default; tests set their own.
  std::function<bool()> DownloadRunning;
  std::function<void(const std::string& Target, const std::string& Sender, const std::string& Size,
                     const std::string& FileId)>
      StartDownload;
  // The folder browser: the chosen folder, empty when cancelled.
  std::function<std::string(const std::string& Start)> BrowseForFolder;

  void FormShow();
  void Timer1Timer();
  void B_AcceptClick();
  void B_RejectClick();
  void B_ChangeFolderClick();

 protected:
  void DialogClose(ui::TCloseAction& action) override;
};

}  // namespace app
