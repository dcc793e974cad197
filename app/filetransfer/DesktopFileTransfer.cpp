// The desktop's file transfer (DesktopFileTransfer.h).
#include <QFileDialog>
#include <algorithm>
#include <filesystem>

#include "app/binding/CallbackGate.h"
#include "app/binding/ZrxBinding.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/FileTransferForms.h"
#include "app/desktop/FileTransferText.h"
#include "app/filetransfer/DesktopFileTransfer.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/standard/Lists.h"

namespace app {

namespace {

// The library's threads wait in a send to the GUI thread; the gate lets a cleanup that finalises a transfer
// serve those sends first and turn later ones away (the finalise entry waits for the thread that reports).
TCallbackGate gUploadGate, gDownloadGate;

// Runs on the library's thread and blocks in SendMessage until the GUI thread has handled the
// report, so Text need only live as long as this call. A null Text goes out as an empty string. A
// report that the gate turns away, or that finds no target window, is dropped.
void ReportTransfer(TCallbackGate& Gate, platform::UINT Msg, uint16_t Code, const char* Text) {
  TCallbackPass pass(Gate);
  if (!pass.Passed()) return;
  const platform::HWND window = CallbackTargetWindow();
  if (window) platform::SendMessage(window, Msg, Code, reinterpret_cast<platform::LPARAM>(Text ? Text : ""));
}

void ZrxUploadCallback(void*, uint16_t Code, const char* Text, void*) {
  ReportTransfer(gUploadGate, WM_ZRX_UPLOAD, Code, Text);
}
void ZrxDownloadCallback(void*, uint16_t Code, const char* Text, void*) {
  ReportTransfer(gDownloadGate, WM_ZRX_DOWNLOAD, Code, Text);
}

// Cuts the directories off: "/tmp/a.pdf" gives "a.pdf". The peer is sent this name, not the local
// path.
std::string BaseName(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

}  // namespace

TDesktopFileTransfer::TDesktopFileTransfer(const TDesktopContext& Context, TDesktopFileTransferHost& Host,
                                           ui::Form& Owner)
    : TDesktopComponent(Context), host_(Host), owner_(Owner) {
  // A cancelled dialog gives an empty string, which StartUpload and StartDownload take as the wish
  // to do nothing.
  ChooseUploadFile = [this] {
    return QFileDialog::getOpenFileName(&owner_, QStringLiteral("Send a file")).toStdString();
  };
  ChooseDownloadFile = [this](const std::string& Name) {
    return QFileDialog::getSaveFileName(&owner_, QStringLiteral("Save the file"), QString::fromStdString(Name))
        .toStdString();
  };
  // The text is copied into a string for the handler while the sending thread still waits. A
  // posted TRANSFER_CLEANUP carries 0 instead of a pointer, which becomes an empty text.
  host_.SetTransferMessageHandler(WM_ZRX_UPLOAD, [this](platform::WPARAM w, platform::LPARAM l) {
    return ZrxUploadEvent(w, l ? reinterpret_cast<const char*>(l) : "");
  });
  host_.SetTransferMessageHandler(WM_ZRX_DOWNLOAD, [this](platform::WPARAM w, platform::LPARAM l) {
    return ZrxDownloadEvent(w, l ? reinterpret_cast<const char*>(l) : "");
  });
}

// Both transfers are cleaned up before the functions are freed, since each cleanup with a handle
// still calls into the library to finalise it.
void TDesktopFileTransfer::Release() {
  if (UploadProgress != nullptr) CleanUpUpload();
  if (DownloadProgress != nullptr) CleanUpDownload();
  if (ZRX_Module() != nullptr) ZRX_FreeFunctions();
}

// Loads the library at its first use. A failed load is logged and not passed on, so the callers go
// on to their own error handling; while the module is still null, the next call tries again.
void TDesktopFileTransfer::ZRX_Needed() {
  try {
    if (ZRX_Module() == nullptr) ZRX_LoadFunctions();
  } catch (const std::exception& e) {
    Log(1, "", {"ZRX_Needed", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

// The text of the dial box goes first, and the selected contact counts only when the box is empty.
// Text that names a contact with an IMAlias is replaced by that alias; other text is used as
// typed. Without a recipient nothing happens. The empty file name makes StartUpload ask for the
// file.
void TDesktopFileTransfer::QVO_ToolButtonSendFileClick() {
  ui::TComboBox* dial = host_.DialBox();
  std::string recipient = dial != nullptr ? base::Trim(dial->Text()) : std::string();
  if (recipient.empty()) {
    if (TQVO_Contact* selected = host_.SelectedProfile()) recipient = selected->Properties.Values("IMAlias");
  } else if (TQVO_Contact* contact = host_.TransferContact(recipient)) {
    if (!contact->Properties.Values("IMAlias").empty()) recipient = contact->Properties.Values("IMAlias");
  }
  recipient = ShortAlias(recipient);
  if (!recipient.empty()) host_.StartFileUpload("", recipient);
}

// UploadHandle stays set after the transfer has ended, until CleanUpUpload, so the end is read
// from the window's Finished flag. A handle without a window counts as running.
bool TDesktopFileTransfer::UploadRunning() const {
  return UploadHandle != nullptr && !(UploadProgress != nullptr && UploadProgress->Finished());
}

// Does not return: it logs, shows the text and throws. The checks in StartUpload rely on this and
// have no return of their own.
void TDesktopFileTransfer::Refuse(const std::string& Text) {
  Log(3, "", {"StartUpload", "WARNING", Text});
  host_.ShowTransferRefusal(Text);
  throw base::Exception(Text);
}

void TDesktopFileTransfer::StartUpload(const std::string& FileName, const std::string& Recipient) {
  const std::string servers = host_.FileServers();
  // The service names its file servers at the log-in; an account without a service has none.
  if (servers.empty())
    Refuse(host_.CallText(34, "Not authorised to use file transfer service") +
           "\n\nFiles travel through the service's file server, and the service named none at the log-in.");
  if (UploadRunning())
    Refuse(host_.CallText(35, "Only one upload allowed at a time! Wait until the first one finishes then try again."));
  // Past the check above, a handle that is still set belongs to an ended upload. It is finalised
  // now, and its window stays open apart from the new one.
  if (UploadHandle != nullptr) CleanUpUpload(true);
  ZRX_Needed();
  UploadFile = FileName;
  if (UploadFile.empty() && ChooseUploadFile) UploadFile = ChooseUploadFile();
  // A cancelled choice ends here without a message, before a window or a transfer exists.
  if (UploadFile.empty()) return;
  // Null after a cleanup, and deleting null does nothing. A window can be left here only when it
  // had no handle to clean up.
  delete UploadProgress;
  UploadProgress = new TQVO_FileTransferProgressForm(nullptr);
  UploadProgress->NotifyMessage = WM_ZRX_UPLOAD;
  UploadProgress->ProgressBar->SetPosition(0);
  UploadProgress->L_Filename->SetCaption(BaseName(UploadFile));
  UploadProgress->Peer = Recipient;
  UploadProgress->L_Peer->SetCaption(Recipient);
  // The error code form does not throw: a file whose size cannot be read gets an empty size text,
  // and the upload goes on.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(UploadFile, ec);
  UploadProgress->L_FileSize->SetCaption(OfferedSizeText(ec ? std::string() : std::to_string(size)));
  UploadProgress->Show();
  // Zero means that the size is not known yet; ZrxUploadEvent passes over progress reports until
  // code 0x1003 has brought it.
  UploadSize = 0;
  // The gate must be open before the library starts, as its thread may report at once and a closed
  // gate would turn the report away.
  gUploadGate.Open();
  try {
    // The handle is stored before the transfer is resumed, so that CleanUpUpload can still
    // finalise it when the resume throws.
    UploadHandle = ZRX_UploadInitiateFunction(servers.c_str(), UploadFile.c_str(), ZrxUploadCallback, &owner_);
    ZRX_ResumeTransferFunction(UploadHandle);
  } catch (...) {
    // No library to run it: the window goes with the transfer, and the user hears why.
    const std::string why = base::CurrentExceptionMessage();
    // Marked as finished first, so that CleanUpUpload does not ask the library to end a transfer
    // that never got going. Refuse then throws in place of the caught exception.
    UploadProgress->SetFinished(true);
    CleanUpUpload();
    Refuse("The file could not be sent: " + why);
  }
}

// Runs on the GUI thread while the library's thread waits for it to return. The window may be gone
// by then, so each case tests dialog before using it.
platform::LRESULT TDesktopFileTransfer::ZrxUploadEvent(platform::WPARAM Code, const std::string& Text) {
  TQVO_FileTransferProgressForm* dialog = UploadProgress;
  // Ends the upload for the user only: the finished flag makes UploadRunning false, while the
  // handle and the window stay until a cleanup or the next StartUpload.
  auto end = [&](int bar, int index, const char* text) {
    if (dialog == nullptr) {
      platform::PostMessage(host_.TransferWindow(), WM_ZRX_UPLOAD, TRANSFER_CLEANUP, 0);
      return;
    }
    dialog->SetFinished(true);
    dialog->ProgressBar->SetPosition(bar);
    dialog->L_Status->SetCaption(host_.CallText(index, text));
  };
  switch (Code) {
    case 0x1003:
      UploadSize = TransferNumber(Text);
      if (dialog) dialog->ProgressBar->SetPosition(5);
      break;
    case 0x1007:
      if (dialog) dialog->L_Status->SetCaption("Connecting");
      break;
    case 0x1001:
      // The first comma field of the text is the amount sent so far. It is set against UploadSize,
      // which must not be zero here.
      if (UploadSize != 0 && dialog) {
        dialog->ProgressBar->SetPosition(TransferBarPosition(TransferNumber(base::GetField(',', Text, 0)), UploadSize));
        dialog->L_Status->SetCaption(host_.CallText(38, "Sending..."));
      }
      break;
    // The text is the file id under which the receiver can fetch the file. Only now can the offer
    // be sent to the peer, as the id is one of its headers.
    case 0x1006:
      if (!Text.empty() && dialog) {
        // The size goes last: a reader that knows no "Filesize" finds the other headers where they were.
        std::string headers =
            SystemHeaderLine("FID", Text) + "\r\n" + SystemHeaderLine("Filename", BaseName(UploadFile));
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(UploadFile, ec);
        if (!ec) headers += "\r\n" + SystemHeaderLine("Filesize", std::to_string(size));
        host_.SendTransferMessage(FullAlias(dialog->Peer), "SendFile", headers, "");
        dialog->ProgressBar->SetPosition(2);
        std::string status = host_.CallText(37, "Waiting for %s to accept the file");
        // Only the first "%s" is replaced, and by hand, so that other percent signs in a
        // translated text do no harm. With the peer "bob" the default text reads "Waiting for bob
        // to accept the file"; a text without "%s" is shown unchanged.
        const size_t at = status.find("%s");
        if (at != std::string::npos) status.replace(at, 2, dialog->Peer);
        dialog->L_Status->SetCaption(status);
      } else {
        // Posted and not called directly: the reporting thread is still waiting for this handler,
        // and the finalise entry would wait for that thread.
        platform::PostMessage(host_.TransferWindow(), WM_ZRX_UPLOAD, TRANSFER_CLEANUP, 0);
      }
      break;
    // These four codes all finish the window. The bar tells them apart: 100 for done, 95 for
    // finishing and 0 for the two failures.
    case 2: end(100, 42, "Done"); break;
    case 0x1002: end(95, 41, "Finishing transfer"); break;
    case 0x1004: end(0, 40, "Connection failed"); break;
    case 0x1005: end(0, 39, "Server is busy, try again later"); break;
    // CleanUpUpload needs a window, so a second cleanup message that finds none is passed over.
    case TRANSFER_CLEANUP:
      if (dialog) CleanUpUpload();
      break;
    default: break;
  }
  return 0;
}

// UploadProgress must not be null. The order matters: a transfer that still runs is told to end,
// the gate serves the waiting sends and closes, and only then is the handle finalised. Finalising
// first would leave this thread and the reporting thread waiting for each other.
void TDesktopFileTransfer::CleanUpUpload(bool KeepWindow) {
  TZRX_TransferHandle handle = UploadHandle;
  UploadHandle = nullptr;
  if (handle != nullptr) {
    if (!UploadProgress->Finished()) ZRX_EndTransferFunction(handle);
    gUploadGate.Close();
    ZRX_FinalizeFunction(handle);
  }
  // A window that is not kept is deleted by the event loop later, so one whose own handler led
  // here outlives that handler.
  if (KeepWindow)
    KeepEndedWindow(UploadProgress);
  else
    UploadProgress->deleteLater();
  UploadProgress = nullptr;
  UploadSize = 0;
}

// Takes over the window of an ended transfer, so that the progress pointer is free for the next
// one. Entries that have become null are removed first, which keeps the list from growing with
// every transfer.
void TDesktopFileTransfer::KeepEndedWindow(TQVO_FileTransferProgressForm* Window) {
  Window->Detach();
  EndedTransferWindows.erase(std::remove(EndedTransferWindows.begin(), EndedTransferWindows.end(), nullptr),
                             EndedTransferWindows.end());
  EndedTransferWindows.emplace_back(Window);
}

void TDesktopFileTransfer::FileOfferReceived(const std::string& FileName, const std::string& Sender,
                                             const std::string& Size, const std::string& FileId) {
  // The main window is brought forward before the offer opens; a minimised one is restored first,
  // since raising alone would not show it.
  if (ui::Form* main = MainWindowForm()) {
    if (main->isMinimized()) main->showNormal();
    main->raise();
    main->activateWindow();
  }
  ZRX_Needed();
  auto* window = new TQVO_FileTransferReceiveForm(nullptr);
  window->Sender = Sender;
  window->FileId = FileId;
  window->L_Filename->SetCaption(FileName);
  window->Size = Size;
  window->L_FileSize->SetCaption(OfferedSizeText(Size));
  Log(5, "", {"FileOfferReceived", Sender, window->L_Filename->Caption(), window->L_FileSize->Caption()});
  // HandleSystemMessage searches this list for repeated offers, by the Sender and FileId set
  // above.
  ReceiveForms.push_back(window);
  window->Show();
}

// Throws when a download is running or the library fails. A cancelled choice and a server that is
// not the service's end it without an exception.
void TDesktopFileTransfer::StartDownload(const std::string& FileName, const std::string& Sender,
                                         const std::string& Size, const std::string& FileId) {
  if (DownloadRunning())
    throw base::Exception(host_.CallText(36,
        "Only one download allowed at a time! Wait until the first one finishes then try again."));
  std::string target = FileName;
  // A bare name such as "a.pdf" has no directory, so the user is asked where to save it. A name
  // with a path, such as "/tmp/a.pdf", is taken as the target without asking.
  if (std::filesystem::path(target).parent_path().empty()) {
    target = ChooseDownloadFile ? ChooseDownloadFile(target) : std::string();
    if (target.empty()) return;
  }
  // FileId holds the file's id, a TAB and the server's name. The peer supplied it, so the server
  // is checked again here, before any connection is made.
  const std::string server = base::GetField('\t', FileId, 1);
  if (!OwnFileServer(server, host_.FileServers())) {
    Log(2, "", {"StartDownload", "WARNING: the offer's file server is none of the service's; refused", server});
    return;
  }
  // An ended download whose window the user keeps open gives way: its file is in place, its window stays.
  if (DownloadHandle != nullptr) CleanUpDownload(true);
  ZRX_Needed();
  // Set only after the cleanup of an earlier download, which clears both paths. For "/tmp/a.pdf"
  // the part file is asked for as "a.pdf.part" in "/tmp"; in the same directory the later rename
  // need not move any data.
  DownloadFile = target;
  // Written beside the target and renamed when whole: an abort then deletes only what this download wrote.
  DownloadPartFile = FreeTargetPath(std::filesystem::path(target).parent_path().string(),
                                    BaseName(target) + ".part");
  delete DownloadProgress;
  DownloadProgress = new TQVO_FileTransferProgressForm(nullptr);
  DownloadProgress->NotifyMessage = WM_ZRX_DOWNLOAD;
  DownloadProgress->L_Title->SetCaption("Receiving a file");
  DownloadProgress->ProgressBar->SetPosition(0);
  DownloadProgress->L_Filename->SetCaption(BaseName(target));
  DownloadProgress->Peer = Sender;
  DownloadProgress->L_Peer->SetCaption(Sender);
  DownloadProgress->L_FileSize->SetCaption(OfferedSizeText(Size));
  DownloadProgress->Show();
  DownloadSize = 0;
  gDownloadGate.Open();
  try {
    // The library is given the part file, not the target. The id is the first field of FileId and
    // the server the second.
    DownloadHandle = ZRX_DownloadInititateFunction(server.c_str(), DownloadPartFile.c_str(),
                                                   base::GetField('\t', FileId, 0).c_str(), ZrxDownloadCallback,
                                                   &owner_);
    ZRX_ResumeTransferFunction(DownloadHandle);
  } catch (...) {
    // As in StartUpload, the finished flag spares the library an end request. Here the original
    // exception goes on to the caller, and the cleanup has removed a part file already begun.
    DownloadProgress->SetFinished(true);
    CleanUpDownload();
    throw;
  }
}

// Gives the whole file its final name and leaves in DownloadFile the path where it really is. A
// second call finds DownloadPartFile empty and changes nothing.
void TDesktopFileTransfer::FinishDownloadFile() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (DownloadPartFile.empty() || !fs::exists(DownloadPartFile, ec)) return;
  // The target may have been made since the download began: never replace it.
  const fs::path target(DownloadFile);
  if (fs::exists(target, ec)) DownloadFile = FreeTargetPath(target.parent_path().string(), target.filename().string());
  fs::rename(DownloadPartFile, DownloadFile, ec);
  if (ec) {
    Log(1, "", {"ZrxDownloadEvent", "ERROR", "rename", DownloadPartFile, ec.message()});
    // The data is whole even if the rename failed, so the part file itself becomes the result that
    // the window shows.
    DownloadFile = DownloadPartFile;
  }
  // CleanUpDownload deletes whatever this names. Cleared, it keeps the received file from being
  // deleted with the transfer, also when the rename failed.
  DownloadPartFile.clear();
}

platform::LRESULT TDesktopFileTransfer::ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text) {
  TQVO_FileTransferProgressForm* dialog = DownloadProgress;
  switch (Code) {
    case 0x1003:
      DownloadSize = TransferNumber(Text);
      if (DownloadSize != 0 && dialog) dialog->ProgressBar->SetPosition(5);
      break;
    case 0x1001:
      if (DownloadSize != 0 && dialog)
        dialog->ProgressBar->SetPosition(
            TransferBarPosition(TransferNumber(base::GetField(',', Text, 0)), DownloadSize));
      // The status changes even while the size is unknown; only the bar needs the size.
      if (dialog) dialog->L_Status->SetCaption(host_.CallText(43, "Receiving..."));
      break;
    case 2:
    // Both codes finish the window, but only code 2 gives the file its final name. After 0x1002
    // alone the part file keeps its name, and a cleanup would delete it.
    case 0x1002:
      if (dialog == nullptr) {
        platform::PostMessage(host_.TransferWindow(), WM_ZRX_DOWNLOAD, TRANSFER_CLEANUP, 0);
        break;
      }
      dialog->ProgressBar->SetPosition(Code == 2 ? 100 : 95);
      dialog->SetFinished(true);
      dialog->L_Status->SetCaption(Code == 2 ? host_.CallText(42, "Done") : std::string());
      if (Code == 2) {
        // Must come before the window is given the file, because it may change DownloadFile to a
        // free name or to the part file.
        FinishDownloadFile();
        DownloadEnded = true;
        if (std::filesystem::exists(DownloadFile)) dialog->ShowReceivedFile(DownloadFile);
      }
      break;
    case TRANSFER_CLEANUP:
      if (dialog) CleanUpDownload();
      break;
    default: break;
  }
  return 0;
}

// Needs a window and keeps the order of CleanUpUpload: end, close the gate, finalise. The part
// file is removed after that, when the library has let go of the transfer.
void TDesktopFileTransfer::CleanUpDownload(bool KeepWindow) {
  TZRX_TransferHandle handle = DownloadHandle;
  DownloadHandle = nullptr;
  DownloadEnded = false;
  if (handle != nullptr) {
    if (!DownloadProgress->Finished()) ZRX_EndTransferFunction(handle);
    gDownloadGate.Close();
    ZRX_FinalizeFunction(handle);
  }
  // Only this download's own file goes; a file the user had is never touched.
  if (!DownloadPartFile.empty()) {
    std::error_code ec;
    std::filesystem::remove(DownloadPartFile, ec);
  }
  DownloadPartFile.clear();
  DownloadFile.clear();
  if (KeepWindow)
    KeepEndedWindow(DownloadProgress);
  else
    DownloadProgress->deleteLater();
  DownloadProgress = nullptr;
  DownloadSize = 0;
}

// Acts only on the command "SendFile". An offer is dropped when its server is not one of the
// service's, when it has no usable file name, or when it is already open; otherwise the host shows
// it. The message body is not used.
void TDesktopFileTransfer::HandleSystemMessage(const std::string& From, const std::string& Header,
                                               const std::string&) {
  const std::string command = SystemHeader(Header, "Command");
  Log(7, "", {"HandleSystemMessage", From, base::GetField('\r', Header, 0), command});
  if (!base::SameText(command, "SendFile")) return;
  const std::string fileId = SystemHeader(Header, "FID");
  const std::string server = base::GetField('\t', fileId, 1);
  if (!OwnFileServer(server, host_.FileServers())) {
    Log(2, "", {"HandleSystemMessage", "WARNING: file offer names a foreign file server; dropped", From, server});
    return;
  }
  // The name comes from the peer, so OfferedFileName decides what is used of it; an empty result
  // drops the offer.
  const std::string name = OfferedFileName(SystemHeader(Header, "Filename"));
  if (name.empty()) {
    Log(2, "", {"HandleSystemMessage", "WARNING: file offer without a usable file name; dropped", From});
    return;
  }
  // Each of the program's call-control libraries registers the account, so the registrar hands a message to both:
  // an offer the user already has (the same sender and file id) opens no second window.
  for (ui::Form* form : ReceiveForms) {
    // The list holds plain forms, and the cast gives null for one of another kind, which is then
    // skipped.
    auto* offered = dynamic_cast<TQVO_FileTransferReceiveForm*>(form);
    if (offered != nullptr && offered->FileId == fileId && base::SameText(offered->Sender, From)) {
      Log(7, "", {"HandleSystemMessage", "repeated file offer dropped", From, base::GetField('\t', fileId, 0)});
      return;
    }
  }
  // The size is optional: ZrxUploadEvent leaves the "Filesize" header out when it cannot read the
  // file's size.
  host_.ShowFileOffer(name, From, SystemHeader(Header, "Filesize"), fileId);
}

}  // namespace app
