/*
 * Checks the MD5 functions against known digests, against themselves with the input cut into
 * random pieces, and for a context wiped at the end. The order of calls is MD5Init, any number of
 * MD5Update calls, then MD5Final, whose result MD5Print turns into upper-case hex. digestOf feeds
 * the text in one update and is the reference for the pieced runs.
 */
#include "framework/net/Md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace framework {
namespace {

std::string digestOf(const std::string& text) {
  MD5Context context;
  MD5Init(context);
  MD5Update(context, text.data(), text.size());
  return MD5Print(MD5Final(context));
}

TEST(Md5, ReferenceSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) EXPECT_EQ(digestOf(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  // The fixed seed gives the same texts and cuts on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  // Lengths around the block and padding borders (55, 56, 63, 64, 119, 120, ...).
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random());
    const std::string whole = digestOf(text);
    for (int round = 0; round < 20; ++round) {
      MD5Context context;
      MD5Init(context);
      size_t at = 0;
      while (at < text.size()) {
        // Pieces have 0 to 129 bytes: empty updates occur, and so do updates longer than two
        // 64-byte blocks.
        size_t piece = std::min<size_t>(random() % 130, text.size() - at);
        MD5Update(context, text.data() + at, piece);
        at += piece;
      }
      ASSERT_EQ(MD5Print(MD5Final(context)), whole) << "length " << length;
    }
  }
}

TEST(Md5, FinalClearsTheContext) {
  MD5Context context;
  MD5Init(context);
  MD5Update(context, "some data", 9);
  MD5Final(context);
  MD5Context zero;
  std::memset(&zero, 0, sizeof zero);
  // Compares raw bytes, so no piece of the message or state may remain.
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

}  // namespace
}  // namespace framework
