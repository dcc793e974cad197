// Named shared memory between processes of one user, and stale blocks left by killed processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Random.h"
#include "platform/SharedMemory.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::SharedMemory;
using platform::SharedMemoryError;

constexpr size_t kSize = 2080;

struct Block {
  uint32_t size;
  uint32_t ownerPid;
  uint32_t starts;
  char text[64];
};

// A unique block name per test, removed at the end.
class SharedMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(SharedMemory::BlockFilePath(name).c_str()); }
  testsupport::TestEnvironment env;
  std::string name = "QuilletTest_" + platform::NewGuidHex();
};

// A child process that opens the block, fills it, reports through `ready` and waits until `release` closes.
struct Child {
  pid_t pid = -1;
  int ready = -1;    // parent reads one byte: '1' first, '0' not first, 'E' error
  int release = -1;  // parent closes to let the child end
};

// The parent's ends of every child's pipes: a later child must not keep an earlier child's pipes open.
std::vector<int>& ParentEnds() {
  static std::vector<int> ends;
  return ends;
}

Child StartChild(const std::string& name, const char* text) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    for (int fd : ParentEnds()) close(fd);
    char status = 'E';
    try {
      SharedMemory shm(name, kSize, [](void* data, size_t size) {
        auto* b = static_cast<Block*>(data);
        b->size = static_cast<uint32_t>(size);
        b->ownerPid = static_cast<uint32_t>(getpid());
      });
      auto* b = static_cast<Block*>(shm.Data());
      std::atomic_ref<uint32_t>(b->starts).fetch_add(1);
      if (shm.IsFirst()) std::strncpy(b->text, text, sizeof b->text - 1);
      status = shm.IsFirst() ? '1' : '0';
      (void)!write(up[1], &status, 1);
      char c;
      (void)!read(down[0], &c, 1);
      _exit(0);
    } catch (...) {
      (void)!write(up[1], &status, 1);
      _exit(2);
    }
  }
  close(up[1]);
  close(down[0]);
  ParentEnds().push_back(up[0]);
  ParentEnds().push_back(down[1]);
  return Child{pid, up[0], down[1]};
}

char WaitReady(const Child& child) {
  char c = 'X';
  if (read(child.ready, &c, 1) != 1) c = 'X';
  return c;
}

int Finish(Child& child) {
  std::erase(ParentEnds(), child.release);
  std::erase(ParentEnds(), child.ready);
  close(child.release);
  close(child.ready);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

TEST_F(SharedMemoryTest, ASecondProcessSeesTheBlockOfTheFirst) {
  Child owner = StartChild(name, "written by the owner");
  ASSERT_EQ(WaitReady(owner), '1');
  EXPECT_TRUE(SharedMemory::InUse(name));
  {
    SharedMemory shm(name, kSize, [](void*, size_t) { ADD_FAILURE() << "a live block was initialised again"; });
    EXPECT_FALSE(shm.IsFirst());
    auto* b = static_cast<Block*>(shm.Data());
    EXPECT_EQ(b->size, kSize);
    EXPECT_EQ(b->ownerPid, static_cast<uint32_t>(owner.pid));
    EXPECT_EQ(b->starts, 1u);
    EXPECT_STREQ(b->text, "written by the owner");
  }
  EXPECT_TRUE(WIFEXITED(Finish(owner)));
  EXPECT_FALSE(SharedMemory::InUse(name));
}

TEST_F(SharedMemoryTest, ABlockLeftByAKilledProcessIsStale) {
  Child owner = StartChild(name, "left behind");
  ASSERT_EQ(WaitReady(owner), '1');
  ASSERT_EQ(kill(owner.pid, SIGKILL), 0);
  int status = Finish(owner);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(SharedMemory::InUse(name));

  bool initialised = false;
  SharedMemory shm(name, kSize, [&](void* data, size_t) {
    initialised = true;
    EXPECT_EQ(static_cast<Block*>(data)->ownerPid, 0u);  // zeroed before initialising
    static_cast<Block*>(data)->ownerPid = static_cast<uint32_t>(getpid());
  });
  EXPECT_TRUE(shm.IsFirst());
  EXPECT_TRUE(initialised);
  auto* b = static_cast<Block*>(shm.Data());
  EXPECT_EQ(b->ownerPid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(b->starts, 0u);
  EXPECT_STREQ(b->text, "");
  EXPECT_TRUE(SharedMemory::InUse(name));
}

TEST_F(SharedMemoryTest, OfProcessesStartingTogetherExactlyOneIsFirst) {
  std::vector<Child> children;
  for (int i = 0; i < 5; ++i) children.push_back(StartChild(name, "racer"));
  int firsts = 0;
  for (auto& child : children) {
    char c = WaitReady(child);
    EXPECT_TRUE(c == '1' || c == '0') << c;
    firsts += c == '1';
  }
  EXPECT_EQ(firsts, 1);
  {
    SharedMemory shm(name, kSize);
    EXPECT_EQ(static_cast<Block*>(shm.Data())->starts, 5u);
  }
  for (auto& child : children) EXPECT_TRUE(WIFEXITED(Finish(child)));
}

TEST_F(SharedMemoryTest, BlockAndLockFileArePrivate) {
  SharedMemory shm(name, kSize);
  const std::string block = SharedMemory::BlockFilePath(name);
  EXPECT_EQ(block, env.root() + "/run/" + name + ".shm");
  struct stat st{};
  ASSERT_EQ(lstat(block.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kSize));
  ASSERT_EQ(stat(SharedMemory::LockFilePath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(SharedMemory::LockFilePath(name), env.root() + "/run/" + name + ".lock");
}

// Another account can create files in /tmp and /dev/shm, never in a private folder of this user: a runtime folder
// that is not the user's own alone is passed over, and a block or lock file there that is not the user's alone is
// refused, never mapped.
TEST_F(SharedMemoryTest, OnlyAPrivateFolderOfTheUserHoldsTheBlockAndForeignFilesAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  const uid_t other = 65534;  // nobody
  env.setEnv("TMPDIR", env.makeDir("tmp"));
  const std::string tmpFolder = env.root() + "/tmp/quillet-" + std::to_string(geteuid());
  // A runtime folder others may enter is passed over for the private one in the temporary folder.
  const std::string open = env.makeDir("open-run");
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  env.setEnv("XDG_RUNTIME_DIR", open);
  EXPECT_EQ(SharedMemory::BlockFilePath(name), tmpFolder + "/" + name + ".shm");
  // Another user took that name first, and owns the runtime folder: the user's own folder in the home.
  const std::string planted = env.makeDir("planted");
  ASSERT_EQ(chown(planted.c_str(), other, other), 0);
  env.setEnv("XDG_RUNTIME_DIR", planted);
  ASSERT_EQ(chown(tmpFolder.c_str(), other, other), 0);
  env.setEnv("XDG_CACHE_HOME", env.root() + "/cache");
  EXPECT_EQ(SharedMemory::BlockFilePath(name), env.root() + "/cache/quillet/run/" + name + ".shm");

  // In the private folder, a block file made by another user (only root could) is refused.
  env.setEnv("XDG_RUNTIME_DIR", env.root() + "/run");
  const std::string block = SharedMemory::BlockFilePath(name);
  const int fd = ::open(block.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, other, other), 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  close(fd);
  EXPECT_THROW(SharedMemory(name, kSize), SharedMemoryError);
  unlink(block.c_str());
  ASSERT_EQ(symlink("/dev/zero", block.c_str()), 0);
  EXPECT_THROW(SharedMemory(name, kSize), SharedMemoryError);
  unlink(block.c_str());
}

// Processes whose runtime folders differ lock apart, so they must map apart too: a start that found its lock free
// wiped the block a running process used in another folder. The last to close a block removes it.
TEST_F(SharedMemoryTest, BlocksOfOtherRuntimeFoldersAreApartAndTheLastCloseRemovesIt) {
  const auto fill = [](const char* text) {
    return [text](void* data, size_t) { std::strcpy(static_cast<Block*>(data)->text, text); };
  };
  auto here = std::make_unique<SharedMemory>(name, kSize, fill("here"));
  const std::string hereObject = SharedMemory::BlockFilePath(name);
  std::string thereObject;
  {
    const std::string otherRun = env.makeDir("other-run");
    chmod(otherRun.c_str(), 0700);
    env.setEnv("XDG_RUNTIME_DIR", otherRun);
    SharedMemory there(name, kSize, fill("there"));
    EXPECT_TRUE(there.IsFirst());
    EXPECT_STREQ(static_cast<Block*>(here->Data())->text, "here");
    EXPECT_STREQ(static_cast<Block*>(there.Data())->text, "there");
    thereObject = SharedMemory::BlockFilePath(name);
    EXPECT_NE(thereObject, hereObject);
  }
  EXPECT_NE(access(thereObject.c_str(), F_OK), 0) << "left behind by its only holder";
  env.setEnv("XDG_RUNTIME_DIR", env.root() + "/run");
  auto again = std::make_unique<SharedMemory>(name, kSize);
  EXPECT_FALSE(again->IsFirst());
  EXPECT_STREQ(static_cast<Block*>(again->Data())->text, "here");
  here.reset();
  EXPECT_EQ(access(hereObject.c_str(), F_OK), 0) << "removed while another process held it";
  again.reset();
  EXPECT_NE(access(hereObject.c_str(), F_OK), 0) << "left behind by its last holder";
}

TEST_F(SharedMemoryTest, BadNamesAndSizesAreRefused) {
  for (const std::string& bad : std::vector<std::string>{"", "../x", "a/b", ".hidden", "with space", std::string(201, 'a')})
    EXPECT_THROW(SharedMemory(bad, kSize), SharedMemoryError) << bad;
  EXPECT_THROW(SharedMemory(name, 0), SharedMemoryError);
  SharedMemory shm(name, 64);
  EXPECT_THROW(SharedMemory(name, 4096), SharedMemoryError);  // bigger than the live block
  SharedMemory smaller(name, 32);
  EXPECT_FALSE(smaller.IsFirst());
}

}  // namespace
