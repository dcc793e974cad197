#pragma once
// The program as a user gets it, for tests that run the built `Quillet` as a process: a program folder staged
// with the program itself (a copy, so that it finds its folder there), both call-control libraries and the
// three engine copies, the file-transfer and directory plug-ins, the packed skin and the sounds (links into the
// build's program folder), and nothing else the build leaves there (no fake plug-ins). The home, the XDG folders
// and the settings are the test environment's (testsupport::TestEnvironment), which the process inherits.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/settings/RegSettings.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestEnvironment.h"

namespace testsupport {

class StagedProgram {
 public:
  // What the program folder holds besides the program: the deliverables and their data.
  static std::vector<std::string> Contents() {
    return {"VKR_SIP30_OSIP.so", "VKR_SIP30_OSIP_IM.so", "VKRD_SIP.so", "VKRD_SIP_IM.so", "VKRD_KarspSIP.so",
            "ZRX.so", "WBQ_Web.so", "skins", "RingTones", "NotificationSounds", "AnswMessages", "busy.wav",
            "OnHold.wav"};
  }

  // Stages `builtProgram` (the build's `Quillet`) and its folder's deliverables into `folder`.
  StagedProgram(const std::string& folder, const std::string& builtProgram) : folder_(folder) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(builtProgram).parent_path();
    fs::create_directories(folder_);
    program_ = folder_ + "/Quillet";
    fs::copy_file(builtProgram, program_, fs::copy_options::overwrite_existing);
    fs::permissions(program_, fs::perms::owner_all);
    std::vector<std::string> entries = Contents();
    // The program's own shared libraries (found beside it).
    for (const auto& entry : fs::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("libquillet", 0) == 0 && name.find(".so") != std::string::npos) entries.push_back(name);
    }
    for (const auto& name : entries)
      if (fs::exists(bin / name)) fs::create_symlink(bin / name, fs::path(folder_) / name);
  }

  const std::string& folder() const { return folder_; }
  const std::string& program() const { return program_; }
  // The settings key the program reads its own values from.
  static std::string SettingsKey() { return "\\Software\\Quillet"; }

  // The login dialog's values for an automatic login: `user` with `password` (kept protected, as the dialog keeps
  // it) at the service `server`; the call and instant-messaging accounts overridden by `sipUser` at `sipServer`.
  static void WriteAutoLogin(const std::string& user, const std::string& password, const std::string& server,
                             const std::string& sipUser, const std::string& sipServer) {
    platform::RegIniFile settings(platform::RegRoot::CurrentUser, SettingsKey());
    settings.WriteString("login", "username", user);
    settings.WriteString("login", "password", base::WrapStoredValue(password));
    settings.WriteString("login", "server", server);
    settings.WriteBool("login", "autologin", true);
    for (const char* kind : {"sip", "im"}) {
      settings.WriteString("login", std::string(kind) + "Username", sipUser);
      settings.WriteString("login", std::string(kind) + "Password", base::WrapStoredValue(password));
      settings.WriteString("login", std::string(kind) + "Server", sipServer);
    }
  }
  // Every module of the program logs at `level` (9: everything).
  static void WriteLogLevel(int level) {
    platform::RegIniFile settings(platform::RegRoot::LocalMachine, SettingsKey());
    for (const char* module : {"QVO", "VKR", "WBQ", "ZRX"}) settings.WriteInteger("Logging", module, level);
  }

  // Starts the staged program with `args`; its output goes to `<folder>/<logName>`.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& logName) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, folder_, logName);
  }

  // The text of the program's log files (below XDG_DATA_HOME, or below `dataHome`, another user's).
  static std::string Logs(const std::string& dataHome = {}) {
    namespace fs = std::filesystem;
    const char* data = dataHome.empty() ? std::getenv("XDG_DATA_HOME") : dataHome.c_str();
    std::string text;
    std::error_code ec;
    if (data == nullptr || !fs::exists(data, ec)) return text;
    for (const auto& entry : fs::recursive_directory_iterator(data, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".log") text += ReadFile(entry.path().string());
    return text;
  }
  // The log's lines that hold `part`, in the order written.
  static std::vector<std::string> LogLinesWith(const std::string& part, const std::string& dataHome = {}) {
    std::vector<std::string> lines;
    const std::string text = Logs(dataHome);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.find(part) != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  std::string folder_;
  std::string program_;
};

}  // namespace testsupport
