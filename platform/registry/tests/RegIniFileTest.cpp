// The INI view of a registry key: sections as sub-keys, integers and booleans as text.
#include <gtest/gtest.h>

#include <climits>

#include "platform/registry/RegIniFile.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::RegIniFile;
using platform::Registry;
using platform::RegistryError;
using platform::RegRoot;
using platform::RegValueType;

TEST(RegIniFile, SectionsAreSubKeysAndNumbersAreStoredAsText) {
  testsupport::TestEnvironment env;
  RegIniFile ini(RegRoot::CurrentUser, "\\Software\\Quillet");
  // The leading backslash is dropped: "\Software\Quillet" comes back as "Software\Quillet".
  EXPECT_EQ(ini.FileName(), "Software\\Quillet");
  ini.WriteString("Options", "Language", "DE");
  // A backslash in a section name nests keys, so this value lands in Timers below Call.
  ini.WriteInteger("Call\\Timers", "Ring", -15);
  ini.WriteBool("Options", "Verbose Logging", true);
  // An empty section name addresses the file's own key, where Sounds is looked up below.
  ini.WriteExpandString("", "Sounds", "%HOME%/s");

  // Reading back through a plain Registry shows the stored types and places without RegIniFile's
  // own conversions in between.
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Quillet\\Call\\Timers"));
  EXPECT_EQ(reg.GetDataType("Ring"), RegValueType::String);
  EXPECT_EQ(reg.ReadString("Ring"), "-15");
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Quillet\\Options"));
  EXPECT_EQ(reg.ReadString("Verbose Logging"), "1");
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Quillet"));
  EXPECT_EQ(reg.GetDataType("Sounds"), RegValueType::ExpandString);

  // Section and value names match whatever their case.
  EXPECT_EQ(ini.ReadString("OPTIONS", "language", "EN"), "DE");
  EXPECT_EQ(ini.ReadString("Options", "Missing", "EN"), "EN");
  EXPECT_EQ(ini.ReadString("No Section", "Language", "EN"), "EN");
  EXPECT_EQ(ini.ReadInteger("call\\timers", "Ring", 0), -15);
  EXPECT_TRUE(ini.ReadBool("Options", "Verbose Logging", false));
  // Only direct sub-keys are listed: Call is there because Call\Timers was written, but Timers
  // itself is not.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Call", "Options"}));
  EXPECT_EQ(ini.ReadSection("Options"), (std::vector<std::string>{"Language", "Verbose Logging"}));
  EXPECT_TRUE(ini.SectionExists("Call\\Timers"));
  EXPECT_TRUE(ini.ValueExists("Options", "LANGUAGE"));

  ini.DeleteKey("Options", "Language");
  EXPECT_FALSE(ini.ValueExists("Options", "Language"));
  // Erasing a section takes the keys below it too, so Call\Timers goes with Call.
  ini.EraseSection("Call");
  EXPECT_FALSE(ini.SectionExists("Call\\Timers"));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Options"});
}

TEST(RegIniFile, IntegersReadFromTextOrIntegerValues) {
  testsupport::TestEnvironment env;
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Quillet\\Values", true));
    reg.WriteInteger("dword", 42);
    reg.WriteInteger("zero", 0);
    reg.WriteBinaryData("blob", std::vector<uint8_t>{1});
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"plain", "17"},   {"negative", "-3"}, {"blanks", " 8 "},    {"word", "abc"},
        {"mixed", "12ab"}, {"empty", ""},      {"big", "2147483648"}, {"min", "-2147483648"},
        {"sign", "-"},     {"float", "1.5"}};
    for (const auto& [name, text] : texts) reg.WriteString(name, text);
  }
  RegIniFile ini(RegRoot::CurrentUser, "Software\\Quillet");
  // Each read passes 99 as its default, so an expected 99 means the value was missing or its text
  // refused. The whole text must be a number: "12ab" is not cut to 12, though the blanks around 8
  // are accepted. "2147483648" is one above INT32_MAX and gives the default instead of wrapping,
  // while INT32_MIN still fits.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"dword", 42},  {"plain", 17}, {"negative", -3}, {"blanks", 8},  {"word", 99},         {"mixed", 99},
      {"empty", 99},  {"big", 99},   {"min", INT32_MIN}, {"sign", 99}, {"float", 99},      {"missing", 99}};
  for (const auto& [name, value] : expected) {
    // Names the value in a failure message, since all cases share one check.
    SCOPED_TRACE(name);
    EXPECT_EQ(ini.ReadInteger("Values", name, 99), value);
  }
  EXPECT_EQ(ini.ReadString("Values", "dword", ""), "42");
  EXPECT_TRUE(ini.ReadBool("Values", "dword", false));
  // The default is the opposite of the expected answer, so the result has to come from the stored
  // 0.
  EXPECT_FALSE(ini.ReadBool("Values", "zero", true));
  EXPECT_TRUE(ini.ReadBool("Values", "word", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("Values", "word", false));
  // A binary value throws; the default does not stand in for a value of the wrong type.
  EXPECT_THROW(ini.ReadInteger("Values", "blob", 0), RegistryError);
  EXPECT_THROW(ini.ReadString("Values", "blob", ""), RegistryError);
}

TEST(RegIniFile, ReadOnlyFileNeverCreatesOrWrites) {
  testsupport::TestEnvironment env;
  RegIniFile ini(RegRoot::LocalMachine, "\\SOFTWARE\\Vendor\\Missing", RegIniFile::Access::ReadOnly);
  EXPECT_FALSE(ini.KeyOpen());
  EXPECT_EQ(ini.ReadString("Section", "Name", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("Section", "Name", 5), 5);
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_THROW(ini.WriteString("Section", "Name", "x"), RegistryError);
  Registry reg(RegRoot::LocalMachine);
  // Checking the parent key shows that neither the reads nor the refused write created even part
  // of the path.
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Vendor"));

  // A key made later by someone else is seen by the same object.
  RegIniFile writer(RegRoot::LocalMachine, "\\SOFTWARE\\Vendor\\Missing");
  writer.WriteString("Section", "Name", "now");
  // The key was missing when ini was constructed, so this read has to look for it again.
  EXPECT_EQ(ini.ReadString("Section", "Name", "def"), "now");
}

}  // namespace
