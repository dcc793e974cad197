// The skin-file manager: one parse for an unchanged package, a new parse when the file's time moves by a second,
// a failed parse cached until the file changes, the document's declared encoding honoured, and a new document.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"

namespace {

using namespace ui;
namespace fs = std::filesystem;

void WritePackage(const std::string& path, const std::string& xml) {
  // The writer keeps the entries already in an existing archive, so an old package at this path is
  // removed first.
  fs::remove(path);
  SkinPackageWriter w(path);
  w.AddEntry(SkinPackage::kDocumentEntry, xml);
  w.AddEntry("pics/a.bmp", "not looked at");
  w.Finish();
}

// Moves the stamp relative to the one the file has now. Tests call it after a rewrite, whose own
// time may lie less than a second from the earlier one.
void ShiftTime(const std::string& path, std::chrono::milliseconds by) {
  fs::last_write_time(path, fs::last_write_time(path) + by);
}

std::string FirstFormName(const TSkinFileManager& m) {
  return m.Document()->document_element().child("Form").attribute("name").value();
}

// The byte E8 is "č" in windows-1250, and the document holds it as the UTF-8 bytes C4 8D once
// parsed.
const std::string kSkin =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n"
    "<Brisko_Skin><Form name=\"Main\" caption=\"Ho\xE8i\"/></Brisko_Skin>";

TEST(SkinFileManager, UnchangedPackageIsParsedOnceAndAChangedOneAgain) {
  const std::string path = testsupport::TestTempPath("default.skn");
  WritePackage(path, kSkin);
  // Read between the write and the first open; the times set further down are counted from it and
  // not from the clock, so the test does not depend on how fast it runs.
  const auto t = fs::last_write_time(path);  // the time the manager keeps
  TSkinFileManager m;
  m.OpenPackage(path);
  ASSERT_NE(m.Document(), nullptr);
  EXPECT_EQ(m.FileName(), path);
  EXPECT_GT(m.FileTime(), 0);
  pugi::xml_document* first = m.Document();
  m.OpenPackage(path);  // a second form
  EXPECT_EQ(m.ParseCount(), 1);
  EXPECT_EQ(m.Document(), first);

  // New content under a time less than a second away is not looked at; a second or more is.
  WritePackage(path, "<Brisko_Skin><Form name=\"Second\"/></Brisko_Skin>");
  // Each offset is added to `t`, not to the previous one, and 999 is the last whole millisecond
  // below the limit.
  for (const int ms : {0, 400, 999}) {
    fs::last_write_time(path, t + std::chrono::milliseconds(ms));
    m.OpenPackage(path);
    EXPECT_EQ(m.ParseCount(), 1) << ms;
  }
  fs::last_write_time(path, t + std::chrono::seconds(1));
  m.OpenPackage(path);
  EXPECT_EQ(m.ParseCount(), 2);
  EXPECT_EQ(FirstFormName(m), "Second");
  // Exactly one second, at many times of day: whatever the fractions of a day round to.
  for (int i = 1; i <= 200; ++i) {
    // The steps of 7.919 seconds run from 7.919 seconds (i = 1) to 1583.8 seconds (i = 200) after
    // `t`, so the fraction of a second differs from one round to the next.
    const auto base = t + std::chrono::milliseconds(7919 * i);
    fs::last_write_time(path, base);
    m.OpenPackage(path);
    // Counted after the open at `base`, because moving there already causes a parse of its own;
    // only the step of one second is measured.
    const int now = m.ParseCount();
    fs::last_write_time(path, base + std::chrono::seconds(1));
    m.OpenPackage(path);
    ASSERT_EQ(m.ParseCount(), now + 1) << i;
  }
  const int afterLoop = m.ParseCount();

  // Another path always parses; closing empties the cache.
  const std::string other = testsupport::TestTempPath("other.skn");
  // The copy has the same content, so the extra parse comes from the path being another one.
  fs::copy_file(path, other, fs::copy_options::overwrite_existing);
  m.OpenPackage(other);
  EXPECT_EQ(m.ParseCount(), afterLoop + 1);
  m.CloseDocument();
  EXPECT_EQ(m.Document(), nullptr);
  EXPECT_EQ(m.FileName(), "");
}

// A save killed part-way leaves the archive library's "<package>.tmp.XXXXXX" behind; loading the package removes
// those of its own, and nothing else.
TEST(SkinFileManager, LoadingRemovesStaleTemporaryFilesOfItsOwnPackageOnly) {
  const std::string path = testsupport::TestTempPath("stale.skn");
  WritePackage(path, kSkin);
  const std::string other = testsupport::TestTempPath("stale-other.skn");
  // The names that stay miss the pattern in one way each: five characters, seven characters, a
  // hyphen among the six, another package's name in front, and no suffix at all.
  const struct {
    std::string name;
    bool removed;
  } files[] = {
      {path + ".tmp.Ab12Cd", true}, {path + ".tmp.000000", true},  {path + ".tmp.Ab12C", false},
      {path + ".tmp.Ab12Cde", false}, {path + ".tmp.Ab-2Cd", false}, {other + ".tmp.Ab12Cd", false},
      {path + ".tmp", false},
  };
  for (const auto& f : files) std::ofstream(f.name) << "partial";
  // "FOLDER" is six letters, so the name fits the pattern and only its being a directory keeps it.
  const std::string folder = path + ".tmp.FOLDER";
  fs::create_directories(folder);
  TSkinFileManager m;
  m.OpenPackage(path);
  EXPECT_NE(m.Document(), nullptr);
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.name), !f.removed) << f.name;
  EXPECT_TRUE(fs::is_directory(folder));
  // A folder that does not exist gives a count of 0, not an exception.
  EXPECT_EQ(RemoveStaleWriteFiles(testsupport::TestTempPath("missing-folder/x.skn")), 0);
}

TEST(SkinFileManager, BrokenDocumentFailsOnceThenStaysWithoutDocumentUntilTheFileChanges) {
  const std::string path = testsupport::TestTempPath("broken.skn");
  // Form is never closed, so the end tag of the root does not match and the parser itself reports
  // an error.
  WritePackage(path, "<Brisko_Skin><Form></Brisko_Skin>");
  TSkinFileManager m;
  try {
    m.OpenPackage(path);
    FAIL() << "no error";
  } catch (const EQelSkinException& e) {
    // Finding the text at position 0 means the message starts with it; what follows is left open.
    EXPECT_EQ(std::string(e.what()).rfind("xml parse error", 0), 0u) << e.what();
  }
  EXPECT_EQ(m.Document(), nullptr);
  // The path stays recorded after the failure, which lets the next open recognise the same
  // unchanged file.
  EXPECT_EQ(m.FileName(), path);
  // The second open is silent, so a caller has to look at Document() to learn that there is none.
  // The count of 1 below shows that the failed attempt was counted and not repeated.
  EXPECT_NO_THROW(m.OpenPackage(path));
  EXPECT_EQ(m.Document(), nullptr);
  EXPECT_EQ(m.ParseCount(), 1);

  WritePackage(path, kSkin);
  // Without the shift, the rewritten file could carry a time within a second of the broken one and
  // would not be looked at.
  ShiftTime(path, std::chrono::seconds(2));
  m.OpenPackage(path);
  ASSERT_NE(m.Document(), nullptr);
}

// Both texts lack a root element: one has only a declaration and a comment, the other is an empty
// entry. They give the fixed message "xml error", unlike the "xml parse error" of malformed
// markup.
TEST(SkinFileManager, TextWithoutARootElementIsAnXmlError) {
  for (const char* text : {"<?xml version=\"1.0\"?><!-- nothing -->", ""}) {
    SCOPED_TRACE(text);
    const std::string path = testsupport::TestTempPath("rootless.skn");
    WritePackage(path, text);
    // A new manager for each text: both use the same path, and a kept one could take the second
    // file for the first.
    TSkinFileManager m;
    try {
      m.OpenPackage(path);
      FAIL() << "no error";
    } catch (const EQelSkinException& e) {
      EXPECT_STREQ(e.what(), "xml error");
    }
    EXPECT_EQ(m.Document(), nullptr);
  }
}

TEST(SkinFileManager, DocumentIsReadInItsDeclaredEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  // Little-endian UTF-16 behind its byte order mark FF FE. The low byte goes first, so U+010D
  // becomes 0D 01.
  const std::string utf16 = [] {
    const std::u16string t =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Brisko_Skin><Form name=\"Main\" "
        u"caption=\"Ho\u010Di\"/></Brisko_Skin>";
    std::string b = "\xFF\xFE";
    for (char16_t c : t) {
      b.push_back(static_cast<char>(c & 0xFF));
      b.push_back(static_cast<char>(c >> 8));
    }
    return b;
  }();
  const std::vector<Case> cases = {
      {"windows-1250", kSkin, true},
      {"cp1250",
       "<?xml version='1.0' encoding='cp1250'?><Brisko_Skin><Form name='Main' caption='Ho\xE8i'/></Brisko_Skin>", true},
      {"UTF-8 without declaration", "<Brisko_Skin><Form name=\"Main\" caption=\"Ho\xC4\x8Di\"/></Brisko_Skin>", true},
      {"UTF-16 with byte order mark", utf16, true},
      {"unknown encoding", "<?xml version='1.0' encoding='x-martian'?><Brisko_Skin/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::TestTempPath("enc.skn");
    WritePackage(path, c.bytes);
    // The cases share one path and are written in quick succession, so a manager kept from the
    // case before could treat the new file as unchanged.
    TSkinFileManager m;
    if (!c.ok) {
      EXPECT_THROW(m.OpenPackage(path), EQelSkinException);
      continue;
    }
    m.OpenPackage(path);
    ASSERT_NE(m.Document(), nullptr);
    // Whatever the source encoding, the caption comes out as UTF-8: U+010D is C4 8D.
    EXPECT_STREQ(m.Document()->document_element().child("Form").attribute("caption").value(), "Ho\xC4\x8Di");
    // pugixml answers a missing attribute with an empty handle whose value is "", so no null check
    // is needed.
    EXPECT_STREQ(m.Document()->document_element().child("Form").attribute("Caption").value(), "")
        << "attribute names are exact";
  }
}

TEST(SkinFileManager, NewDocumentIsAnEmptyRootDeclaredWindows1250) {
  const std::string path = testsupport::TestTempPath("new.skn");
  WritePackage(path, kSkin);
  TSkinFileManager m;
  m.OpenPackage(path);
  const auto time = m.FileTime();
  // The folder need not exist, since the path is only recorded here. The file time stays that of
  // the package opened before.
  m.NewDocument("/nowhere/skins/default.skn");
  EXPECT_EQ(m.FileName(), "/nowhere/skins/default.skn");
  EXPECT_EQ(m.FileTime(), time);
  std::ostringstream out;
  // Raw format writes no indentation or line breaks, which makes the exact comparison possible.
  m.Document()->save(out, "", pugi::format_raw);
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"windows-1250\"?><Brisko_Skin/>");
  // Taking the document leaves the manager as CloseDocument does: no document and no file name.
  auto taken = m.TakeDocument();
  EXPECT_NE(taken, nullptr);
  EXPECT_EQ(m.Document(), nullptr);
  EXPECT_EQ(m.FileName(), "");
}

TEST(SkinFileManager, TheProgramsManagerIsMadeAndFreedExplicitly) {
  // Asking for the manager before it is created, or after it is freed, raises; it is not made on
  // demand.
  EXPECT_THROW(SkinFileManager(), EQelSkinException);
  CreateSkinFileManager();
  EXPECT_EQ(SkinFileManager().Document(), nullptr);
  // 17 is the length of "skins/default.skn"; only the tail is compared because the folder in front
  // depends on where the program runs.
  EXPECT_EQ(TSkinFileManager::SkinPackagePath().substr(TSkinFileManager::SkinPackagePath().size() - 17),
            "skins/default.skn");
  FreeSkinFileManager();
  EXPECT_THROW(SkinFileManager(), EQelSkinException);
}

}  // namespace
