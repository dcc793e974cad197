/*
 * Checks how Windows-style library names become loaded shared objects, from plain name mapping
 * through path lookup to handles, exports and error text. The lookup and loading tests need
 * twin_one.so and twin_two.so in the program folder. Each test that loads a library frees its own
 * handle at the end, after its last use of the functions taken from it.
 */
#include "platform/DynLib.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"

namespace {

using BumpFn = int (*)(const char**);

// A .dll ending in any case becomes .so, .TSP is only lowered, and a name without an extension
// gains .so. The dot in "dir.x/name" belongs to the folder, so the result is dir.x/name.so.
TEST(DynLib, MapsWindowsNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"VKRD_SIP.dll", "VKRD_SIP.so"},   {"VKRD_SIP.DLL", "VKRD_SIP.so"}, {"ZRX.Dll", "ZRX.so"},
      {"JTQ_TSP.TSP", "JTQ_TSP.tsp"},    {"JTQ_TSP.tsp", "JTQ_TSP.tsp"},  {"WBQ_Web", "WBQ_Web.so"},
      {"libfoo.so", "libfoo.so"},        {"dir.x/name", "dir.x/name.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MapLibraryFileName(c.in), c.out) << c.in;
}

TEST(DynLib, ResolvesWithoutRegardToCase) {
  std::string folder = platform::ProgramFolder();
  EXPECT_EQ(platform::ResolveLibraryPath("TWIN_ONE.DLL"), folder + "/twin_one.so");
  EXPECT_EQ(platform::ResolveLibraryPath("Twin_Two.dll"), folder + "/twin_two.so");
  EXPECT_EQ(platform::ResolveLibraryPath(folder + "/TWIN_ONE.dll"), folder + "/twin_one.so");
  // An empty string is the answer for a file that isn't found.
  EXPECT_EQ(platform::ResolveLibraryPath("no_such_library.dll"), "");
}

// Two copies of one deliverable live in one process, each with its own globals.
TEST(DynLib, TwoCopiesKeepTheirOwnState) {
  platform::LibHandle one = platform::LoadLibrary("TWIN_ONE.DLL");
  platform::LibHandle two = platform::LoadLibrary("twin_two.dll");
  ASSERT_NE(one, nullptr) << platform::LastLibraryError();
  ASSERT_NE(two, nullptr) << platform::LastLibraryError();
  ASSERT_NE(one, two);
  auto bumpOne = reinterpret_cast<BumpFn>(platform::GetProcAddress(one, "TwinBump"));
  auto bumpTwo = reinterpret_cast<BumpFn>(platform::GetProcAddress(two, "TwinBump"));
  // Stops here on a missing export, since the calls below would go through a null pointer.
  ASSERT_TRUE(bumpOne && bumpTwo);
  const char* name = nullptr;
  EXPECT_EQ(bumpOne(&name), 1);
  EXPECT_STREQ(name, "one");
  EXPECT_EQ(bumpOne(&name), 2);
  // A counter shared by both copies would give 3 here and 4 on the last call to bumpOne.
  EXPECT_EQ(bumpTwo(&name), 1);
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(bumpOne(&name), 3);
  // The static unit's own symbol is not exported.
  EXPECT_EQ(platform::GetProcAddress(one, "_Z15TwinCounterBumpv"), nullptr);
  EXPECT_NE(platform::ModulePathOf(reinterpret_cast<void*>(bumpTwo)).find("twin_two.so"), std::string::npos);
  EXPECT_TRUE(platform::FreeLibrary(one));
  EXPECT_TRUE(platform::FreeLibrary(two));
}

TEST(DynLib, ReportsFailures) {
  EXPECT_EQ(platform::LoadLibrary("missing_library.DLL"), nullptr);
  // Matches the name without its ending, so the text may quote either the .DLL or the mapped .so
  // form.
  EXPECT_NE(platform::LastLibraryError().find("missing_library"), std::string::npos);
  platform::LibHandle one = platform::LoadLibrary("twin_one.dll");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(platform::GetProcAddress(one, "NoSuchExport"), nullptr);
  EXPECT_FALSE(platform::LastLibraryError().empty());
  platform::FreeLibrary(one);
}

TEST(DynLib, OwnModulePathOfTheProgram) {
  int local = 0;
  (void)local;
  EXPECT_EQ(platform::ModulePathOf(reinterpret_cast<void*>(&platform::ProgramPath)).find("libquilletplatform.so") !=
                std::string::npos,
            true);
}

}  // namespace
