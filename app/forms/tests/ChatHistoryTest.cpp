// A history file is replaced whole or not at all: a writer killed at any moment of a save leaves the old history
// or the new one, never a part of either. The end of a long history the view reads is whole paragraphs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/messaging/ChatHistory.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A large history: `count` messages from `first` on, one paragraph each.
std::string History(int first, int count) {
  std::string text = "<html><head><style>p { white-space: pre-wrap; }</style></head><body>";
  for (int i = first; i < first + count; ++i)
    text += "\n<p><span style=\"color:#000000\">    " + std::to_string(i) + " the quick brown fox</span></p>";
  return text + "</body></html>";
}

// The file's bytes, and a file made to hold `bytes`, each in one system call: five megabytes fifty times over.
std::string Slurp(const std::string& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Saves `bytes` to `path` in a child process; once the child is about to write, waits `killAfter` (when given) and
// kills it. Returns how long the child ran from then on.
Clock::duration SaveInChild(const std::string& path, const std::string& bytes,
                            std::optional<std::chrono::microseconds> killAfter) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const char go = 'g';
    if (write(ready[1], &go, 1) != 1) _exit(2);
    try {
      app::WriteChatHistoryFile(path, bytes);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  close(ready[1]);
  char go = 0;
  EXPECT_EQ(read(ready[0], &go, 1), 1);  // the child is running
  close(ready[0]);
  const auto start = Clock::now();
  // The kill's moment, chosen at random within the save; nothing is waited for here.
  if (killAfter) std::this_thread::sleep_for(*killAfter);
  if (killAfter) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killAfter) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return Clock::now() - start;
}

// A folder for the history: in memory where the system has a memory file system, so that fifty saves do not wait
// on a busy disk's syncs. What is checked here, the replacement in one step, works the same there.
std::string HistoryFolder() {
  std::string pattern = "/dev/shm/quillet-chats-XXXXXX";
  if (fs::is_directory("/dev/shm") && mkdtemp(pattern.data()) != nullptr) return pattern;
  const std::string folder = testsupport::TestTempPath("chats");
  fs::create_directories(folder);
  return folder;
}

TEST(ChatHistoryTest, AWriterKilledAnywhereInASaveLeavesTheOldHistoryOrTheNewOneWhole) {
  const std::string folder = HistoryFolder();
  struct Remove {
    std::string folder;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remove{folder};
  const std::string path = folder + "/bob.html";
  // About 5 MB, 60,000 messages; the new history is the old one with another stretch after it.
  const std::string before = History(0, 60000);
  const std::string after = before + History(60000, 2000);
  auto reset = [&] { Put(path, before); };

  // How long a save takes from the child's start, on this machine now.
  Clock::duration longest{};
  for (int i = 0; i < 3; ++i) {
    reset();
    longest = std::max(longest, SaveInChild(path, after, std::nullopt));
    ASSERT_TRUE(Slurp(path) == after);
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(longest) * 6 / 5;

  std::mt19937 random(28);
  int old = 0, fresh = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    reset();
    SaveInChild(path, after, std::chrono::microseconds(random() % (span.count() + 1)));
    const std::string now = Slurp(path);
    ASSERT_TRUE(now == before || now == after) << now.size() << " bytes, neither history";
    (now == before ? old : fresh)++;
  }
  std::printf("a save took up to %lld us; killed saves left the old history %d times, the new one %d times\n",
              static_cast<long long>(span.count()), old, fresh);

  // Saved again unchanged, the history keeps its size.
  for (int i = 0; i < 3; ++i) app::WriteChatHistoryFile(path, after);
  EXPECT_EQ(fs::file_size(path), after.size());
}

// The end of a history the view reads: whole paragraphs after their part's head, whatever the budget cuts.
TEST(ChatHistoryTest, TheShownEndIsWholeParagraphsAfterTheirPartsHead) {
  const std::string head = "<html><head></head><body style=\"x\">";
  const std::string a = head + "\n<p>a1</p>\n<p style=\"y\">a2</p>\n<pre>a3</pre>\n<p>a4</p></body></html>";
  const std::string b = head + "\n<p>b1</p>\n<p>b2</p></body></html>";
  const std::string huge = head + "\n<p>" + std::string(500, 'h') + "</p></body></html>";
  struct Case {
    const char* what;
    std::string saved;
    size_t budget;
    std::string shown;
  };
  const Case cases[] = {
      {"small enough: whole", a + b, (a + b).size(), a + b},
      {"cut inside a paragraph: from the next one", a + b, b.size() + 30, head + "\n<p>a4</p></body></html>" + b},
      {"a line that is no paragraph is not a start", a, 38, head + "\n<p>a4</p></body></html>"},
      {"cut between parts: the next part", a + b, b.size() + 8, b},
      {"cut inside the last part's head: that part", a + b, b.size() - 5, b},
      {"no paragraph starts in the bytes: the part whole", a + huge, 100, huge},
      {"no parts to tell: whole", std::string(300, 'z'), 10, std::string(300, 'z')},
      {"no end of the body: whole", head + "\n<p>cut", 4, head + "\n<p>cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ChatHistoryTail(c.saved, c.budget), c.shown) << c.what;
}

// Stretches read one before another from the end, as the view reads older messages, meet without a gap or an
// overlap, each whole paragraphs after its part's head.
TEST(ChatHistoryTest, StretchesReadBackwardsMeetAndEachIsWholeParagraphs) {
  const std::string head = "<html><head></head><body style=\"x\">";
  const std::string a = head + "\n<p>a1</p>\n<p style=\"y\">a2</p>\n<pre>a3</pre>\n<p>a4</p></body></html>";
  const std::string b = head + "\n<p>b1</p>\n<p>b2</p></body></html>";
  const std::string saved = a + b + a;
  for (size_t budget : {1, 12, 30, 70, 1000}) {
    SCOPED_TRACE(budget);
    std::string joined;
    for (size_t end = saved.size(); end > 0;) {
      const app::TChatHistoryPiece piece = app::ChatHistoryBefore(saved, end, budget);
      ASSERT_LT(piece.Begin, end);
      const std::string bytes = saved.substr(piece.Begin, end - piece.Begin);
      const bool starts = bytes.rfind("<html", 0) == 0 || bytes.rfind("\n<p>", 0) == 0 || bytes.rfind("\n<p ", 0) == 0;
      EXPECT_TRUE(starts) << bytes;
      EXPECT_TRUE(piece.Html == bytes || piece.Html == head + bytes) << piece.Html;
      joined = bytes + joined;
      end = piece.Begin;
    }
    EXPECT_EQ(joined, saved);
  }
}

// Adding to a history keeps what the file held byte for byte, makes a missing file private to the user, and follows
// no link put in the file's place.
TEST(ChatHistoryTest, AddingKeepsTheFilesBytesAndMakesAPrivateFile) {
  const std::string folder = testsupport::TestTempPath("chats");
  fs::create_directories(folder);
  const std::string path = folder + "/bob.html";
  app::AppendChatHistoryFile(path, "<html>one</html>");
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  app::AppendChatHistoryFile(path, std::string(100000, 'x'));
  app::AppendChatHistoryFile(path, "<html>three</html>");
  EXPECT_EQ(Slurp(path), "<html>one</html>" + std::string(100000, 'x') + "<html>three</html>");

  const std::string elsewhere = folder + "/elsewhere";
  Put(elsewhere, "kept");
  fs::create_symlink(elsewhere, folder + "/link.html");
  EXPECT_THROW(app::AppendChatHistoryFile(folder + "/link.html", "x"), std::exception);
  EXPECT_EQ(Slurp(elsewhere), "kept");
  EXPECT_THROW(app::AppendChatHistoryFile(folder + "/no/such/folder/a.html", "x"), std::exception);
}

}  // namespace
