// The default administrator names come from the interface translation once; a process of its own, since the names
// are fixed on first use.
#include <gtest/gtest.h>

#include <fstream>

#include "base/translate/Language.h"
#include "framework/security/ZnbUser.h"
#include "testsupport/TestEnvironment.h"

namespace {

TEST(DefaultNames, TranslatedTextsReplaceTheDefaultsOnlyWhenNotBlank) {
  testsupport::TestEnvironment env;
  env.setEnv("LANG", "sl_SI.UTF-8");
  const std::string folder = env.makeDir("prog") + "/";
  // The group name is translated (blanks trimmed); the user name's translation is blank and leaves the default.
  std::ofstream(folder + "quillet.slv.lng", std::ios::binary)
      << "ZNB_USER_STRING_LIST.strings[0]=  Skrbniki \r\nZNB_USER_STRING_LIST.strings[2]=   \r\n";
  base::translate::LngInitialize({"quillet"}, folder, "quillet");
  EXPECT_EQ(framework::DefaultAdministratorsGroupName(), "Skrbniki");
  EXPECT_EQ(framework::DefaultAdministratorUserName(), "Administrator");
  // Fixed once read, whatever the table says later.
  base::translate::LngInitialize({"quillet"}, folder, "none");
  EXPECT_EQ(framework::DefaultAdministratorsGroupName(), "Skrbniki");
}

}  // namespace
