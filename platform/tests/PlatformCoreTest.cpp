// Folders, process facts, the tick, random ids, local addresses and opening documents.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/Shell.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace {

using platform::SpecialFolder;

// Without a home, files go to a folder only this user can enter, never to a shared one.
TEST(Folders, FallbackForAProcessWithoutAHomeIsPrivate) {
  testsupport::TestEnvironment env;
  auto modeOf = [](const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
  };
  const std::string runtime = env.makeDir("run");
  chmod(runtime.c_str(), 0700);
  env.setEnv("XDG_RUNTIME_DIR", runtime);
  env.setEnv("TMPDIR", env.makeDir("tmp"));
  EXPECT_EQ(platform::PrivateFallbackFolder(), runtime);

  // A runtime folder open to others is not used: a 0700 folder of our own in the temporary folder is made.
  chmod(runtime.c_str(), 0755);
  const std::string own = env.root() + "/tmp/quillet-" + std::to_string(getuid());
  EXPECT_EQ(platform::PrivateFallbackFolder(), own);
  EXPECT_EQ(modeOf(own), 0700u);

  // That name taken by a folder open to others (or a link): a fresh private folder instead.
  chmod(own.c_str(), 0777);
  std::string fresh = platform::PrivateFallbackFolder();
  EXPECT_EQ(fresh.rfind(own + "-", 0), 0u) << fresh;
  EXPECT_EQ(modeOf(fresh), 0700u);
  rmdir(own.c_str());
  ASSERT_EQ(symlink(runtime.c_str(), own.c_str()), 0);
  fresh = platform::PrivateFallbackFolder();
  EXPECT_EQ(fresh.rfind(own + "-", 0), 0u) << fresh;
  EXPECT_EQ(platform::HomeFolderNote(), "");  // HOME is set here
}

// A process without a home (no HOME, a user unknown to the password database) whose usual private folder is taken
// keeps to one fallback folder, however often it asks: settings and logs stay together.
TEST(Folders, HomeWithoutAHomeIsChosenOncePerProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become a user without a password entry";
  const uid_t nobodyKnown = 54321;
  ASSERT_EQ(getpwuid(nobodyKnown), nullptr);
  char shared[] = "/tmp/quillet-nohome-XXXXXX";  // a temporary folder the other user can reach
  ASSERT_NE(mkdtemp(shared), nullptr);
  const std::string tmp = shared;
  chmod(tmp.c_str(), 01777);
  const std::string taken = tmp + "/quillet-" + std::to_string(nobodyKnown);
  ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);  // someone else's
  chmod(taken.c_str(), 0777);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("HOME");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
    setenv("TMPDIR", tmp.c_str(), 1);
    char verdict = 'x';
    if (setgid(nobodyKnown) == 0 && setuid(nobodyKnown) == 0) {
      std::string first = platform::HomeFolder(), second = platform::HomeFolder();
      std::string config = platform::GetSpecialFolder(SpecialFolder::AppData);
      bool fresh = first.rfind(taken + "-", 0) == 0;
      verdict = !fresh ? 'f' : second != first ? 's' : config != first + "/.config" ? 'c' : 'y';
    }
    ssize_t w = write(result[1], &verdict, 1);
    _exit(w == 1 ? 0 : 1);
  }
  close(result[1]);
  char verdict = 0;
  ASSERT_EQ(read(result[0], &verdict, 1), 1);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // f: not a fresh private folder; s: a second one on the second call; c: the settings elsewhere; x: no such user
  EXPECT_EQ(verdict, 'y');
  std::filesystem::remove_all(tmp);
}

TEST(Folders, FollowXdgUnderATemporaryHome) {
  testsupport::TestEnvironment env;
  const std::string home = env.root() + "/home";
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::AppData), home + "/.config");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::CommonAppData), home + "/.local/share");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::PersonalDocuments), home + "/Documents");

  // Unset or relative XDG values fall back to the defaults under HOME.
  env.setEnv("XDG_CONFIG_HOME", "");
  env.setEnv("XDG_DATA_HOME", "relative/data");
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::AppData), home + "/.config");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::CommonAppData), home + "/.local/share");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::PersonalDocuments), home + "/Documents");

  env.setEnv("TMPDIR", env.root() + "/tmp/");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::Temp), env.root() + "/tmp");
  env.setEnv("TMPDIR", "");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::Temp), "/tmp");
  EXPECT_EQ(platform::GetSpecialFolder(SpecialFolder::Program), platform::ProgramFolder());
}

TEST(Folders, RelativePathsAndForceFolders) {
  EXPECT_EQ(platform::NormalizeRelativePath("skins\\default.skn"), "skins/default.skn");
  EXPECT_EQ(platform::NormalizeRelativePath("C:\\x\\y"), "C:\\x\\y");
  testsupport::TestEnvironment env;
  std::string deep = env.root() + "/a/b/c";
  EXPECT_TRUE(platform::ForceFolders(deep));
  struct stat st{};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::ForceFolders(deep));  // again: already there
  std::string file = env.writeFile("plain", "x");
  EXPECT_FALSE(platform::ForceFolders(file + "/below"));
}

TEST(Process, CommandLineTextQuotesBlanksAndParamStrSplitsIt) {
  std::vector<std::string> args = {"/opt/q/Quillet", "/nopopup", "call me", "", "x\ty"};
  std::string text = platform::JoinCommandLine(args);
  EXPECT_EQ(text, "/opt/q/Quillet /nopopup \"call me\" \"\" \"x\ty\"");
  EXPECT_EQ(platform::SplitCommandLine(text), args);

  struct Case {
    const char* text;
    std::vector<std::string> params;
  } cases[] = {
      {"  a   b ", {"a", "b"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.text), c.params) << c.text;
}

TEST(Process, OwnFacts) {
  EXPECT_EQ(platform::ParamStr(0), platform::ProgramPath());
  EXPECT_EQ(platform::CommandLineText().rfind(platform::ProgramPath(), 0), 0u);
  EXPECT_GE(platform::ParamCount(), 0);
  EXPECT_EQ(platform::ParamStr(platform::ParamCount() + 1), "");
  EXPECT_EQ(platform::ProcessId(), static_cast<unsigned>(getpid()));
  EXPECT_NE(platform::CurrentThreadId(), 0u);
  EXPECT_FALSE(platform::HostName().empty());
}

TEST(Clock, TickDifferencesAcrossTheWrap) {
  EXPECT_EQ(platform::TickDiff(5u, 0xFFFFFFF0u), 21u);
  EXPECT_EQ(platform::TickDiff(1000u, 400u), 600u);
  EXPECT_TRUE(platform::TickReached(3u, 0xFFFFFFFEu));
  EXPECT_FALSE(platform::TickReached(0xFFFFFFFEu, 3u));
  uint32_t a = platform::GetTickCount();
  platform::Sleep(20);
  uint32_t b = platform::GetTickCount();
  EXPECT_GE(platform::TickDiff(b, a), 20u);
  EXPECT_LT(platform::TickDiff(b, a), 5000u);
}

// Looks that take the beat from different moments meet on the same ticks, never before their least wait.
TEST(Clock, TheBeatIsTheFirstMultipleAtLeastTheWaitAway) {
  const uint32_t beat = platform::kBeatMs;
  const struct {
    uint32_t now, least, wait;
  } cases[] = {{0, 0, 0},
               {1, 0, beat - 1},
               {beat * 7, 5001, beat},
               {beat * 7 + 100, 5001, beat - 100},
               {beat * 7 + 300, 5001, 2 * beat - 300},
               {beat * 7 - 1, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::MsToBeat(c.now, c.least), c.wait) << c.now << " + " << c.least;
    EXPECT_EQ((c.now + c.wait) % beat, 0u);
  }
  // Across the tick's wrap only the bounds hold.
  const uint32_t w = platform::MsToBeat(0xFFFFFFF0u, 100);
  EXPECT_GE(w, 100u);
  EXPECT_LT(w, 100u + beat);
  // Every five seconds from two moments 1.7 s apart: after one look each, both look on the same ticks.
  uint32_t a = 1000000, b = a + 1700;
  a += platform::MsToBeat(a, 5001);
  b += platform::MsToBeat(b, 5001);
  EXPECT_EQ(a % beat, 0u);
  EXPECT_EQ(b % beat, 0u);
  EXPECT_EQ(platform::MsToBeat(a, 5001), beat) << "a beat's look comes again one beat on";
}

TEST(Random, GuidsAreHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string hex = platform::NewGuidHex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(platform::GuidToHex({0x00, 0x01, 0xAB, 0xFF}), "0001ABFF000000000000000000000000");
}

TEST(Network, LocalAddressesLeaveLoopbackOutAndObeyTheOverride) {
  for (const std::string& a : platform::LocalIPv4Addresses()) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
  testsupport::TestEnvironment env;
  env.setEnv("QUILLET_LOCAL_IPV4", "127.0.0.1,10.0.0.7");
  EXPECT_EQ(platform::LocalIPv4Addresses(), (std::vector<std::string>{"127.0.0.1", "10.0.0.7"}));
  EXPECT_EQ(platform::PrimaryLocalIPv4(), "127.0.0.1");
}

// The address traffic leaves from is the route's: toward loopback it is loopback, toward an address of this machine
// that address, whatever the first interface or the test override says.
TEST(Network, TheAddressTowardADestinationIsTheRoutes) {
  for (const std::string& own : platform::LocalIPv4Addresses()) EXPECT_EQ(platform::LocalIPv4Toward(own, 5060), own);
  testsupport::TestEnvironment env;
  env.setEnv("QUILLET_LOCAL_IPV4", "10.0.0.7");
  EXPECT_EQ(platform::LocalIPv4Toward("127.0.0.1", 5070), "127.0.0.1");
  EXPECT_EQ(platform::LocalIPv4Toward("127.0.0.1", 0), "127.0.0.1");
  for (const char* notAnAddress : {"", "pbx.example.test", "1.2.3", "127.0.0.1:5060", "::1"})
    EXPECT_EQ(platform::LocalIPv4Toward(notAnAddress, 5060), "") << notAnAddress;
  for (const char* loopback : {"127.0.0.1", "127.0.1.1", "127.255.0.9"}) EXPECT_TRUE(platform::IsLoopbackIPv4(loopback));
  for (const char* other : {"128.0.0.1", "10.127.0.1", "localhost", ""}) EXPECT_FALSE(platform::IsLoopbackIPv4(other));
}

// The target reaches xdg-open as one argument, never through a shell.
TEST(Shell, OpenDocumentPassesTheTargetAsOneArgument) {
  testsupport::TestEnvironment env;
  std::string out = env.root() + "/args.txt";
  std::string bin = env.makeDir("bin");
  env.writeFile("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out + ".tmp\"\nmv \"" + out +
                                    ".tmp\" \"" + out + "\"\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  env.setEnv("PATH", bin + ":/usr/bin:/bin");
  std::string target = "https://example.invalid/a b;touch " + env.root() + "/pwned";
  ASSERT_TRUE(platform::OpenDocument(target));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::ReadFile(out).empty(); }));
  EXPECT_EQ(testsupport::ReadFile(out), "1|" + target + "|");
  struct stat st{};
  EXPECT_NE(stat((env.root() + "/pwned").c_str(), &st), 0);
  EXPECT_FALSE(platform::OpenDocument(""));
}

}  // namespace
