// The texts of a file transfer: system messages, bar positions and the checks of an offered file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/desktop/FileTransferText.h"
#include "testsupport/TestEnvironment.h"

namespace {

TEST(FileTransferTextTest, SystemMessageReadsBackWhateverTheHeaderCase) {
  const std::string text =
      app::BuildSystemMessage("SendFile", app::SystemHeaderLine("FID", "77\t127.0.0.1:9000\t800\t3") + "\r\n" +
                                              app::SystemHeaderLine("Filename", "report.pdf"),
                              "");
  EXPECT_EQ(text,
            "Type: System\r\nCommand: SendFile\r\nFID: 77\t127.0.0.1:9000\t800\t3\r\nFilename: report.pdf\r\n\r\n");
  EXPECT_EQ(app::SystemHeader(text, "command"), "SendFile");
  EXPECT_EQ(app::SystemHeader(text, "FILENAME"), "report.pdf");
  EXPECT_EQ(app::SystemHeader(text, "fid"), "77\t127.0.0.1:9000\t800\t3");
  // A header that is absent reads as an empty string, not as an error.
  EXPECT_EQ(app::SystemHeader(text, "Filesize"), "");
  EXPECT_EQ(app::SystemHeader(text, "Type"), "System");  // the first line counts as a header too
  // Headers that end in CR LF get no second one; a name is not found inside another's value.
  EXPECT_EQ(app::BuildSystemMessage("X", "A: 1\r\n", "body"), "Type: System\r\nCommand: X\r\nA: 1\r\n\r\nbody");
  EXPECT_EQ(app::SystemHeader("Type: System\r\nNote: Filename: x\r\n", "Filename"), "");
}

TEST(FileTransferTextTest, AFileNameCannotAddHeaderLines) {
  // SystemHeaderLine takes just the CR and LF out of the value and keeps the rest, so everything
  // stays on the one Filename line. With the break left in, the message would hold a second FID
  // line.
  const std::string text = app::BuildSystemMessage(
      "SendFile", app::SystemHeaderLine("FID", "1\tevil:1") + "\r\n" +
                      app::SystemHeaderLine("Filename", "a.txt\r\nFID: 9\tattacker.example:1"), "");
  EXPECT_EQ(app::SystemHeader(text, "FID"), "1\tevil:1");
  EXPECT_EQ(app::SystemHeader(text, "Filename"), "a.txtFID: 9\tattacker.example:1");
}

TEST(FileTransferTextTest, BarFollowsPositionOfSize) {
  // The rows fit 5 + 90 * position / size, held between 5 and 100: half of 1000 gives 5 + 45 = 50,
  // and 2000 of 1000 would give 185 but stays at 100. A complete transfer by byte count stops at
  // 95.
  struct Case {
    int64_t position, size;
    int bar;
  } cases[] = {
      {500, 1000, 50},
      {0, 1000, 5},
      {1000, 1000, 95},
      {3'000'000'000'000LL, 6'000'000'000'000LL, 50},  // far above 4 GB: no overflow
      {5'000'000'000LL, 5'000'000'000LL, 95},
      {2000, 1000, 100},  // a position past the size stays on the bar
      {-5, 1000, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(app::TransferBarPosition(c.position, c.size), c.bar) << c.position;
  // 6000000000 is above the 32-bit limit of 4294967295, so the result needs 64 bits. Text that is
  // no number reads as 0.
  EXPECT_EQ(app::TransferNumber("6000000000"), 6'000'000'000LL);
  EXPECT_EQ(app::TransferNumber("size?"), 0);
}

TEST(FileTransferTextTest, OfferedNamesKeepOnlyAUsableLastComponent) {
  // Slash and backslash both separate components, and what follows the last one counts alone:
  // "dir/.." gives nothing and does not fall back to "dir". An empty result means that no usable
  // name is left.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"a:b?.txt", "a_b_.txt"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/..", ""},
      {"dir/", ""},
      {"  ", ""},
  };
  for (const auto& [remote, expected] : cases) EXPECT_EQ(app::OfferedFileName(remote), expected) << remote;
}

// Names a sender chose to mislead: characters that turn the name around on screen or break its line, controls, a
// desktop entry that would show as a launcher, names longer than a file name may be.
TEST(FileTransferTextTest, OfferedNamesShowWhatTheyAreAndFitAFileName) {
  // With two bytes, a cut can fall inside the character. In the last check of this test .pdf
  // leaves 236 of 240 bytes and the n's take 235; one byte cannot hold the character, so the name
  // ends at 239 bytes.
  const std::string e9 = "\xC3\xA9";  // two bytes
  // The name with a NUL needs its length of 8 given, hence std::string. A replaced character
  // becomes one underscore however many bytes it had. A cut keeps the last extension within the
  // 240 bytes: 5000 n's and .pdf leave 236 + 4. An extension of 41 bytes is not kept.
  const struct {
    std::string remote;
    std::string expected;
  } cases[] = {
      {"\xE2\x80\xAE" "fdp.exe", "_fdp.exe"},
      {"invoice\xE2\x81\xA6" "gpj.exe\xE2\x81\xA9", "invoice_gpj.exe_"},
      {"a\xE2\x80\xA8" "b.txt", "a_b.txt"},
      {std::string("nul\0.txt", 8), "nul_.txt"},
      {"bell\x07\x1B[2J.txt", "bell__[2J.txt"},
      {"caf\xC3\xA9 \xD7\xA9\xD7\x9C.txt", "caf\xC3\xA9 \xD7\xA9\xD7\x9C.txt"},
      {"app.desktop", "app.desktop.txt"},
      {"Launch.DESKTOP", "Launch.DESKTOP.txt"},
      {"notes.desktop.txt", "notes.desktop.txt"},
      {std::string(5000, 'n') + ".pdf", std::string(236, 'n') + ".pdf"},
      {std::string(300, 'n'), std::string(240, 'n')},
      {std::string(239, 'n') + e9 + ".tar.gz", std::string(237, 'n') + ".gz"},
      {std::string(240, 'n') + "." + std::string(40, 'x'), std::string(240, 'n')},
      {std::string(240, 'n'), std::string(240, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote.substr(0, 40));
    const std::string name = app::OfferedFileName(c.remote);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), app::kMaxOfferedNameBytes);
    EXPECT_EQ(app::OfferedFileName(name), name);  // the receive window reads its own caption again
  }
  // Cut inside a character, the whole character goes.
  EXPECT_EQ(app::OfferedFileName(std::string(235, 'n') + e9 + e9 + ".pdf"), std::string(235, 'n') + ".pdf");
}

TEST(FileTransferTextTest, AnOffersSizeIsShownReadablyAndAnythingElseAsUnknown) {
  // Units step by 1024 and show one decimal: 5000000 / 1048576 is 4.77, shown as 4.8 MB. 1048575
  // is one byte short of a megabyte and would round to 1024.0 KB, so it moves up to 1.0 MB. Blanks
  // around the digits are accepted, but a sign, a unit or a number too large is not.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0 bytes"},
      {"1", "1 byte"},
      {" 1023 ", "1023 bytes"},
      {"1024", "1.0 KB (1024 bytes)"},
      {"1048575", "1.0 MB (1048575 bytes)"},
      {"5000000", "4.8 MB (5000000 bytes)"},
      {"6000000000", "5.6 GB (6000000000 bytes)"},
      {"999999999999999999", "888.2 PB (999999999999999999 bytes)"},
      {"", "unknown"},
      {"-5", "unknown"},
      {"12 MB", "unknown"},
      {"0x10", "unknown"},
      {"99999999999999999999999", "unknown"},
  };
  for (const auto& [size, shown] : cases) EXPECT_EQ(app::OfferedSizeText(size), shown) << size;
}

TEST(FileTransferTextTest, OnlyTheOwnFileServersAreAccepted) {
  // A semicolon or a comma separates entries, and blanks around them do not count. The port is
  // part of the match, so the same host with another port or none is refused.
  const std::string servers = "ft1.example:9000;FT2.example:9000, 127.0.0.1:4000";
  EXPECT_TRUE(app::OwnFileServer("ft1.example:9000", servers));
  EXPECT_TRUE(app::OwnFileServer("ft2.EXAMPLE:9000", servers));
  EXPECT_TRUE(app::OwnFileServer("127.0.0.1:4000", servers));
  EXPECT_FALSE(app::OwnFileServer("ft1.example:9001", servers));
  EXPECT_FALSE(app::OwnFileServer("ft1.example", servers));
  EXPECT_FALSE(app::OwnFileServer("", servers));
  EXPECT_FALSE(app::OwnFileServer("ft1.example:9000", ""));
}

TEST(FileTransferTextTest, AnExistingFileIsNeverTheTarget) {
  testsupport::TestEnvironment env;
  const std::string folder = env.makeDir("in");
  EXPECT_EQ(app::FreeTargetPath(folder, "a.txt"), folder + "/a.txt");
  env.writeFile("in/a.txt", "mine");
  EXPECT_EQ(app::FreeTargetPath(folder, "a.txt"), folder + "/a (1).txt");
  // A name also counts as taken when only its .part exists: "a (1).txt" itself is not there, yet
  // the next free number is 2.
  env.writeFile("in/a (1).txt.part", "being received");
  EXPECT_EQ(app::FreeTargetPath(folder, "a.txt"), folder + "/a (2).txt");
  // An empty file blocks its name as well. With no extension to stay in front of, the number goes
  // at the end.
  env.writeFile("in/notes", "");
  EXPECT_EQ(app::FreeTargetPath(folder, "notes"), folder + "/notes (1)");
}

}  // namespace
