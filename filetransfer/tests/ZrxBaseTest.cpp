#include "filetransfer/ZrxBase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/props/ZnbConst.h"
#include "base/translate/Language.h"
#include "framework/znb/ZnbNetClient.h"
#include "platform/DynLib.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace filetransfer {
namespace {

using testsupport::waitUntil;

TEST(ZrxLogFile, HostSwitchesChooseTheFileBesideWhichTheLibraryLogs) {
  const std::string host = "/d/log/host.log";
  struct Case {
    const char* commandLine;
    bool off;
    const char* path;
  } cases[] = {
      {"host", false, "/d/log/host.ZRX.log"},
      {"host -logging", false, "/d/log/host.ZRX.log"},  // mentions "-log" but is no switch
      {"host -log-", true, "/d/log/host.ZRX.log"},
      {"host -LOG=other", false, "/d/log/other.ZRX.log"},     // a name: in the log folder, ".log" added
      {"host -log:sub/x.txt", false, "/d/sub/x.ZRX.txt"},     // a relative path: from the data folder
      {"host -log=/var/tmp/q/", false, "/var/tmp/q/host.ZRX.log"},  // a folder: the host's name in it
      {"host \"-log=my logs\\day.log\"", false, "/d/my logs/day.ZRX.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    TZrxLogChoice choice = ZrxLogChoice(c.commandLine, host);
    EXPECT_EQ(choice.Off, c.off);
    EXPECT_EQ(choice.Path, c.path);
  }
  EXPECT_EQ(ZrxLogFileFor("/d/v1.2/host"), "/d/v1.2/host.ZRX.log");
  EXPECT_EQ(ZrxLogFileFor("/d/log/.hidden"), "/d/log/.hidden.ZRX.log");
}

std::string Stored(const std::string& name) {
  platform::RegIniFile cu(platform::RegRoot::CurrentUser, "Software\\QEL\\Misc");
  return cu.ReadString("Logging", name, "<missing>");
}

// The library's start-up and unload in one process, as a host sees them.
TEST(ZrxBase, StartupSettingsLoggingAndUnload) {
  testsupport::TestEnvironment env;
  const std::string hostLog = env.makeDir("data/log") + "/host.log";
  // A German table beside the library, and German chosen in the library's own key.
  const std::string lib = env.makeDir("bin") + "/ZRX.so";
  env.writeFile("bin/ZRX.deu.lng", "ft.title=Dateiversand\r\n");
  env.writeFile("bin/ZRX.lng", "ft.title=File sending\r\n");
  platform::RegIniFile(platform::RegRoot::CurrentUser, "Software\\QEL\\Misc").WriteString("Options", "Language",
                                                                                          "DEU");
  TZrxStartup info;
  info.CommandLine = "host";
  info.HostLogPath = hostLog;
  info.LibraryPath = lib;
  info.SettingsStepMs = 5;
  ZrxStartup(info);

  EXPECT_EQ(base::translate::LngTranslateText("Transfer", "ft.title"), "Dateiversand");

  // The log-level settings are written with their default and drive the framework's level variables.
  for (const char* name : {"ZNB_NET_Client_LogLevel", "OPERATION", "OPERATION_LIST", "STREAM"})
    EXPECT_EQ(Stored(name), "0") << name;
  EXPECT_EQ(framework::ZnbClientLogLevel.load(), 0);
  // A change made in the store by someone else is read again by the settings manager's thread.
  {
    platform::RegIniFile cu(platform::RegRoot::CurrentUser, "Software\\QEL\\Misc");
    cu.WriteString("Logging", "STREAM", "3");
    cu.WriteString("Logging", "ZNB_NET_Client_LogLevel", "7");
  }
  EXPECT_TRUE(waitUntil([] { return ZrxStreamLogLevel() == 3 && framework::ZnbClientLogLevel == 7; }));

  // A thread without any message loop logs; its line reaches the library's own file, which only the user can
  // read, and the host's file is never touched.
  std::thread([] { base::LogMessage(0, "ZRXTEST", "from a plain thread"); }).join();
  auto manager = base::LogManager();
  ASSERT_TRUE(manager);
  const std::string file = manager->GetLogFileName();
  EXPECT_NE(file.find("host.ZRX"), std::string::npos) << file;
  EXPECT_TRUE(waitUntil([&] {
    return testsupport::ReadFile(file).find("from a plain thread") != std::string::npos;
  }, std::chrono::seconds(10)));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(hostLog));
  manager.reset();

  // Unload: the last line is written before it returns, the settings manager's thread has been joined (a
  // later change is no longer read), and the temporary files are gone.
  const std::string temp = env.writeFile("upload.tmp", "x");
  base::AddTempFileName(temp);
  base::LogMessage(0, "ZRXTEST", "the last line");
  ZrxShutdown();
  EXPECT_NE(testsupport::ReadFile(file).find("the last line"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// The deliverable loads with every symbol resolved, exports none of its base, and unloads without hanging.
TEST(ZrxLibrary, LoadsAndUnloads) {
  testsupport::TestEnvironment env;
  platform::LibHandle lib = platform::LoadLibrary("ZRX.DLL");
  ASSERT_TRUE(lib) << platform::LastLibraryError();
  EXPECT_EQ(platform::GetProcAddress(lib, "_ZN12filetransfer10ZrxStartupERKNS_11TZrxStartupE"), nullptr);
  EXPECT_TRUE(platform::FreeLibrary(lib));
}

}  // namespace
}  // namespace filetransfer
