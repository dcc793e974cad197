/*
 * Checks the operating system's one-line text over made-up records and over the live machine, and
 * the fixed statistics text. The made-up records take their name from os-release text run through
 * OsReleasePrettyName, so the parser and Describe are tested together.
 */
#include <gtest/gtest.h>

#include "app/process/ProcessUnits.h"
#include "app/system/OsInfo.h"

namespace {

app::TOsVersionRecord RecordFrom(const std::string& osRelease, const std::string& kernel) {
  app::TOsVersionRecord record;
  record.Valid = true;
  record.SystemName = "Linux";
  // The kernel text enters the record as it is, so it is up to Describe to turn its control
  // characters into spaces.
  record.Release = kernel;
  record.PrettyName = app::OsReleasePrettyName(osRelease);
  return record;
}

TEST(OsInfoTest, DescriptionFromFixtureOsRelease) {
  const std::string fixture =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "ID=debian\n";
  EXPECT_EQ(app::TOSInfo::Describe(RecordFrom(fixture, "6.1.0-18-amd64")),
            "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
}

TEST(OsInfoTest, FallbacksAndUnsafeCharacters) {
  struct Case {
    std::string osRelease, kernel, systemName, expected;
  } cases[] = {
      {"NAME=x\n", "6.1.0", "Linux", "Linux (kernel 6.1.0)"},           // no PRETTY_NAME: the system's name
      {"", "", "", "OS Unknown"},                                         // nothing known at all
      {"PRETTY_NAME='Tiny OS'\r\n", "", "Linux", "Tiny OS"},              // no kernel release: no bracket
      {"PRETTY_NAME=\"A\tB\x1b[31m\"\n", "5.\n10", "Linux", "A B [31m (kernel 5. 10)"},  // one log line
  };
  for (const Case& c : cases) {
    app::TOsVersionRecord record = RecordFrom(c.osRelease, c.kernel);
    // RecordFrom sets "Linux"; the case's own name replaces it so that the second case can leave
    // everything empty.
    record.SystemName = c.systemName;
    EXPECT_EQ(app::TOSInfo::Describe(record), c.expected) << c.osRelease;
  }
}

TEST(OsInfoTest, LiveDescriptionAndStatistics) {
  // The text differs from machine to machine, so just the bracket is looked for; it is there when
  // the system gave a kernel release.
  EXPECT_NE(app::TOSInfo::GetDescription().find("(kernel "), std::string::npos);
  EXPECT_EQ(app::ObjectStatistics(), "Object statistics: n/a\r\nMemory report: n/a");
  EXPECT_EQ(app::ObjectStatistics(), app::ObjectStatistics());
}

}  // namespace
