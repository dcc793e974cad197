// Provider installation: the provider list walk, the copy into the provider folder and the bridge's default
// installer.
#include "tspbridge/TspiSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tspbridge/VkrRnqMonitor.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "platform/tapi/ProviderList.h"
#include "testsupport/FreePort.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace framework::tspbridge {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::waitUntil;

// Checks provider installation against real folders, then the list parser against hand-made bytes.
// The fixture builds a program folder to copy from and a provider folder, and points the tapi
// layer at the latter; that pointer is shared by the process, so it is reset after each test.
// Installing copies the files and adds the provider to the list, which the tests read back through
// lineGetProviderList. The last test joins both halves: with the provider listed, a monitor opens
// its request port and answers a datagram.
const fs::path kDouble = fs::path(QUILLET_BIN_DIR) / "ProviderDouble.tsp";
// A library that can be copied like the other one but is refused as a provider.
const fs::path kDoubleNoLine = fs::path(QUILLET_BIN_DIR) / "ProviderDoubleNoLine.tsp";

class ProviderSetup : public ::testing::Test {
 protected:
  void SetUp() override { freshFolders(""); }
  // A new program folder as shipped (the provider and its library) and an empty provider folder.
  void freshFolders(const std::string& suffix) {
    // The suffix gives each case of a table its own pair of folders, so files from one case cannot
    // hide a failure in the next.
    source_ = env_.makeDir("program" + suffix);
    system_ = env_.makeDir("providers" + suffix);
    ::chmod(system_.c_str(), 0700);
    tapi::SetSystemFolder(system_);
    // Stored with a lower-case extension while the tests ask for "JTQ_TSP.TSP", so the installer
    // has to match file names without regard to case.
    fs::copy_file(kDouble, fs::path(source_) / "JTQ_TSP.tsp");
    env_.writeFile("program" + suffix + "/JTQ_TSP.so", "library v2");
  }
  void TearDown() override {
    // Both settings belong to the process, not to the fixture; left alone, they would reach the
    // next test.
    tapi::SetSystemFolder({});
    tapi::SetProviderListTooSmallIsError(false);
  }
  tapi::TDword listed() {
    std::vector<uint8_t> buffer(65536);
    auto* list = reinterpret_cast<tapi::LINEPROVIDERLIST*>(buffer.data());
    // The service learns the buffer's size from this field, so it must be set before the call.
    // 65536 bytes hold the longest list made here in one go.
    list->dwTotalSize = static_cast<tapi::TDword>(buffer.size());
    EXPECT_EQ(tapi::lineGetProviderList(tapi::TAPI_VERSION_INSTALLER, list), 0);
    return list->dwNumProviders;
  }
  static mode_t mode(const std::string& path) {
    struct stat st{};
    // A missing file gives 0, which fails a comparison with 0644 instead of passing unnoticed.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  testsupport::TestEnvironment env_;
  std::string source_, system_;
};

TEST_F(ProviderSetup, InstallsOnceCopyingBothFilesOverOlderOnes) {
  // An older library under another case is replaced, not joined by a second file.
  env_.writeFile("providers/jtq_tsp.SO", "library v1");
  tapi::TDword id = 0;
  // Not listed yet, so the match found below must come from the installation.
  EXPECT_FALSE(FindTelephonyProvider("JTQ_TSP.TSP", id));
  ASSERT_TRUE(InstallTelephonyProvider("JTQ_TSP.TSP", 0, source_));
  ASSERT_TRUE(FindTelephonyProvider("jtq_tsp.tsp", id));
  EXPECT_EQ(id, 1u);
  // The old file's spelling is kept and only its content changes from v1 to v2.
  EXPECT_EQ(ReadFile(system_ + "/jtq_tsp.SO"), "library v2");
  EXPECT_EQ(ReadFile(system_ + "/JTQ_TSP.tsp"), ReadFile(kDouble.string()));
  EXPECT_EQ(mode(system_ + "/JTQ_TSP.tsp"), 0644u);
  EXPECT_EQ(mode(system_ + "/jtq_tsp.SO"), 0644u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(system_)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left behind

  // Listed already: nothing is copied or added again, even when the program folder has changed.
  env_.writeFile("program/JTQ_TSP.so", "library v3");
  // Success here means "installed", not "copied just now": the listing alone decides it.
  EXPECT_TRUE(InstallTelephonyProvider("JTQ_TSP.TSP", 0, source_));
  EXPECT_EQ(ReadFile(system_ + "/jtq_tsp.SO"), "library v2");
  EXPECT_EQ(listed(), 1u);
}

TEST_F(ProviderSetup, CreatesAMissingProviderFolderClosedToOthers) {
  const std::string folder = env_.root() + "/data/new-providers";
  tapi::SetSystemFolder(folder);
  ASSERT_TRUE(InstallTelephonyProvider("JTQ_TSP.TSP", 0, source_));
  // The owner may write; others may only read and enter. A folder that others can write to is
  // refused, as a case further down shows.
  EXPECT_EQ(mode(folder), 0755u);
  EXPECT_EQ(listed(), 1u);
}

TEST_F(ProviderSetup, TheProviderFileAloneIsACompleteProvider) {
  // As built, the program folder holds only the provider library: nothing else is needed or copied.
  fs::remove(fs::path(source_) / "JTQ_TSP.so");
  ASSERT_TRUE(InstallTelephonyProvider("JTQ_TSP.TSP", 0, source_));
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(ReadFile(system_ + "/JTQ_TSP.tsp"), ReadFile(kDouble.string()));
  EXPECT_FALSE(fs::exists(fs::path(system_) / "JTQ_TSP.so"));
}

TEST_F(ProviderSetup, RefusesWhatCannotBeInstalled) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string name = "JTQ_TSP.TSP";
    bool copiesNothing = true;  // nothing lands in the provider folder (a folder open to others is found first)
  } cases[] = {
      {"provider missing", [&] { fs::remove(fs::path(source_) / "JTQ_TSP.tsp"); }},
      {"not a provider",
       [&] { fs::copy_file(kDoubleNoLine, fs::path(source_) / "JTQ_TSP.tsp", fs::copy_options::overwrite_existing); },
       "JTQ_TSP.TSP", false},
      {"folder open to others", [&] { ::chmod(system_.c_str(), 0777); }},
      {"name with a folder", [] {}, "../JTQ_TSP.TSP"},
      {"name with a folder", [] {}, "sub\\JTQ_TSP.TSP"},
      {"empty name", [] {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered by position, "-0" to "-5", because two cases share the same description.
    freshFolders("-" + std::to_string(&c - cases));
    // Runs after the new folders exist: the lambdas read source_ and system_ when called, so they
    // change this case's folders.
    c.prepare();
    EXPECT_FALSE(InstallTelephonyProvider(c.name, 0, source_));
    EXPECT_EQ(listed(), 0u);
    // is_empty throws on a missing path, hence the exists test before it. The library that is no
    // provider may leave its copy behind, so that case relies on the list check alone.
    if (c.copiesNothing) EXPECT_TRUE(!fs::exists(system_) || fs::is_empty(system_));
  }
}

TEST_F(ProviderSetup, FindsAProviderInAListLargerThanTheFirstBuffer) {
  // Long names put the list well past the 8192 bytes asked for first.
  const std::string stem(200, 'p');
  tapi::TDword last = 0;
  for (int i = 0; i < 45; ++i) {
    const std::string name = stem + std::to_string(i) + ".tsp";
    fs::copy_file(kDouble, fs::path(system_) / name);
    // Adds the provider directly, without the installer, so the file has to be in the folder
    // already. After the loop, last holds the id of number 44.
    ASSERT_EQ(AddTelephonyProvider(name, 0, last), 0);
  }
  // A buffer that is too small may be reported as an error or not; either way the search has to go
  // on with a larger one.
  for (bool tooSmallIsError : {false, true}) {
    tapi::SetProviderListTooSmallIsError(tooSmallIsError);
    tapi::TDword id = 0;
    EXPECT_TRUE(FindTelephonyProvider(stem + "44.TSP", id)) << tooSmallIsError;
    EXPECT_EQ(id, last);
    // Number 45 was never added, so the search must also end properly when the whole list holds no
    // match.
    EXPECT_FALSE(FindTelephonyProvider(stem + "45.tsp", id));
  }
}

// A list as the service might fill it, with entries placed by hand.
struct CraftedList {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
  CraftedList(tapi::TDword used, tapi::TDword count, tapi::TDword tableOffset) {
    // An entry is three 32-bit fields, hence count * 12 for the table's size. With a count of
    // 0x40000000 the product wraps to 0, so a check that trusts this size field would let the
    // table through.
    tapi::LINEPROVIDERLIST h{256, used, used, count, count * 12, tableOffset};
    std::memcpy(bytes.data(), &h, sizeof h);
  }
  // Here at is where the entry itself goes, while offset is where its name starts, counted from
  // the start of the list.
  void entry(size_t at, tapi::TDword id, tapi::TDword size, tapi::TDword offset) {
    tapi::LINEPROVIDERENTRY e{id, size, offset};
    std::memcpy(bytes.data() + at, &e, sizeof e);
  }
  // Writes no final zero; the zero-filled buffer supplies it.
  void name(size_t at, const std::string& text) { std::memcpy(bytes.data() + at, text.data(), text.size()); }
};

TEST(ProviderListWalk, ReadsOnlyEntriesAndNamesInsideTheList) {
  struct Case {
    const char* what;
    CraftedList list;
    bool found;
    tapi::TDword id;
  };
  auto make = [](tapi::TDword used, tapi::TDword count, tapi::TDword table, auto fill) {
    CraftedList l(used, count, table);
    fill(l);
    return l;
  };
  // "Want.tsp" with its final zero, ending at 209.
  const auto good = [](CraftedList& l, size_t at, tapi::TDword id) {
    // Size 9 is eight letters and the zero, so the name covers bytes 200 to 208 and needs a used
    // size of 209.
    l.entry(at, id, 9, 200);
    l.name(200, "Want.tsp");
  };
  // The refused cases each break one limit. With 208 bytes used, a name ending at 209 is out. A
  // name of 8 at 252 ends at 260, past the 256 real bytes, although the list claims 0xFFFF used.
  // Twenty entries from 24 end at 264, past 209. A table at offset 4 would overlap the 24-byte
  // header.
  Case cases[] = {
      {"sound list", make(209, 1, 24, [&](CraftedList& l) { good(l, 24, 7); }), true, 7},
      {"bad entries are skipped, the good one is found",
       make(209, 4, 24,
            [&](CraftedList& l) {
              // Entries lie 12 bytes apart, at 24, 36, 48 and 60. A bad one must not end the walk,
              // or the good one at 60 would be missed.
              l.entry(24, 1, 0, 200);            // no size
              l.entry(36, 2, 8, 0);              // no offset
              // 0xFFFFFFF0 + 0x20 gives 0x10 in 32 bits, which looks like an end inside the list.
              l.entry(48, 3, 0x20, 0xFFFFFFF0);  // wraps in 32 bits
              good(l, 60, 4);
            }),
       true, 4},
      {"name past the used size", make(208, 1, 24, [&](CraftedList& l) { good(l, 24, 7); }), false, 0},
      {"name past the buffer", make(0xFFFF, 1, 24, [](CraftedList& l) { l.entry(24, 7, 8, 252); }), false, 0},
      {"table past the used size", make(209, 20, 24, [&](CraftedList& l) { good(l, 24, 7); }), false, 0},
      {"table count that overflows", make(209, 0x40000000, 24, [&](CraftedList& l) { good(l, 24, 7); }), false, 0},
      {"table inside the header", make(209, 1, 4, [&](CraftedList& l) { good(l, 24, 7); }), false, 0},
      {"name without its zero, ending at the list's end",
       make(208, 1, 24, [](CraftedList& l) {
         // Bytes 200 to 207 reach exactly to the used size of 208. The name's length has to come
         // from its size field, since no zero lies within the list.
         l.entry(24, 9, 8, 200);
         l.name(200, "Want.tsp");
       }),
       true, 9},
      {"longer name with the wanted one as prefix",
       make(208, 1, 24, [](CraftedList& l) {
         l.entry(24, 9, 8, 200);
         l.name(200, "Want.ts");
       }),
       false, 0},
  };
  for (const Case& c : cases) {
    tapi::TDword id = 0;
    EXPECT_EQ(FindProviderEntry(c.list.bytes.data(), c.list.bytes.size(), "want.TSP", id), c.found) << c.what;
    // A miss must leave the id at 0, not at that of an entry it rejected.
    EXPECT_EQ(id, c.id) << c.what;
  }
  tapi::TDword id = 0;
  EXPECT_FALSE(FindProviderEntry(nullptr, 0, "Want.tsp", id));
  // 23 bytes is one short of the header, so its fields must not be read at all.
  EXPECT_FALSE(FindProviderEntry(CraftedList(208, 1, 24).bytes.data(), 23, "Want.tsp", id));
}

extern "C" int32_t AcceptingCallback(void*, uint32_t, int32_t) { return 1; }

TEST_F(ProviderSetup, TheBridgeLinksToTheProviderOnceItIsListed) {
  // Must come before the monitor starts: the default installer then finds the provider listed and
  // succeeds without looking for files to copy.
  ASSERT_TRUE(InstallTelephonyProvider(kTelephonyProviderFile, 0, source_));
  wqmtest::UdpPeer provider;
  TVkrMonitorOptions o;  // the default installer
  o.Monitor = monitortest::FastOptions();
  // A free port keeps the test clear of the fixed default, which another process on the machine
  // may hold.
  o.RequestPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  o.ProviderPort = provider.port();
  TVKR_RNQ_Monitor monitor(o);
  // Option 0x10 alone turns on the provider link and leaves server reports off.
  ASSERT_TRUE(monitor.INITIALIZE("", "dev", 0x10, reinterpret_cast<void*>(&AcceptingCallback), nullptr));
  // The listener binds on its own thread and RequestPort() is 0 until then, so a request sent at
  // once could be lost.
  ASSERT_TRUE(waitUntil([&] { return monitor.RequestPort() == o.RequestPort; }));
  wqmtest::UdpPeer requester;
  std::optional<std::string> reply;
  ASSERT_TRUE(waitUntil([&] {
    // Sent anew on each round, since a UDP datagram may be dropped without notice.
    requester.sendSealed(o.RequestPort, "A009;555");
    reply = requester.receiveOpened(50);
    return reply.has_value();
  }));
  // The reply repeats the make-call code, with nothing after the semicolon.
  EXPECT_EQ(*reply, "A009;");
}

}  // namespace
}  // namespace framework::tspbridge
