#pragma once
// A temporary folder of this test process, removed at exit, so that test programs running at the
// same time (other builds of the same tests included) never share a file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

inline const std::string& ProcessTempFolder() {
  static const std::string root = [] {
    std::string pattern = ::testing::TempDir() + "/quillet-files-XXXXXX";
    std::string made = mkdtemp(pattern.data()) ? pattern : ::testing::TempDir();
    static std::string removeAtExit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return made;
  }();
  return root;
}

// A path in the process's folder, prefixed with the running test's name.
inline std::string TestTempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = info ? std::string(info->test_suite_name()) + "_" + info->name() + "_" : "";
  // Parameterised tests have a '/' in both names.
  for (char& c : prefix)
    if (c == '/') c = '_';
  return ProcessTempFolder() + "/" + prefix + name;
}

}  // namespace testsupport
