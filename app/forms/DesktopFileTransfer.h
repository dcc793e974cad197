#pragma once
// TDesktopFileTransfer: sending and receiving files through the file-transfer library, one upload and one download
// at a time, each with its progress window (app/dialogs/FileTransferForms.h); an upload offers the file to its
// recipient by a system message once the server gave it an id, and such an offer opens a receive window. The
// form's entry points of the same names forward here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/DesktopComponent.h"
#include "filetransfer/ZrxApi.h"
#include "platform/Messages.h"

namespace ui {
class Form;
}

namespace app {

class TQVO_MainDesktopForm;

class TQVO_FileTransferProgressForm;

class TDesktopFileTransfer : public TDesktopComponent {
 public:
  // Still on the form's floor: it reaches the rest of the desktop through the form.
  TDesktopFileTransfer(const TDesktopContext& Context, TQVO_MainDesktopForm& DesktopForm);

  // One upload and one download at a time; their progress windows are owned here until cleaned up.
  TZRX_TransferHandle UploadHandle = nullptr, DownloadHandle = nullptr;
  TQVO_FileTransferProgressForm* UploadProgress = nullptr;
  TQVO_FileTransferProgressForm* DownloadProgress = nullptr;
  std::string UploadFile, DownloadFile;
  // Where the running download writes; renamed to DownloadFile when it ends whole.
  std::string DownloadPartFile;
  int64_t UploadSize = 0, DownloadSize = 0;
  // Owned: the open file-receive windows (the form frees them when it goes).
  std::vector<ui::Form*> ReceiveForms;
  // The file choices; the toolkit's file dialogs by default, tests set their own. Empty: nothing chosen.
  std::function<std::string()> ChooseUploadFile;
  std::function<std::string(const std::string& Name)> ChooseDownloadFile;

  void StartUpload(const std::string& FileName, const std::string& Recipient);
  void QVO_ToolButtonSendFileClick();
  void FileOfferReceived(const std::string& FileName, const std::string& Sender, const std::string& Size,
                         const std::string& FileId);
  void StartDownload(const std::string& FileName, const std::string& Sender, const std::string& Size,
                     const std::string& FileId);
  bool DownloadRunning() const { return DownloadHandle != nullptr; }
  void HandleSystemMessage(const std::string& From, const std::string& Header, const std::string& Body);
  void ZRX_Needed();
  platform::LRESULT ZrxUploadEvent(platform::WPARAM Code, const std::string& Text);
  platform::LRESULT ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text);
  // At log-off the running transfers end before the library goes.
  void Release();

 private:
  TQVO_MainDesktopForm& Form() const { return form_; }
  TQVO_MainDesktopForm& form_;
  void CleanUpUpload();
  void CleanUpDownload();
  void FinishDownloadFile();
};

}  // namespace app
