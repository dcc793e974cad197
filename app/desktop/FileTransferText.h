#pragma once
// The texts of a file transfer: the system message that offers a file, the progress of a transfer as a bar
// position, and the checks an offered file passes before anything is written.
#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace app {

// The messages the transfers report with: WParam the library's event code, LParam its text.
constexpr platform::UINT WM_ZRX_UPLOAD = platform::WM_USER + 330;
constexpr platform::UINT WM_ZRX_DOWNLOAD = platform::WM_USER + 331;
// The WParam the desktop form posts to itself to end, finalise and free a transfer.
constexpr uintptr_t TRANSFER_CLEANUP = 666;

// "Type: System" CRLF "Command: <Command>" CRLF <Headers> [CRLF] CRLF <Body>. Command and each header line lose
// stray CR and LF inside a value, so no value can add header lines of its own.
std::string BuildSystemMessage(const std::string& Command, const std::string& Headers, const std::string& Body);
// One header line "Name: Value" without CR or LF in the value.
std::string SystemHeaderLine(const std::string& Name, const std::string& Value);
// The value of header Name (ignoring case) in Text, trimmed; empty when it is not there.
std::string SystemHeader(const std::string& Text, const std::string& Name);

// A size or position text as a number; 0 when it is none.
int64_t TransferNumber(const std::string& Text);
// Bar position for Position of Size (Size != 0): Position * 90 / Size + 5, kept within 0..100.
int TransferBarPosition(int64_t Position, int64_t Size);

// The size an offer gives (its "Filesize" text, bytes in decimal) as the transfer windows show it beside their
// "Size:" label: "512 bytes", "4.8 MB (5000000 bytes)"; "unknown" when the offer gave none or no number (an older
// sender).
std::string OfferedSizeText(const std::string& Size);

// The offered file name made safe: its last path component (after "/" or "\") made a valid file name, with "_"
// for each control character and each character that would turn the name around on screen ("\u202Efdp.exe" would
// show as "exe.pdf"); a desktop entry (".desktop") gets ".txt" added, so that it is kept as text and never shows as a
// launcher on the desktop; at most kMaxOfferedNameBytes, the extension kept. Empty when nothing usable is left
// ("", ".", "..").
std::string OfferedFileName(const std::string& Remote);
// A file name has at most 255 bytes; the download's ".part" and the " (n)" that tells it from a name in use take
// the rest.
constexpr size_t kMaxOfferedNameBytes = 240;
// Whether the server entry of an offer is one of the own file servers (Servers: the "ftProxy" value, entries
// separated by ";", "," or blanks; compared ignoring case).
bool OwnFileServer(const std::string& Entry, const std::string& Servers);
// Folder/Name when no such file is there, else the first free "Folder/Name (n).ext".
std::string FreeTargetPath(const std::string& Folder, const std::string& Name);

}  // namespace app
