// The skin package against archives that try to get out of it or to blow up: entry names that climb out or are
// absolute, sizes that lie, damaged directories; and the ordinary reading and writing of entries and pictures.
#include <gtest/gtest.h>
#include <zip.h>

#include <QImage>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/graphics/Bitmap.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"

namespace {

using namespace ui;

// Binary mode here and in WriteFile keeps the bytes as they are; a newline translation would shift
// the offsets that the patches rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

const std::string kDoc = SkinPackage::kDocumentEntry;
const std::string kXml = "<?xml version=\"1.0\"?><Brisko_Skin><Form name=\"Main\"/></Brisko_Skin>";

// An archive made by libzip itself, with whatever names it is given (libzip does not judge them).
std::string RawZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // ZIP_TRUNCATE drops whatever archive an earlier run left at the path, so it holds the given
  // entries alone.
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 tells libzip not to free the buffer. It is only borrowed and is read in
    // zip_close, so `entries` has to live until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Writes the value little-endian, as ZIP headers store numbers: 0xFFFFFFF0 becomes F0 FF FF FF.
// The four bytes must already exist in the string.
void Put32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Every offset of a 4-byte signature in the file.
std::vector<size_t> Find(const std::string& bytes, const char* signature) {
  std::vector<size_t> at;
  // The length 4 is passed explicitly, so the search compares exactly the four signature bytes.
  for (size_t p = bytes.find(signature, 0, 4); p != std::string::npos; p = bytes.find(signature, p + 1, 4))
    at.push_back(p);
  return at;
}

// A good package with its document, then changed by `patch`.
std::string Patched(const std::string& path, const std::function<void(std::string&)>& patch) {
  // The patch works on the finished file and nothing is recomputed after it, so checksums and the
  // other header fields keep their original values.
  RawZip(path, {{SkinPackage::kDocumentEntry, kXml}});
  std::string bytes = ReadFile(path);
  patch(bytes);
  WriteFile(path, bytes);
  return path;
}

// Sets the uncompressed size in the local and the central header.
void DeclareSize(std::string& bytes, uint32_t size) {
  // The uncompressed size lies 22 bytes into a local header and 24 bytes into a central one. Both
  // are set, so that the two headers agree with each other and only the content contradicts them.
  for (size_t at : Find(bytes, "PK\x03\x04")) Put32(bytes, at + 22, size);
  for (size_t at : Find(bytes, "PK\x01\x02")) Put32(bytes, at + 24, size);
}

// Each case builds one bad package and opens it through the manager, which covers opening the
// archive as well as reading its document. The refusal must be an EQelSkinException with the
// expected reason, and no document may remain.
TEST(SkinPackage, HostileOrDamagedArchivesAreRefusedCleanly) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> make;
    const char* reason;  // in the message
  };
  const std::vector<Case> cases = {
      {"entry climbing out",
       [](const std::string& p) {
         // The document entry is good in this and the following name cases, so the bad name alone
         // is what gets the whole package refused.
         return RawZip(p, {{kDoc, kXml}, {"../x", "x"}});
       },
       "unsafe entry name"},
      {"climbing out deeper",
       [](const std::string& p) {
         // One step down and two up: the name begins harmlessly but ends outside the package.
         return RawZip(p, {{kDoc, kXml}, {"pics/../../x", "x"}});
       },
       "unsafe entry name"},
      {"climbing with backslashes",
       [](const std::string& p) {
         // The backslash counts as a separator too, though it is an ordinary character in file
         // names on some systems.
         return RawZip(p, {{kDoc, kXml}, {"pics\\..\\..\\x", "x"}});
       },
       "unsafe entry name"},
      {"absolute path",
       [](const std::string& p) {
         return RawZip(p, {{kDoc, kXml}, {"/tmp/x", "x"}});
       },
       "unsafe entry name"},
      {"drive path",
       [](const std::string& p) {
         return RawZip(p, {{kDoc, kXml}, {"C:\\x.bmp", "x"}});
       },
       "unsafe entry name"},
      {"huge declared size",
       [](const std::string& p) { return Patched(p, [](std::string& b) { DeclareSize(b, 0xFFFFFFF0u); }); },
       "too large"},
      {"declared size above the limit",
       [](const std::string& p) {
         // 64 MiB plus one byte, 67108865, is the smallest size that is refused, and it still fits
         // the 32-bit field.
         return Patched(p, [](std::string& b) { DeclareSize(b, SkinPackage::kMaxEntrySize + 1); });
       },
       "too large"},
      {"declared size smaller than the content",
       [](const std::string& p) {
         // The entry inflates to ten bytes more than it declares, which shows up when it is read,
         // not when the archive is opened.
         return Patched(p, [](std::string& b) { DeclareSize(b, static_cast<uint32_t>(kXml.size() - 10)); });
       },
       "size does not match"},
      {"damaged central directory",
       [](const std::string& p) {
         return Patched(p, [](std::string& b) {
           // Overwrites the third byte of the signature, so the end record points at something
           // that is no longer a directory header.
           for (size_t at : Find(b, "PK\x01\x02")) b[at + 2] = 'X';
         });
       },
       "Cannot open"},
      {"central directory pointing past the end",
       [](const std::string& p) {
         return Patched(p, [](std::string& b) {
           // Offset 16 of the end record holds the position where the central directory starts;
           // the new value lies far beyond this small file.
           for (size_t at : Find(b, "PK\x05\x06")) Put32(b, at + 16, 0x7FFFFFF0u);
         });
       },
       "Cannot open"},
      {"truncated", [](const std::string& p) { return Patched(p, [](std::string& b) { b.resize(b.size() - 10); }); },
       "Cannot open"},
      {"not a ZIP archive",
       [](const std::string& p) {
         WriteFile(p, kXml);
         return p;
       },
       "Cannot open"},
      {"missing file", [](const std::string& p) { return p + ".absent"; }, "Cannot open"},
      {"no document entry",
       [](const std::string& p) {
         // The archive is sound and opens; the failure comes from looking up the document entry.
         return RawZip(p, {{"other.txt", "x"}});
       },
       "Missing entry"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a file of its own, so none of them meets what another has written.
    const std::string path = c.make(testsupport::TestTempPath("hostile" + std::to_string(n++) + ".skn"));
    TSkinFileManager manager;
    try {
      manager.OpenPackage(path);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "opened";
    } catch (const EQelSkinException& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(manager.Document(), nullptr);
  }
}

TEST(SkinPackage, EntryNamesThatStayInsideArePlainOnes) {
  // Two dots are refused only as a whole step, so "a..b.bmp" and "..a" pass. A trailing slash, as
  // in "dir/", is accepted as well.
  for (const char* good : {"Brisko_Skin.xml", "pics/a.bmp", "pics\\a.bmp", "a..b.bmp", "..a", "dir/"})
    EXPECT_TRUE(SkinPackage::IsSafeEntryName(good)) << good;
  // Covers ".." alone, first, last and in the middle, with either slash, then a leading slash of
  // both kinds and a drive letter in both cases.
  for (const char* bad : {"", "..", "../a", "a/..", "a/../b", "a\\..\\b", "/a", "\\a", "c:a", "Z:/a"})
    EXPECT_FALSE(SkinPackage::IsSafeEntryName(bad)) << bad;
}

TEST(SkinPackage, EntriesAreFoundExactlyThenIgnoringCaseAndSlashDirection) {
  // The two icon names differ only in case, so the exact lookups tell them apart while the folded
  // one has to settle for the first in the archive.
  const std::string path = RawZip(testsupport::TestTempPath("names.skn"),
                                  {{"pics/Icon.bmp", "lower"}, {"pics/ICON.bmp", "upper"}, {"a.txt", "A"}});
  SkinPackage package(path);
  // "ICON" is the second entry; were case ignored from the start, this would return "lower".
  EXPECT_EQ(ReadPackageEntry(package, "pics/ICON.bmp"), "upper");
  EXPECT_EQ(ReadPackageEntry(package, "pics/Icon.bmp"), "lower");
  EXPECT_EQ(ReadPackageEntry(package, "PICS\\icon.BMP"), "lower");  // the first of the folded matches
  // The same missing name gives -1 from FindEntry but an exception from a read.
  EXPECT_EQ(package.FindEntry("b.txt"), -1);
  EXPECT_THROW(ReadPackageEntry(package, "b.txt"), EQelSkinException);
}

TEST(SkinPackage, WriterReplacesAnEntryAndKeepsTheOthers) {
  const std::string path = testsupport::TestTempPath("written.skn");
  {
    SkinPackageWriter w(path);
    w.AddEntry(SkinPackage::kDocumentEntry, "<a/>");
    // A long run of one letter shrinks to very little, so a file below 10000 bytes proves that
    // this entry was compressed.
    w.AddEntry("keep.txt", std::string(100000, 'k'));
    w.Finish();
  }
  EXPECT_LT(ReadFile(path).size(), 10000u) << "entries are deflated";
  {
    SkinPackageWriter w(path);
    w.AddEntry(SkinPackage::kDocumentEntry, "<b/>");
    // The refused name does not spoil the writer: the replacement added before it is still written
    // by Finish.
    EXPECT_THROW(w.AddEntry("../evil", "x"), EQelSkinException);
    w.Finish();
  }
  {
    SkinPackageWriter dropped(path);
    dropped.AddEntry("never.txt", "x");  // no Finish: nothing is written
  }
  SkinPackage package(path);
  // The two are the document and "keep.txt". The replaced document is not there twice, and neither
  // the refused nor the dropped entry got in.
  EXPECT_EQ(package.EntryNames().size(), 2u);
  EXPECT_EQ(ReadPackageEntry(package, SkinPackage::kDocumentEntry), "<b/>");
  EXPECT_EQ(ReadPackageEntry(package, "keep.txt"), std::string(100000, 'k'));
}

// Pictures are stored as they are (every start reads them; unpacking cost more than reading), everything else is
// deflated; either way the package reads back byte for byte.
TEST(SkinPackage, WriterStoresPicturesAndDeflatesTheRest) {
  const std::string path = testsupport::TestTempPath("stored.skn");
  std::remove(path.c_str());
  // The content is no real BMP, so it is the entry's name that decides how it is stored.
  const std::string picture(50000, 'p');
  {
    SkinPackageWriter w(path);
    w.AddEntry(SkinPackage::kDocumentEntry, std::string(50000, 'd'));
    w.AddEntry("pics/a.bmp", picture);
    // The upper-case ending checks that the extension is compared without regard to case.
    w.AddEntry("pics/B.BMP", picture);
    w.Finish();
  }
  int code = 0;
  // Opened with libzip directly, because SkinPackage does not tell how an entry is compressed.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  const std::pair<const char*, uint16_t> methods[] = {
      {"Brisko_Skin.xml", ZIP_CM_DEFLATE}, {"pics/a.bmp", ZIP_CM_STORE}, {"pics/B.BMP", ZIP_CM_STORE}};
  for (const auto& [name, method] : methods) {
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat(archive, name, 0, &st), 0) << name;
    EXPECT_EQ(st.comp_method, method) << name;
  }
  zip_close(archive);
  SkinPackage package(path);
  EXPECT_EQ(ReadPackageEntry(package, "pics/a.bmp"), picture);
  EXPECT_EQ(ReadPackageEntry(package, SkinPackage::kDocumentEntry), std::string(50000, 'd'));
}

TEST(SkinPackage, PicturesLoadFromTheirEntries) {
  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(qRgb(10, 20, 30));
  const std::string path = testsupport::TestTempPath("pics.skn");
  SkinPackageWriter w(path);
  // SaveToBmp supplies a real BMP file, so the picture goes through encoding, storing, reading and
  // decoding.
  w.AddEntry("pics/p.bmp", Bitmap(image, TPixelFormat::pf24bit).SaveToBmp());
  w.AddEntry("pics/not.bmp", "GIF89a");
  w.Finish();
  SkinPackage package(path);
  Bitmap picture;
  LoadPackagePicture(picture, package, "pics/p.bmp");
  EXPECT_EQ(picture.Width(), 3);
  // The last pixel of the last row. A 24-bit row of three pixels takes 9 bytes and is padded to
  // 12, so this pixel also depends on the row padding being honoured.
  EXPECT_EQ(picture.Image().pixel(2, 1), qRgb(10, 20, 30));
  // An entry that exists but is no picture raises EInvalidGraphic, while a missing one raises
  // EQelSkinException; callers can tell the two apart.
  EXPECT_THROW(LoadPackagePicture(picture, package, "pics/not.bmp"), EInvalidGraphic);
  EXPECT_THROW(LoadPackagePicture(picture, package, "pics/gone.bmp"), EQelSkinException);
}

}  // namespace

namespace {

// The dimensions are fixed and the picture is stored uncompressed, so packages of different
// colours come out equally long. The test of a changed file relies on that.
std::string PackageWithPicture(const std::string& name, QRgb colour) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(colour);
  const std::string path = testsupport::TestTempPath(name);
  std::remove(path.c_str());
  SkinPackageWriter w(path);
  w.AddEntry(SkinPackage::kDocumentEntry, kXml);
  w.AddEntry("pics/p.bmp", Bitmap(image, TPixelFormat::pf24bit).SaveToBmp());
  w.Finish();
  return path;
}

}  // namespace

// The forms of one start share one opened package: it is read once and each picture decoded once, yet every form
// gets a copy of its own that nothing another form does to its copy can change.
TEST(SharedSkinPackage, AnUnchangedFileIsReadOnceAndEachReaderKeepsItsOwnCopy) {
  const std::string path = PackageWithPicture("shared.skn", qRgb(10, 20, 30));
  const std::shared_ptr<const SkinPackage> first = SharedSkinPackage(path);
  const std::shared_ptr<const SkinPackage> second = SharedSkinPackage(path);
  // Equal pointers mean that the second call handed out the package already open.
  EXPECT_EQ(first, second);

  Bitmap a, b;
  // Set before loading, to show that the load replaces the pixels but not the transparency
  // settings.
  b.Transparent = true;
  LoadPackagePicture(a, *first, "pics/p.bmp");
  LoadPackagePicture(b, *second, "pics/p.bmp");
  EXPECT_EQ(&first->Picture("pics/p.bmp"), &second->Picture("PICS\\p.bmp"));  // decoded once
  EXPECT_FALSE(a.Transparent);
  EXPECT_TRUE(b.Transparent);
  // `a` and `b` came from the same decoded picture; changing `a` must detach it and leave `b` as
  // it was.
  a.Clear();
  EXPECT_EQ(b.Image().pixel(3, 2), qRgb(10, 20, 30));
  Bitmap c;
  LoadPackagePicture(c, *SharedSkinPackage(path), "pics/p.bmp");
  EXPECT_EQ(c.Image().pixel(0, 0), qRgb(10, 20, 30));
  // This gives up only the kept reference; `first` and `second` still hold theirs.
  ReleaseSharedSkinPackage();
  EXPECT_EQ(b.Image().pixel(0, 0), qRgb(10, 20, 30));  // the copies outlive the package
  EXPECT_NE(SharedSkinPackage(path), nullptr);
  // Leaves no shared package behind for the tests that follow.
  ReleaseSharedSkinPackage();
}

// A package saved anew (same size, same second) is read again; a missing one raises every time and keeps nothing.
TEST(SharedSkinPackage, AChangedOrMissingFileIsReadAnew) {
  const std::string path = PackageWithPicture("changing.skn", qRgb(10, 20, 30));
  const std::shared_ptr<const SkinPackage> before = SharedSkinPackage(path);
  EXPECT_EQ(before->Picture("pics/p.bmp").Image().pixel(1, 1), qRgb(10, 20, 30));
  // The same name gives the same path, so this replaces the file that `before` was read from.
  PackageWithPicture("changing.skn", qRgb(200, 100, 50));
  const std::shared_ptr<const SkinPackage> after = SharedSkinPackage(path);
  // `before` is still held, so its address cannot be reused and different pointers do mean a
  // package opened anew.
  EXPECT_NE(after, before);
  EXPECT_EQ(after->Picture("pics/p.bmp").Image().pixel(1, 1), qRgb(200, 100, 50));
  EXPECT_EQ(before->Picture("pics/p.bmp").Image().pixel(1, 1), qRgb(10, 20, 30));  // a holder keeps its own

  const std::string missing = testsupport::TestTempPath("missing.skn");
  EXPECT_THROW(SharedSkinPackage(missing), EQelSkinException);
  // The second attempt raises again, unlike TSkinFileManager, which stays quiet when a broken file
  // is opened a second time.
  EXPECT_THROW(SharedSkinPackage(missing), EQelSkinException);
  EXPECT_EQ(SharedSkinPackage(path), after);  // a failed open leaves the kept package alone
  ReleaseSharedSkinPackage();
}
