// WAV files as the recordings and tones need them: the exact layout written, what libsndfile makes of it, and
// reading with its end and its errors, hostile files included.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "callcontrol/wave/WaveFile.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"

namespace callcontrol {
namespace {

using testsupport::TestTempPath;

// Checks WAV writing against exact bytes and against libsndfile, then reading at the end of the
// data, refused opens and malformed files. Sizes in a WAV are stored low byte first, which is how
// the expected headers and the broken files are built here. Well-formed files are written through
// TWAVE_File itself, while malformed ones are put on disk byte by byte, so that their sizes can
// contradict their content.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// reader opens it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The local wave object is destroyed on return, so callers examine the file only after the writer
// has gone.
std::string WriteAlaw(const std::string& path, const std::string& samples) {
  TWAVE_File wave;
  wave.SetFileName(path);
  wave.SetFormat(TWaveFormat::Alaw8k());
  wave.SetMode(MMIO_CREATE | MMIO_WRITE);
  EXPECT_EQ(wave.Open(), PKR_S_OK);
  EXPECT_EQ(wave.Write(samples.data(), static_cast<int32_t>(samples.size())), static_cast<int32_t>(samples.size()));
  EXPECT_EQ(wave.Status(), 0);
  return path;
}

TEST(WaveFile, WritesTheExactLayoutThatLibsndfileReads) {
  std::string samples(10000, '\0');
  // Since 7 is odd, the low byte runs through all 256 values before repeating, zero included, so a
  // lost or altered byte shows.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i * 7);
  const std::string path = WriteAlaw(TestTempPath("alaw.wav"), samples);
  const std::string file = testsupport::ReadFile(path);
  ASSERT_EQ(file.size(), 10046u);
  // The RIFF size leaves out its own first 8 bytes: 10046 - 8 = 10038. The explicit string lengths
  // are needed because the literals contain zero bytes, which would otherwise end them early.
  const std::string header = "RIFF" + Le32(10038) + "WAVEfmt " + Le32(18) +
                             std::string("\x06\x00\x01\x00", 4) + Le32(8000) + Le32(8000) +
                             std::string("\x01\x00\x08\x00\x00\x00", 6) + "data" + Le32(10000);
  EXPECT_EQ(file.substr(0, 46), header);
  EXPECT_EQ(file.substr(46), samples);

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_ALAW);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 10000);
  sf_close(f);
}

TEST(WaveFile, OddDataIsPaddedAndReadBackExactly) {
  const std::string path = WriteAlaw(TestTempPath("odd.wav"), "abc");
  const std::string file = testsupport::ReadFile(path);
  ASSERT_EQ(file.size(), 50u);
  // The file is 46 header bytes, 3 of data and 1 of padding. The RIFF size counts the pad (50 - 8
  // = 42), but the data size stays 3.
  EXPECT_EQ(file.substr(4, 4), Le32(42));
  EXPECT_EQ(file.substr(42, 4), Le32(3));
  EXPECT_EQ(file.substr(46), std::string("abc\0", 4));

  TWAVE_File wave;
  wave.SetFileName(path);
  wave.SetMode(MMIO_DENYWRITE);
  ASSERT_EQ(wave.Open(), PKR_S_OK);
  ASSERT_TRUE(wave.Format());
  EXPECT_EQ(wave.Format()->FormatTag, WAVE_FORMAT_ALAW);
  EXPECT_EQ(wave.DataSize(), 3u);
  char buffer[16] = {};
  EXPECT_EQ(wave.Read(buffer, 2), 2);
  EXPECT_EQ(wave.Status(), 0);
  // Asks for 10 bytes with one left. The short count comes with the end status, whereas the read
  // before it left the status at 0.
  EXPECT_EQ(wave.Read(buffer + 2, 10), 1) << "never the pad byte";
  EXPECT_EQ(std::string(buffer), "abc");
  EXPECT_EQ(wave.Status(), WAVE_END_OF_DATA);
  EXPECT_EQ(wave.Read(buffer, 10), 0);
  // Back to the start; then the last byte alone; the end stays the end.
  EXPECT_EQ(wave.Seek(0, 0), 46);
  EXPECT_EQ(wave.Status(), 0);
  EXPECT_EQ(wave.Read(buffer, 1), 1);
  // Seek returns a position in the file, not in the data: 46 + 3 - 1 = 48.
  EXPECT_EQ(wave.Seek(-1, 2), 48);
  EXPECT_EQ(wave.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(wave.Seek(100, 0), 49) << "kept within the data";
  EXPECT_EQ(wave.Status(), WAVE_END_OF_DATA);
  // A relative seek is refused once the end is reached, even backwards; a caller must first go
  // back with origin 0.
  EXPECT_EQ(wave.Seek(-100, 1), -1) << "only origin 0 leaves the end";
}

TEST(WaveFile, OpenRefusesWhatItCannotDo) {
  const std::string path = TestTempPath("nothing.wav");
  {
    TWAVE_File wave;
    wave.SetFileName(path);
    wave.SetMode(MMIO_CREATE | MMIO_WRITE);
    EXPECT_EQ(wave.Open(), PKR_E_FAIL) << "no format";
  }
  // The missing format has to be noticed before the file is created, or a failed open would leave
  // an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    TWAVE_File wave;
    wave.SetFileName(path);
    wave.SetFormat(TWaveFormat::Alaw8k());
    EXPECT_EQ(wave.Open(), PKR_E_FAIL) << "mode 0";
    // The same object is tried again after its failed open, keeping its name and format, so only
    // the mode differs.
    wave.SetMode(MMIO_WRITE);
    EXPECT_EQ(wave.Open(), PKR_E_FAIL) << "writing without create needs the file";
    EXPECT_EQ(wave.Status(), WAVE_ERROR_OPEN_WRITE);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    TWAVE_File wave;
    wave.SetFileName(path);
    wave.SetMode(MMIO_DENYWRITE);
    EXPECT_EQ(wave.Open(), PKR_E_FAIL);
    EXPECT_EQ(wave.Status(), WAVE_ERROR_OPEN_READ);
    char byte;
    EXPECT_EQ(wave.Read(&byte, 1), 0);
  }
  {
    TWAVE_File wave;
    wave.SetMode(MMIO_CREATE | MMIO_WRITE);
    wave.SetFormat(TWaveFormat::Alaw8k());
    EXPECT_EQ(wave.Open(), PKR_E_FAIL) << "no name";
    // With a name set, the failure moves on to creating the file in a folder that does not exist,
    // which reports a write error.
    wave.SetFileName(TestTempPath("folder-missing/x.wav"));
    EXPECT_EQ(wave.Open(), PKR_E_FAIL);
    EXPECT_EQ(wave.Status(), WAVE_ERROR_OPEN_WRITE);
  }
}

TEST(WaveFile, HostileFilesFailCleanlyAndNeverReadPastTheFile) {
  // A valid format chunk for the cases whose fault lies after it.
  const std::string fmt = "fmt " + Le32(18) + std::string("\x06\x00\x01\x00", 4) + Le32(8000) + Le32(8000) +
                          std::string("\x01\x00\x08\x00\x00\x00", 6);
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  // The declared sizes exceed what is there. For the huge fmt, whose content starts at offset 20,
  // a 32-bit sum 20 + 0xFFFFFFF0 would wrap to 4 and seem to lie inside the file. The last case
  // opens although its RIFF size of 100 is also too large, as the file has only 50 bytes.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"not riff", "RIFX" + Le32(4) + "WAVE", false},
      {"no chunks", "RIFF" + Le32(4) + "WAVE", false},
      {"data before fmt", "RIFF" + Le32(20) + "WAVEdata" + Le32(2) + "ab", false},
      {"fmt cut short", "RIFF" + Le32(100) + "WAVEfmt " + Le32(18) + "\x06", false},
      {"fmt extra beyond its chunk", "RIFF" + Le32(100) + "WAVEfmt " + Le32(18) +
                                         std::string("\x06\x00\x01\x00", 4) + Le32(8000) + Le32(8000) +
                                         std::string("\x01\x00\x08\x00\xff\x00", 6),
       false},
      {"huge fmt", "RIFF" + Le32(100) + "WAVEfmt " + Le32(0xFFFFFFF0u), false},
      {"huge skipped chunk", "RIFF" + Le32(100) + "WAVE" + fmt + "LIST" + Le32(0x7FFFFFF0u), false},
      {"data longer than the file", "RIFF" + Le32(100) + "WAVE" + fmt + "data" + Le32(0xFFFFFFFFu) + "abcd", true},
  };
  for (const Case& c : cases) {
    const std::string path = TestTempPath("hostile.wav");
    WriteBytes(path, c.bytes);
    TWAVE_File wave;
    wave.SetFileName(path);
    wave.SetMode(MMIO_DENYWRITE);
    EXPECT_EQ(wave.Open() == PKR_S_OK, c.opens) << c.name;
    if (!c.opens) continue;
    std::vector<char> buffer(64);
    // The header promises 4294967295 bytes but 4 exist. The read hands over those 4 and reports an
    // error, not the normal end of data, so a truncated file can be told from a complete one.
    EXPECT_EQ(wave.Read(buffer.data(), 64), 4) << c.name;
    EXPECT_EQ(wave.Status(), WAVE_ERROR_SHORT_IO) << c.name;
    EXPECT_EQ(wave.Read(buffer.data(), 64), 0) << c.name;
  }
}

}  // namespace
}  // namespace callcontrol
