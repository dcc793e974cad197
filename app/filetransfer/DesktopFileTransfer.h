#pragma once
// TDesktopFileTransfer: sending and receiving files through the file-transfer library, one upload and one download
// at a time, each with its progress window (app/dialogs/FileTransferForms.h); an upload offers the file to its
// recipient by a system message once the server gave it an id, and such an offer opens a receive window. The
// desktop's entry points of the same names forward here; what it needs of the rest of the desktop it reaches
// through TDesktopFileTransferHost.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/DesktopComponent.h"
#include "app/records/ContactRecord.h"
#include "filetransfer/ZrxApi.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace ui {
class TComboBox;
}  // namespace ui

namespace app {

class TQVO_FileTransferProgressForm;

// What the file transfer needs of the rest of the desktop.
struct TDesktopFileTransferHost {
  // The handler of one of the desktop window's messages, and the window (a transfer's clean-up is posted to it).
  virtual void SetTransferMessageHandler(
      platform::UINT Msg, std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)> Handler) = 0;
  virtual platform::HWND TransferWindow() const = 0;
  // The service's file servers ("ftProxy"); empty: the user may not use file transfer.
  virtual std::string FileServers() const = 0;
  // The dial box (its text names the recipient of the tool button), the selected contact and the contact of a
  // number or alias; null without one.
  virtual ui::TComboBox* DialBox() const = 0;
  virtual TQVO_Contact* SelectedProfile() = 0;
  virtual TQVO_Contact* TransferContact(const std::string& Key) = 0;
  // The desktop's entry points the transfer goes through (test desktops replace them): an upload started, an
  // offer that passed the checks shown, and a system message sent.
  virtual void StartFileUpload(const std::string& FileName, const std::string& Recipient) = 0;
  virtual void ShowFileOffer(const std::string& FileName, const std::string& Sender, const std::string& Size,
                             const std::string& FileId) = 0;
  virtual void SendTransferMessage(const std::string& Recipients, const std::string& Command,
                                   const std::string& Headers, const std::string& Body) = 0;
  // Tells the user why a file was not sent (a message box over the desktop).
  virtual void ShowTransferRefusal(const std::string& Text) = 0;
  // Text Index of the desktop's string resource; Default without one.
  virtual std::string CallText(int Index, const char* Default) const = 0;

 protected:
  ~TDesktopFileTransferHost() = default;
};

class TDesktopFileTransfer : public TDesktopComponent {
 public:
  // Owner: the form the file dialogs belong to.
  TDesktopFileTransfer(const TDesktopContext& Context, TDesktopFileTransferHost& Host, ui::Form& Owner);

  // One upload and one download at a time; their progress windows are owned here until cleaned up. A transfer
  // that has ended keeps its handle while its window stays open; the next one of its direction retires it (its
  // handle finalised, its window left to the user, freed when closed).
  TZRX_TransferHandle UploadHandle = nullptr, DownloadHandle = nullptr;
  TQVO_FileTransferProgressForm* UploadProgress = nullptr;
  TQVO_FileTransferProgressForm* DownloadProgress = nullptr;
  std::string UploadFile, DownloadFile;
  // Where the running download writes; renamed to DownloadFile when it ends whole.
  std::string DownloadPartFile;
  // The download's end (code 2) came and its file is in place.
  bool DownloadEnded = false;
  // The windows of ended transfers that a newer one retired, open until the user closes them.
  std::vector<QPointer<ui::Form>> EndedTransferWindows;
  int64_t UploadSize = 0, DownloadSize = 0;
  // Owned: the open file-receive windows (the desktop frees them when it goes).
  std::vector<ui::Form*> ReceiveForms;
  // The file choices; the toolkit's file dialogs by default, tests set their own. Empty: nothing chosen.
  std::function<std::string()> ChooseUploadFile;
  std::function<std::string(const std::string& Name)> ChooseDownloadFile;

  // A refusal (no file server, an upload running) or a library that cannot start the upload is shown to the user
  // and raised.
  void StartUpload(const std::string& FileName, const std::string& Recipient);
  void QVO_ToolButtonSendFileClick();
  void FileOfferReceived(const std::string& FileName, const std::string& Sender, const std::string& Size,
                         const std::string& FileId);
  void StartDownload(const std::string& FileName, const std::string& Sender, const std::string& Size,
                     const std::string& FileId);
  // A transfer runs from its start to its end; an ended one whose window is still open does not count.
  bool UploadRunning() const;
  bool DownloadRunning() const { return DownloadHandle != nullptr && !DownloadEnded; }
  void HandleSystemMessage(const std::string& From, const std::string& Header, const std::string& Body);
  void ZRX_Needed();
  platform::LRESULT ZrxUploadEvent(platform::WPARAM Code, const std::string& Text);
  platform::LRESULT ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text);
  // At log-off the running transfers end before the library goes.
  void Release();

 private:
  TDesktopFileTransferHost& host_;
  ui::Form& owner_;
  // Finalises the transfer and frees its window, or, retiring an ended one, leaves the window to the user.
  void CleanUpUpload(bool KeepWindow = false);
  void CleanUpDownload(bool KeepWindow = false);
  void KeepEndedWindow(TQVO_FileTransferProgressForm* Window);
  [[noreturn]] void Refuse(const std::string& Text);
  void FinishDownloadFile();
};

}  // namespace app
