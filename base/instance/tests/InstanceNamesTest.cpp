// The block's name, the switch that allows more instances, and how a long command line is cut.
#include <gtest/gtest.h>

#include <string>

#include "base/instance/InstanceGuard.h"

namespace {

TEST(InstanceNames, MappingNameIsTheUpperCasedProgramFileName) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/bin/quillet", "QelFirst_QUILLET"},
      {"/opt/Q/Quillet-2.exe", "QelFirst_QUILLET-2.EXE"},
      {"relative/probe_ab12", "QelFirst_PROBE_AB12"},
      {"/x/na\xC3\xAFve bin", "QelFirst_NA__VE_BIN"},  // only a-z change case; others a name cannot hold are '_'
      {"/x/a+b(c)", "QelFirst_A_B_C_"},
      {"/usr/bin/", "QelFirst_"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::InstanceMappingName(c.path), c.name) << c.path;
  EXPECT_EQ(base::InstanceMappingName("/x/" + std::string(400, 'a')).size(), 200u);
}

TEST(InstanceNames, OnlyAnExactSwitchAllowsAnotherInstance) {
  struct Case {
    const char* commandLine;
    bool guarded;
  };
  const Case cases[] = {
      {"/usr/bin/quillet", true},
      {"/usr/bin/quillet 0123456", true},
      {"/usr/bin/quillet -i-", false},
      {"/usr/bin/quillet /i-", false},
      {"/usr/bin/quillet 0123 -I-", false},
      {"/usr/bin/quillet /I-", false},
      {"/usr/bin/quillet \"-i-\"", false},
      {"/usr/bin/quillet -i", true},
      {"/usr/bin/quillet --i-", true},
      {"/usr/bin/quillet -i-x", true},
      {"/usr/bin/quillet \"-i- \"", true},
      {"-i-", true},  // the program path is no parameter
  };
  for (const Case& c : cases) EXPECT_EQ(base::CheckInstanceSwitch(c.commandLine), c.guarded) << c.commandLine;
}

TEST(InstanceNames, CommandLineIsCutTo2047BytesWithoutSplittingACharacter) {
  const std::string a2047(2047, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {a2047, a2047},
      {a2047 + "b", a2047},
      {std::string(5000, 'x'), std::string(2047, 'x')},
      {std::string(2046, 'a') + "\xC3\xA9", std::string(2046, 'a')},             // 2-byte letter across the cut
      {std::string(2045, 'a') + "\xC3\xA9" + "z", std::string(2045, 'a') + "\xC3\xA9"},  // ends at the cut
      {std::string(2045, 'a') + "\xE2\x82\xAC", std::string(2045, 'a')},         // 3-byte sign across the cut
  };
  for (const Case& c : cases) {
    std::string cut = base::CutInstanceCommandLine(c.in);
    EXPECT_EQ(cut, c.out) << "input of " << c.in.size() << " bytes";
  }
}

}  // namespace
