// The program as a child process, offscreen, with its own HOME: a second start ends with exit code 13 and writes
// no log line. Each test runs a copy of the program under a name of its own, so that its instance block is its
// own too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/settings/RegSettings.h"

#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A started program: its pid, and the read end of the pipe on which it reports its main window shown.
class ProgramRun {
 public:
  ProgramRun(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& overrides) {
    int fds[2];
    if (pipe(fds) != 0) return;
    shown_ = fds[0];
    fcntl(shown_, F_SETFD, FD_CLOEXEC);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) vars[name] = value;
    vars["QUILLET_SHOWN_FD"] = std::to_string(fds[1]);
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
  }
  ~ProgramRun() {
    Stop();
    if (shown_ >= 0) close(shown_);
  }

  // True when the program reported its main window shown within the deadline.
  bool WaitShown(std::chrono::milliseconds deadline) {
    pollfd p{shown_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) != 1) return false;
    char buffer[16] = {};
    return read(shown_, buffer, sizeof buffer) > 0 && std::string(buffer).rfind("shown", 0) == 0;
  }
  // The exit code once it has ended, -1 when it still runs at the deadline.
  int WaitExit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return code_;
    // The process's descriptor becomes readable when it ends.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(deadline.count()));
    close(pidfd);
    if (ready != 1) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  // Asks the program to end (SIGTERM, as a session end does); its exit code, -1 when it still runs at the deadline.
  int Terminate(std::chrono::milliseconds deadline) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return WaitExit(deadline);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitExit(std::chrono::seconds(10)) == -1) {
      kill(pid_, SIGKILL);
      WaitExit(std::chrono::seconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
  int shown_ = -1;
  int code_ = -1;
};

// Every regular file below `folder`.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// The text of every file below `folder`.
std::string TextBelow(const std::string& folder) {
  std::string text;
  for (const auto& file : FilesBelow(folder)) text += testsupport::ReadFile(file);
  return text;
}

// The program under test: the build's own, or the one QUILLET_TEST_PROGRAM names (the Release build's, as
// scripts/run.sh starts it), with its libraries, skin and sounds in its folder.
std::string ProgramUnderTest() {
  return platform::EnvironmentValue("QUILLET_TEST_PROGRAM").value_or(QUILLET_PROGRAM);
}

class ProgramProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program under a name of its own, beside links to the libraries and the skin of the build.
    const fs::path bin = fs::path(ProgramUnderTest()).parent_path();
    folder = env.makeDir("program");
    program = folder + "/Quillet" + platform::NewGuidHex().substr(0, 8);
    fs::copy_file(ProgramUnderTest(), program);
    fs::permissions(program, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
        fs::create_symlink(entry.path(), folder + "/" + name);
    }
    fs::create_symlink(bin / "skins", folder + "/skins");
    fs::permissions(env.makeDir("runtime"), fs::perms::owner_all);
    base = {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", env.makeDir("runtime")},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

  std::map<std::string, std::string> Home(const std::string& name) {
    auto vars = base;
    const std::string home = env.makeDir(name);
    vars["HOME"] = home;
    vars["XDG_CONFIG_HOME"] = home + "/.config";
    vars["XDG_DATA_HOME"] = home + "/.local/share";
    vars["XDG_CACHE_HOME"] = home + "/.cache";
    vars["QUILLET_REGISTRY_DIR"] = home + "/registry";
    return vars;
  }

  testsupport::TestEnvironment env;
  std::string folder, program;
  std::map<std::string, std::string> base;
};

TEST_F(ProgramProcessTest, SecondStartEndsWith13AndWritesNoLogLine) {
  auto firstHome = Home("first");
  ProgramRun first(program, {}, firstHome);
  ASSERT_TRUE(first.WaitShown(std::chrono::seconds(60))) << "the first start showed no main window";

  // The second start shares the instance block (same program, same runtime folder) but has a home of its own,
  // so anything it wrote would show there.
  auto secondHome = Home("second");
  ProgramRun second(program, {"/nopopup", "sip:bob@example.org"}, secondHome);
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(60)), 13);
  EXPECT_EQ(FilesBelow(secondHome["HOME"]), std::vector<std::string>{});

  // The first start runs on, and a start does leave files in its home (settings, log): the check above means
  // something.
  EXPECT_TRUE(testsupport::waitUntil([&] { return !FilesBelow(firstHome["HOME"]).empty(); }));
  // Once it has ended, a new start is a first start again.
  first.Stop();
  ProgramRun third(program, {}, secondHome);
  EXPECT_TRUE(third.WaitShown(std::chrono::seconds(60)));
}

TEST_F(ProgramProcessTest, FurtherInstanceSwitchLetsASecondStartRun) {
  ProgramRun first(program, {}, Home("first"));
  ASSERT_TRUE(first.WaitShown(std::chrono::seconds(60)));
  ProgramRun second(program, {"-i-"}, Home("second"));
  EXPECT_TRUE(second.WaitShown(std::chrono::seconds(60)));
  EXPECT_EQ(second.WaitExit(std::chrono::milliseconds(0)), -1);
}

TEST_F(ProgramProcessTest, SwitchesOfTheCommandLineAndAnOrderlyEndOnSigterm) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  };
  const Case cases[] = {{{"-DEBUG"}, true}, {{"x/debug"}, true}, {{}, false}, {{"debug"}, false}};
  // The line is of level 7: the program's settings (this test's registry) let the module QVO log it.
  const std::string registry = platform::EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  ASSERT_FALSE(registry.empty());
  {
    platform::RegIniFile settings(platform::RegRoot::LocalMachine,
                                  "\\Software\\" + fs::path(program).filename().string());
    settings.WriteInteger("Logging", "QVO", 9);
  }
  int run = 0;
  for (const auto& c : cases) {
    auto home = Home("home" + std::to_string(run++));
    home["QUILLET_REGISTRY_DIR"] = registry;
    ProgramRun program(this->program, c.args, home);
    ASSERT_TRUE(program.WaitShown(std::chrono::seconds(60)));
    // SIGTERM ends the loop normally: the forms go and the log writes what it holds.
    EXPECT_EQ(program.Terminate(std::chrono::seconds(60)), 0);
    const std::string logs = TextBelow(home["XDG_DATA_HOME"]);
    EXPECT_EQ(logs.find("/debug mode enabled") != std::string::npos, c.debug)
        << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

}  // namespace

namespace {

// Lines of the program's logs (below `folder`) that contain `part`, in the order written.
std::vector<std::string> LogLinesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : TextBelow(folder)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find(part) != std::string::npos) lines.push_back(line);
    line.clear();
  }
  return lines;
}

TEST_F(ProgramProcessTest, StartupLoadsTheTerminalPluginsByNameThenAsksForTheLoginAndEndsWhenItIsCancelled) {
  // Four terminal plug-ins in the program folder: two that work, one that answers version 0 and one that refuses
  // to start its terminal. Named against the order they were copied in.
  const fs::path bin = fs::path(QUILLET_PROGRAM).parent_path();
  const std::pair<const char*, const char*> plugins[] = {
      {"FakeKztRefuses.so", "KZT_D.so"}, {"FakeKzt.so", "KZT_B.so"}, {"FakeKztV0.so", "KZT_C.so"},
      {"FakeKzt.so", "KZT_A.so"}};
  for (const auto& [fake, name] : plugins) fs::copy_file(bin / fake, fs::path(folder) / name);
  const std::string registry = platform::EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  ASSERT_FALSE(registry.empty());
  {
    platform::RegIniFile settings(platform::RegRoot::LocalMachine,
                                  "\\Software\\" + fs::path(program).filename().string());
    settings.WriteInteger("Logging", "QVO", 9);
  }
  auto home = Home("home");
  home["QUILLET_REGISTRY_DIR"] = registry;
  const std::string logs = home["XDG_DATA_HOME"];
  ProgramRun run(program, {}, home);
  ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !LogLinesWith(logs, "TIMER_INIT\tLOGIN\tshown").empty(); },
                                     std::chrono::seconds(60)))
      << "the login dialog was not shown";

  const std::vector<std::string> loaded = LogLinesWith(logs, "TIMER_INIT\tKZT\t");
  ASSERT_EQ(loaded.size(), 4u);
  const char* expected[] = {"TIMER_INIT\tKZT\tKZT_A.so\tNAME=", "TIMER_INIT\tKZT\tKZT_B.so\tNAME=",
                            "TIMER_INIT\tKZT\tKZT_C.so", "TIMER_INIT\tKZT\tKZT_D.so"};
  for (size_t i = 0; i < 4; ++i) EXPECT_NE(loaded[i].find(expected[i]), std::string::npos) << loaded[i];
  EXPECT_NE(loaded[0].find("\tVER=1\tKZT"), std::string::npos) << loaded[0];
  // The version-0 and the refusing plug-in were freed: their lines carry only the file name.
  for (size_t i = 2; i < 4; ++i) EXPECT_EQ(loaded[i].find("NAME="), std::string::npos) << loaded[i];

  // The start-up timer keeps firing while the dialog is open; no tick runs the start-up again. (The log is
  // written every half second, so a second run within this wait would show.)
  EXPECT_FALSE(testsupport::waitUntil(
      [&] { return LogLinesWith(logs, "TIMER_INIT\t").size() > 5; }, std::chrono::seconds(2)));
  EXPECT_EQ(run.WaitExit(std::chrono::milliseconds(0)), -1) << "the program ended while the dialog was open";

  // Cancelled (the end signal closes it as cancelled): the program ends, normally.
  EXPECT_EQ(run.Terminate(std::chrono::seconds(60)), 0);
  EXPECT_EQ(LogLinesWith(logs, "TIMER_INIT\tLOGIN\tcancelled").size(), 1u);
  EXPECT_EQ(LogLinesWith(logs, "TIMER_INIT\tKZT\t").size(), 4u);
}

// A first start with nothing configured (a fresh home, no arguments) reaches the login dialog, which creates the
// account values of the user's settings empty (so every server falls back to the loopback default) and leaves
// the desktop's autostart folder alone.
TEST_F(ProgramProcessTest, FirstStartWithNothingConfiguredReachesTheLoginDialog) {
  const std::string registry = platform::EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  ASSERT_FALSE(registry.empty());
  auto home = Home("fresh");
  home["QUILLET_REGISTRY_DIR"] = registry;
  ProgramRun run(program, {}, home);
  ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60)));
  platform::RegIniFile settings(platform::RegRoot::CurrentUser, "\\Software\\" + fs::path(program).filename().string());
  EXPECT_TRUE(testsupport::waitUntil([&] { return settings.ValueExists("login", "sipServer"); },
                                     std::chrono::seconds(60)))
      << "the login dialog did not open";
  EXPECT_EQ(settings.ReadString("login", "server", "<missing>"), "");
  EXPECT_EQ(settings.ReadString("login", "username", "<missing>"), "");
  EXPECT_EQ(settings.ReadString("login", "autologin", "<missing>"), "0");
  EXPECT_EQ(run.WaitExit(std::chrono::milliseconds(0)), -1) << "the program ended while the dialog was open";
  EXPECT_FALSE(fs::exists(home["XDG_CONFIG_HOME"] + "/autostart"));
  EXPECT_EQ(run.Terminate(std::chrono::seconds(60)), 0);
}

}  // namespace

namespace {

// A later start hands its first argument to the running program, which takes it at once but carries it out only
// while no modal dialog is open: the login dialog of a first start holds the number back. "/nopopup" alone does
// nothing there, and "/EXEC:QUIT" ends the program normally, the login dialog closed and the held number dropped.
TEST_F(ProgramProcessTest, ALaterStartsNumberWaitsForTheLoginDialogAndExecQuitEndsIt) {
  const std::string registry = platform::EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  ASSERT_FALSE(registry.empty());
  {
    platform::RegIniFile settings(platform::RegRoot::LocalMachine,
                                  "\\Software\\" + fs::path(program).filename().string());
    settings.WriteInteger("Logging", "QVO", 9);
  }
  auto home = Home("first");
  home["QUILLET_REGISTRY_DIR"] = registry;
  const std::string logs = home["XDG_DATA_HOME"];
  ProgramRun first(program, {}, home);
  ASSERT_TRUE(first.WaitShown(std::chrono::seconds(60)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !LogLinesWith(logs, "TIMER_INIT\tLOGIN\tshown").empty(); },
                                     std::chrono::seconds(60)))
      << "the login dialog was not shown";
  // The commands dispatched without a control, as a later start's are (the controls' own are logged as well).
  const auto dispatched = [&] {
    std::vector<std::string> out;
    for (std::string line : LogLinesWith(logs, "MainForm.HandleCommand\tin\tcmd=")) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.ends_with("\tctrl=")) out.push_back(line);
    }
    return out;
  };
  // Each command line taken is logged (the first start's own line included).
  const auto taken = [&] { return LogLinesWith(logs, "MainForm.Timer\tcommand line taken").size(); };

  ProgramRun dial(program, {"0123456"}, Home("dial"));
  EXPECT_EQ(dial.WaitExit(std::chrono::seconds(60)), 13);
  ProgramRun quiet(program, {"/nopopup"}, Home("quiet"));
  EXPECT_EQ(quiet.WaitExit(std::chrono::seconds(60)), 13);
  // The log is written every half second.
  ASSERT_TRUE(testsupport::waitUntil([&] { return taken() == 3; }, std::chrono::seconds(30))) << taken();
  EXPECT_TRUE(dispatched().empty()) << dispatched().size();
  ProgramRun quit(program, {"/EXEC:QUIT"}, Home("quit"));
  EXPECT_EQ(quit.WaitExit(std::chrono::seconds(60)), 13);
  EXPECT_EQ(first.WaitExit(std::chrono::seconds(60)), 0);

  const std::vector<std::string> commands = dispatched();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find("cmd=QUIT\t"), std::string::npos) << commands[0];
  EXPECT_EQ(LogLinesWith(logs, "command lines dropped for QUIT\t").size(), 1u);
  EXPECT_EQ(LogLinesWith(logs, "TIMER_INIT\tLOGIN\tcancelled").size(), 1u);
}

}  // namespace

namespace {

// A start whose skin is missing shows the error in a message box; the end signal of a desktop log-out closes it
// and ends the program, instead of the program running on without its window's contents.
TEST_F(ProgramProcessTest, EndSignalDuringTheStartupErrorBoxEndsTheProgram) {
  fs::remove(folder + "/skins");
  auto home = Home("noskin");
  ProgramRun run(program, {}, home);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return !LogLinesWith(home["XDG_DATA_HOME"], "EXCEPTION\tTQVO_Form_Main.FormCreate").empty(); },
      std::chrono::seconds(60)))
      << "the main window's creation did not fail";
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Terminate(std::chrono::seconds(3)), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  std::printf("ended %lld ms after the signal\n", static_cast<long long>(took.count()));
}

// A new user's first start, as scripts/run.sh starts the program: its folder holds the packed skin and the sounds,
// the home is empty, and nothing but built-in defaults is there. The window shows, the log opens with the header,
// and an end asked for by SIGTERM writes the window's last lines before the process exits.
TEST_F(ProgramProcessTest, FirstStartInAFreshHomeShowsTheWindowAndLogsTheHeader) {
  const fs::path bin = fs::path(ProgramUnderTest()).parent_path();
  for (const char* entry : {"NotificationSounds", "RingTones", "AnswMessages", "busy.wav", "OnHold.wav"})
    if (fs::exists(bin / entry)) fs::create_symlink(bin / entry, folder + "/" + entry);
  auto home = Home("fresh");
  // The window's own lines are of level 7: the settings (this test's registry, which holds nothing else) let the
  // module QVO log them.
  const std::string registry = platform::EnvironmentValue("QUILLET_REGISTRY_DIR").value_or("");
  ASSERT_FALSE(registry.empty());
  {
    platform::RegIniFile settings(platform::RegRoot::LocalMachine,
                                  "\\Software\\" + fs::path(program).filename().string());
    settings.WriteInteger("Logging", "QVO", 9);
  }
  home["QUILLET_REGISTRY_DIR"] = registry;
  ProgramRun run(program, {}, home);
  ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60)));
  EXPECT_EQ(run.Terminate(std::chrono::seconds(60)), 0);
  const std::string logs = TextBelow(home["XDG_DATA_HOME"]);
  const std::string name = fs::path(program).filename().string();
  EXPECT_EQ(logs.rfind(name + "; build: ", 0), 0u) << logs.substr(0, 200);
  EXPECT_NE(logs.find("\r\nOS: "), std::string::npos);
  EXPECT_EQ(LogLinesWith(home["XDG_DATA_HOME"], "MainForm.Create\tout").size(), 1u);
  // The window goes last, after the desktop form, and its end still reaches the log.
  EXPECT_EQ(LogLinesWith(home["XDG_DATA_HOME"], "The End\tUptime: ").size(), 1u);
}

}  // namespace

namespace {

// The files set aside below `folder` under a name that starts with `name` and says they were damaged.
std::vector<fs::path> SetAside(const std::string& folder, const std::string& name) {
  std::vector<fs::path> kept;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(name + ".damaged-", 0) == 0 && file.find("-wal") == std::string::npos &&
        file.find("-shm") == std::string::npos)
      kept.push_back(entry.path());
  }
  return kept;
}

// A settings database that is no database any more, whatever it became: the program starts from the defaults, keeps
// the damaged file aside and says so in the log (and a message box); a pipe in its place blocks nothing.
TEST_F(ProgramProcessTest, ADamagedSettingsDatabaseIsSetAsideAndTheProgramStartsAndSaysSo) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"garbage", [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(4096, 'Z'); }},
      {"truncated", [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(90, '\0');
       }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = Home("damaged" + std::to_string(n++));
    const std::string registry = home["QUILLET_REGISTRY_DIR"];
    fs::create_directories(registry);
    c.damage(registry + "/registry-user.db");
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run(program, {}, home);
    ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60))) << "the program did not start";
    const auto said = [&] { return LogLinesWith(home["XDG_DATA_HOME"], "DAMAGED_FILE"); };
    ASSERT_TRUE(testsupport::waitUntil([&] { return !said().empty(); }, std::chrono::seconds(30)));
    std::printf("[ %-22s ] said within %lld ms\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    const std::vector<fs::path> kept = SetAside(registry, "registry-user.db");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(said()[0].find(kept[0].filename().string()), std::string::npos) << said()[0];
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(registry + "/registry-user.db")));
    EXPECT_EQ(run.Terminate(std::chrono::seconds(60)), 0);
  }
}

// A settings database that a newer version of the program made (going back to an older version), or another
// program's database in its place: the program starts from the defaults, keeps the file aside unchanged under a
// name that says what it is, says so in the log (and a message box), and a later start's QUIT ends it with 0.
TEST_F(ProgramProcessTest, ANewerVersionsOrAnotherProgramsSettingsDatabaseIsSetAsideAndTheProgramStarts) {
  const struct {
    const char* what;
    const char* label;
    const char* sql;
  } cases[] = {
      {"a newer version's", "newer", "PRAGMA user_version=7"},
      {"another program's", "foreign", "PRAGMA application_id=0; CREATE TABLE photos(x); INSERT INTO photos VALUES(1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = Home("unusable" + std::to_string(n++));
    const std::string registry = home["QUILLET_REGISTRY_DIR"];
    const std::string path = registry + "/registry-user.db";
    {
      // The user's settings as a store of this version holds them, then changed by the other party.
      const auto saved = platform::EnvironmentValue("QUILLET_REGISTRY_DIR");
      platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", registry);
      platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\" + fs::path(program).filename().string())
          .WriteString("login", "username", "alice");
      platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", saved);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    const std::string before = testsupport::ReadFile(path);
    ProgramRun run(program, {}, home);
    ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60))) << "the program did not start";
    const auto said = [&] { return LogLinesWith(home["XDG_DATA_HOME"], "DAMAGED_FILE"); };
    ASSERT_TRUE(testsupport::waitUntil([&] { return !said().empty(); }, std::chrono::seconds(30)));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(registry)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(std::string("registry-user.db.") + c.label + "-", 0) == 0 && file.find("-wal") == std::string::npos &&
          file.find("-shm") == std::string::npos)
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(said()[0].find(kept[0].filename().string()), std::string::npos) << said()[0];
    EXPECT_EQ(testsupport::ReadFile(kept[0].string()), before);
    ProgramRun later(program, {"/EXEC:QUIT"}, home);
    EXPECT_EQ(later.WaitExit(std::chrono::seconds(60)), 13);
    EXPECT_EQ(run.WaitExit(std::chrono::seconds(60)), 0);
    // It started from the defaults, in a store of its own: alice is not known there.
    const auto saved = platform::EnvironmentValue("QUILLET_REGISTRY_DIR");
    platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", registry);
    EXPECT_EQ(platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\" + fs::path(program).filename().string())
                  .ReadString("login", "username", ""),
              "");
    platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", saved);
    EXPECT_EQ(testsupport::ReadFile(kept[0].string()), before);
  }
}

// A stored password whose key file is damaged cannot be read: the login dialog asks for it (no automatic login with
// what was stored), the damaged key is kept aside and a new one made. A key file others may read is made private.
TEST_F(ProgramProcessTest, ADamagedKeyFileIsSetAsideAndTheStoredPasswordAskedFor) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> damage;
    bool lost;
  } cases[] = {
      {"garbage", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "garbage"; }, true},
      {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }, true},
      {"a pipe", [](const std::string& p) { fs::remove(p), mkfifo(p.c_str(), 0600); }, true},
      {"readable by others", [](const std::string& p) { fs::permissions(p, fs::perms(0644)); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = Home("key" + std::to_string(n++));
    const std::string registry = home["QUILLET_REGISTRY_DIR"];
    {
      // The program's settings in its home, the password protected with the home's key.
      const auto saved = platform::EnvironmentValue("QUILLET_REGISTRY_DIR");
      platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", registry);
      platform::RegIniFile settings(platform::RegRoot::CurrentUser,
                                    "\\Software\\" + fs::path(program).filename().string());
      settings.WriteString("login", "username", "alice");
      settings.WriteString("login", "server", "127.0.0.1:9");
      settings.WriteBool("login", "autologin", true);
      settings.WriteString("login", "password", base::WrapStoredValue("secret"));
      platform::SetEnvironmentValue("QUILLET_REGISTRY_DIR", saved);
    }
    c.damage(registry + "/user.key");
    ProgramRun run(program, {}, home);
    ASSERT_TRUE(run.WaitShown(std::chrono::seconds(60))) << "the program did not start";
    const auto lost = [&] { return LogLinesWith(home["XDG_DATA_HOME"], "the stored password cannot be read"); };
    struct stat st{};
    if (c.lost) {
      ASSERT_TRUE(testsupport::waitUntil([&] { return !lost().empty(); }, std::chrono::seconds(30)));
      ASSERT_EQ(SetAside(registry, "user.key").size(), 1u);
      EXPECT_NE(lost()[0].find("user.key.damaged-"), std::string::npos) << lost()[0];
      ASSERT_EQ(lstat((registry + "/user.key").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 32);
    } else {
      // Read, and closed to others, once the login dialog has read the password.
      EXPECT_TRUE(testsupport::waitUntil(
          [&] { return stat((registry + "/user.key").c_str(), &st) == 0 && (st.st_mode & 077) == 0; },
          std::chrono::seconds(30)));
      EXPECT_TRUE(SetAside(registry, "user.key").empty());
    }
    EXPECT_EQ(run.Terminate(std::chrono::seconds(60)), 0);
    EXPECT_EQ(lost().empty(), !c.lost);
  }
}

// Another account can create objects in /dev/shm and the temporary folder, not in a private folder of the user: what
// it planted there (an object under the name the instance block once had, a folder under the temporary folder's
// name) does not switch the single-instance guard off. A second start hands over and ends with 13.
TEST_F(ProgramProcessTest, AnotherUsersPlantedObjectsLeaveTheInstanceGuardOn) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const uid_t nobody = 65534;
  const std::string tmp = env.makeDir("tmp");
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  // Nobody's: /dev/shm/QelFirst_<NAME>_<uid>_<dev>_<ino> of the runtime folder, open to all, and the temporary
  // folder's quillet-<uid>.
  std::string name = fs::path(program).filename().string();
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct stat runtime{};
  ASSERT_EQ(stat(base["XDG_RUNTIME_DIR"].c_str(), &runtime), 0);
  char id[64];
  std::snprintf(id, sizeof id, "_%llx_%llx", static_cast<unsigned long long>(runtime.st_dev),
                static_cast<unsigned long long>(runtime.st_ino));
  const std::string object = "/QelFirst_" + name + "_" + std::to_string(geteuid()) + id;
  const std::string folder = tmp + "/quillet-" + std::to_string(geteuid());
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(1);
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, 2080) != 0) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The test's own folders are closed to nobody: the folder is made here and given to nobody.
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
  struct Cleanup {
    std::string object;
    ~Cleanup() { shm_unlink(object.c_str()); }
  } cleanup{object};

  // With the private runtime folder, and without one (the temporary folder's name is taken: the home's).
  for (bool withRuntime : {true, false}) {
    SCOPED_TRACE(withRuntime ? "XDG_RUNTIME_DIR" : "no XDG_RUNTIME_DIR");
    auto first = Home(withRuntime ? "first" : "first-home");
    first["TMPDIR"] = tmp;
    if (!withRuntime) first["XDG_RUNTIME_DIR"] = "";
    ProgramRun running(program, {}, first);
    ASSERT_TRUE(running.WaitShown(std::chrono::seconds(60)));
    // The second start shares the first one's folders (the same user's session).
    ProgramRun second(program, {"/nopopup"}, first);
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(60)), 13);
    EXPECT_EQ(running.Terminate(std::chrono::seconds(60)), 0);
  }
}

}  // namespace
