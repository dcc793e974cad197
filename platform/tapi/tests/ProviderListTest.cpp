/*
 * Runs the provider list against real library files in a temporary folder, from adding through
 * listing to removal. The fixture points the process-wide folder override at that folder and
 * undoes it afterwards, and reads lists through raw byte buffers as a client would. The tests
 * cover the ids and the exact byte layout, then the refused names, files and folders, then the
 * checks on version and buffer size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tapi/ProviderList.h"
#include "testsupport/TestEnvironment.h"

namespace tapi {
namespace {

namespace fs = std::filesystem;

class ProviderList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode 0700 is set explicitly so that the result does not depend on the umask; a
    // group-writable folder would make every add fail.
    folder_ = env_.makeDir("providers");
    ::chmod(folder_.c_str(), 0700);
    SetSystemFolder(folder_);
    for (const char* file : {"ProviderDouble.tsp", "ProviderDoubleNoLine.tsp"}) {
      fs::copy_file(fs::path(QUILLET_BIN_DIR) / file, fs::path(folder_) / file);
    }
  }
  void TearDown() override {
    // The override and the switch are globals and would otherwise carry over into later tests in
    // the same process.
    SetSystemFolder({});
    SetProviderListTooSmallIsError(false);
  }
  // The list read with a buffer of `size` bytes.
  std::vector<uint8_t> read(TDword size, TResult expected = 0) {
    std::vector<uint8_t> buffer(size);
    auto* list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
    list->dwTotalSize = size;
    EXPECT_EQ(lineGetProviderList(TAPI_VERSION_INSTALLER, list), expected);
    return buffer;
  }
  // The reference points into the vector's own bytes, so it is good only while that vector lives;
  // a temporary lasts to the end of the full expression.
  static const LINEPROVIDERLIST& header(const std::vector<uint8_t>& b) {
    return *reinterpret_cast<const LINEPROVIDERLIST*>(b.data());
  }

  // The tests count on starting with an empty list and a first id of 1, so each needs settings of
  // its own.
  testsupport::TestEnvironment env_;
  std::string folder_;
};

TEST_F(ProviderList, AddedProvidersAreListedUnderIncreasingIds) {
  EXPECT_EQ(header(read(24)).dwNeededSize, 24u);
  TDword first = 0, second = 0;
  // The file on disk ends in ".tsp", so this also shows that the lookup ignores the case of the
  // extension. The list keeps the spelling given here.
  ASSERT_EQ(lineAddProvider("ProviderDouble.TSP", 0, &first), 0);
  EXPECT_EQ(first, 1u);
  // The same file again, in any case, is refused.
  EXPECT_EQ(lineAddProvider("providerdouble.tsp", 0, &second), LINEERR_PROVIDERREFUSED);
  fs::copy_file(fs::path(folder_) / "ProviderDouble.tsp", fs::path(folder_) / "Second.tsp");
  ASSERT_EQ(lineAddProvider("Second.tsp", 0, &second), 0);
  EXPECT_EQ(second, 2u);

  // sizeof counts the final zero of each name: 24 + 24 + 19 + 11 = 78 bytes, so the short buffer
  // below has 77.
  const TDword needed = 24 + 2 * 12 + sizeof("ProviderDouble.TSP") + sizeof("Second.tsp");
  // Too small: only the header, with the size needed.
  auto small = read(needed - 1);
  EXPECT_EQ(header(small).dwNeededSize, needed);
  EXPECT_EQ(header(small).dwUsedSize, 24u);
  EXPECT_EQ(header(small).dwNumProviders, 0u);
  SetProviderListTooSmallIsError(true);
  read(needed - 1, LINEERR_STRUCTURETOOSMALL);

  // Ten spare bytes show that dwUsedSize reports what was written, not the size of the buffer.
  auto full = read(needed + 10);
  const auto& h = header(full);
  ASSERT_EQ(h.dwNumProviders, 2u);
  EXPECT_EQ(h.dwUsedSize, needed);
  EXPECT_EQ(h.dwProviderListSize, 24u);
  const std::pair<TDword, std::string> expected[] = {{1, "ProviderDouble.TSP"}, {2, "Second.tsp"}};
  for (size_t i = 0; i < 2; ++i) {
    LINEPROVIDERENTRY e;
    std::memcpy(&e, full.data() + h.dwProviderListOffset + i * sizeof e, sizeof e);
    EXPECT_EQ(e.dwPermanentProviderID, expected[i].first);
    ASSERT_LE(e.dwProviderFilenameOffset + e.dwProviderFilenameSize, needed);
    // Built from the stated size, so the comparison covers the final zero as well as the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(full.data() + e.dwProviderFilenameOffset),
                          e.dwProviderFilenameSize),
              expected[i].second + std::string(1, '\0'));
  }

  // Ids are not reused after a removal.
  ASSERT_EQ(lineRemoveProvider(1, 0), 0);
  EXPECT_EQ(lineRemoveProvider(1, 0), LINEERR_NODEVICE);
  TDword third = 0;
  // The name can be added again because its entry is gone, but it gets a new id.
  ASSERT_EQ(lineAddProvider("ProviderDouble.tsp", 0, &third), 0);
  EXPECT_EQ(third, 3u);
}

TEST_F(ProviderList, RefusesBadNamesFilesAndFolders) {
  TDword id = 0;
  ::mkdir((folder_ + "/sub").c_str(), 0700);
  fs::copy_file(fs::path(folder_) / "ProviderDouble.tsp", fs::path(folder_) / "sub/Nested.tsp");
  env_.writeFile("providers/Plain.tsp", "not a library");
  // The empty name, the dots and those with separators fail on the name alone; sub/Nested.tsp is a
  // working provider, so only its slash rules it out. Missing.tsp is not found, Plain.tsp does not
  // load, and ProviderDoubleNoLine.tsp lacks TSPI_LineOpen.
  for (const char* name : {"", ".", "..", "sub/Nested.tsp", "..\\providers\\ProviderDouble.tsp",
                           "/etc/passwd", "Missing.tsp", "Plain.tsp", "ProviderDoubleNoLine.tsp"}) {
    EXPECT_EQ(lineAddProvider(name, 0, &id), LINEERR_PROVIDERREFUSED) << name;
  }
  EXPECT_EQ(lineAddProvider(nullptr, 0, &id), LINEERR_PROVIDERREFUSED);
  // A provider folder that others may write to is not trusted.
  ::chmod(folder_.c_str(), 0770);
  // The same file is accepted in the test above under mode 0700, so the group's write bit alone
  // causes this refusal.
  EXPECT_EQ(lineAddProvider("ProviderDouble.tsp", 0, &id), LINEERR_PROVIDERREFUSED);
  // A needed size of just the header proves that none of the refused adds left an entry behind.
  EXPECT_EQ(header(read(64)).dwNeededSize, 24u);
}

TEST_F(ProviderList, RefusesOldVersionsAndShortBuffers) {
  LINEPROVIDERLIST list{};
  list.dwTotalSize = sizeof list;
  // One below TAPI_VERSION_INSTALLER, with a buffer that is otherwise large enough.
  EXPECT_EQ(lineGetProviderList(0x00010003, &list), LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineGetProviderList(TAPI_VERSION_INSTALLER, nullptr), LINEERR_STRUCTURETOOSMALL);
  // One byte short of the 24-byte header, so not even the sizes may be written.
  list.dwTotalSize = 23;
  EXPECT_EQ(lineGetProviderList(TAPI_VERSION_INSTALLER, &list), LINEERR_STRUCTURETOOSMALL);
}

}  // namespace
}  // namespace tapi
