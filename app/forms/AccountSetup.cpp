/*
 * Settles which user names, servers and passwords the SIP and instant-messaging accounts use,
 * picks the network test's addresses, and keeps the desktop's autostart entry. The account part
 * works on the global gLogin*, gSip* and gIm* values: FillCallAccounts rewrites the last two, so
 * the login values must be in place before it runs, while AccountNetTestDefaults only reads. The
 * overrides are read from the settings first and handed to FillCallAccounts as a plain struct. The
 * autostart functions share no state but the path from AutostartFilePath.
 */
#include "app/forms/AccountSetup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/nettest/NetTestSettings.h"
#include "base/settings/RegSettings.h"
#include "platform/Folders.h"

namespace app {

// Each missing key comes back as an empty string, which FillCallAccounts takes as "no override"
// for a user name or server.
TAccountOverrides ReadAccountOverrides() {
  auto ini = base::AppRegIniFile();
  TAccountOverrides o;
  o.ImUsername = ini->ReadString("login", "imUsername", "");
  o.ImPassword = ini->ReadString("login", "imPassword", "");
  o.ImServer = ini->ReadString("login", "imServer", "");
  o.SipUsername = ini->ReadString("login", "sipUsername", "");
  o.SipPassword = ini->ReadString("login", "sipPassword", "");
  o.SipServer = ini->ReadString("login", "sipServer", "");
  return o;
}

// Works both ways: user "ann" with server "pbx" becomes "ann@pbx", and user "ann@pbx" with no
// server yields server "pbx". When both a domain and a server are given, neither is changed.
void CompleteAccount(std::string& Username, std::string& Server) {
  const auto at = Username.find('@');
  if (at == std::string::npos)
    Username += "@" + Server;
  else if (Server.empty())
    Server = Username.substr(at + 1);
}

TNetTestSettings AccountNetTestDefaults(const TQVO_MainDesktopForm* Desktop, const std::string& TypedServer) {
  std::string server = !gLoginServer.empty() ? gLoginServer : !TypedServer.empty() ? TypedServer : gSipServer;
  // The registrar: the logged-in account's, else the advanced settings' SIP server, else the server itself.
  std::string sipServer = gSipServer;
  // Values found before a failed read are kept, so the test still gets whatever was known by then.
  try {
    auto ini = base::AppRegIniFile();
    if (server.empty()) server = ini->ReadString("login", "server", "");
    if (server.empty()) {
      const std::string user = ini->ReadString("login", "username", "");
      if (const size_t at = user.find('@'); at != std::string::npos) server = user.substr(at + 1);
    }
    if (sipServer.empty()) sipServer = ini->ReadString("login", "sipServer", "");
  } catch (const std::exception&) {
    // Settings that cannot be read know no server.
  }
  // The first of the service's file servers ("ftProxy": a list).
  std::string fileServer;
  if (Desktop != nullptr) {
    const std::string servers = Desktop->Login().ServiceValues.Values("ftProxy");
    // "ft1;ft2" gives "ft1". Without a separator the search returns npos and substr takes the
    // whole text.
    const size_t end = servers.find_first_of(";, \t\r\n");
    fileServer = servers.substr(0, end);
  }
  return AccountNetTestSettings(server, fileServer, sipServer);
}

void FillCallAccounts(const TAccountOverrides& Overrides, TAccountSecrets& Secrets) {
  // User name and password are copied together, so a name is not paired with another account's
  // password. The instant-messaging block below copies from the SIP account and therefore has to
  // come after this one.
  if (gSipUsername.empty()) {
    gSipUsername = gLoginUsername;
    Secrets.Sip.Set(Secrets.Login.Value());
  }
  if (gSipServer.empty()) gSipServer = gLoginServer;
  if (gImUsername.empty()) {
    gImUsername = gSipUsername;
    Secrets.Im.Set(Secrets.Sip.Value());
  }
  if (gImServer.empty()) gImServer = gLoginServer;

  // A password override counts only together with its user name. The SIP override further down
  // does not reach an instant-messaging account already filled above.
  if (!Overrides.ImUsername.empty()) {
    gImUsername = Overrides.ImUsername;
    Secrets.Im.Set(Overrides.ImPassword);  // whatever it holds
  }
  if (!Overrides.ImServer.empty()) gImServer = Overrides.ImServer;
  if (!Overrides.SipUsername.empty()) {
    gSipUsername = Overrides.SipUsername;
    Secrets.Sip.Set(Overrides.SipPassword);
  }
  if (!Overrides.SipServer.empty()) gSipServer = Overrides.SipServer;

  CompleteAccount(gSipUsername, gSipServer);
  // Still empty when there was neither a service account nor an instant-messaging override; a SIP
  // override can then supply the name, already completed with its domain.
  if (gImUsername.empty()) {
    gImUsername = gSipUsername;
    Secrets.Im.Set(Secrets.Sip.Value());
  }
  if (gImServer.empty()) gImServer = gSipServer;
  CompleteAccount(gImUsername, gImServer);
}

std::string AutostartFilePath() {
  return platform::GetSpecialFolder(platform::SpecialFolder::AppData) + "/autostart/Quillet.desktop";
}

namespace {

// The Exec line of an existing entry; empty without one.
std::string ReadExecLine(const std::string& Path) {
  std::ifstream in(Path);
  std::string line;
  // The first line starting with "Exec=" decides, and 5 is the length of that prefix. A bare
  // "Exec=" returns the same empty text as no line at all.
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return "";
}

}  // namespace

bool AutostartEntryExists() {
  std::error_code ec;
  const std::string path = AutostartFilePath();
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  return !ReadExecLine(path).empty();
}

std::string DesktopEntryArgument(const std::string& Argument) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is a field code unless doubled.
  std::string quoted = "\"";
  // The order of the two passes matters: a '$' becomes \$ here and \\$ in the second pass, and a
  // single backslash ends up as four. A reader undoes the string escapes first, then the quoting.
  for (char c : Argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += std::string("\\") + c;
    else if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  quoted += "\"";
  // The Exec key is a string value: its own backslashes and line breaks are escaped once more.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

void WriteAutostartEntry(const std::string& ProgramPath) {
  const std::filesystem::path path = AutostartFilePath();
  std::error_code ec;
  // The error code is not looked at here: if the folder is missing, opening the temporary file
  // below fails and throws.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The entry is written beside its final place and then renamed over it, so a failed write leaves
  // an existing entry as it was.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Quillet\n"
        << "Exec=" << DesktopEntryArgument(ProgramPath) << " /minimized\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // Flushing before the check brings out errors that would otherwise show only when the stream
    // closes. The block ends before the rename, so the file is closed by then.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
}

void DeleteAutostartEntry() {
  std::error_code ec;
  std::filesystem::remove(AutostartFilePath(), ec);
}

}  // namespace app
