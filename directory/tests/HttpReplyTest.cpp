// The reply side of the page request on texts alone: header look-up, chunked bodies, the announced length and the
// status line, with the hostile forms a server could send.
#include <gtest/gtest.h>

#include <random>

#include "directory/http/FormFields.h"
#include "directory/http/HttpReply.h"

namespace directory {
namespace {

// "X-Location" stands before the real header, so a search that does not insist on the start of a
// line would return "wrong".
TEST(HttpReply, HeaderValueIgnoresCaseAndJoinsContinuationLines) {
  const std::string headers =
      "HTTP/1.0 302 Found\r\nX-Location: wrong\r\nlocation:   /a/b  \r\nWWW-Authenticate: Basic\r\n"
      "  realm=\"x\",\r\n\tcharset=\"UTF-8\"\r\nEmpty:\r\nLast: end";
  EXPECT_EQ(GetHeaderValue(headers, "Location"), "/a/b");
  // Blanks around the name and a colon at its end are accepted, and the colon is not added twice.
  EXPECT_EQ(GetHeaderValue(headers, " location: "), "/a/b");
  // Three lines become one value: each line is trimmed and joined by one blank, whatever its
  // indentation was. The letter case of the value stays.
  EXPECT_EQ(GetHeaderValue(headers, "www-authenticate"), "Basic realm=\"x\", charset=\"UTF-8\"");
  // The next line starts with "L" and not a blank, so it is a header of its own and not a
  // continuation.
  EXPECT_EQ(GetHeaderValue(headers, "Empty"), "");
  EXPECT_EQ(GetHeaderValue(headers, "Last"), "end");
  EXPECT_EQ(GetHeaderValue(headers, "Missing"), "");
  EXPECT_EQ(GetHeaderValue("", "Location"), "");
  // An empty name turns into a lone ":", which no line here starts with.
  EXPECT_EQ(GetHeaderValue("Location: x\r\n", ""), "");
}

TEST(HttpReply, ChunkedBodies) {
  struct Case {
    const char* name;
    std::string body, decoded;
  };
  // In "two chunks" the size A is 10, the length of "0123456789". The size line "5;name=v" with
  // its "\r" is nine characters, just within the limit, while "0000000005" with "\r" is eleven and
  // is kept as data.
  const Case cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"two chunks, upper-case hex", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
      {"extension ignored", "5;name=v\r\nhello\r\n0\r\n\r\n", "hello"},
      {"size beyond the data is clamped", "ffffffff\r\nshort", "short"},
      {"size line too long keeps the rest", "0000000005\r\nhello", "0000000005\r\nhello"},
      {"no line break keeps the rest", "5", "5"},
      {"not hexadecimal keeps the rest", "zz\r\nabc", "zz\r\nabc"},
      {"empty size keeps the rest", "\r\nabc", "\r\nabc"},
      {"negative keeps the rest", "-5\r\nabc", "-5\r\nabc"},
      {"bare line feeds", "2\nhi\n0\n\n", "hi"},
      {"stops at the last chunk", "2\r\nhi\r\n0\r\n\r\ntrailing", "hi"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeChunked(c.body), c.decoded) << c.name;
}

TEST(HttpReply, AnnouncedLength) {
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), 38u);
  // 17 + 21 + 2 = 40 bytes up to the body, plus the announced 5. That only "ab" has arrived makes
  // no difference.
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\ncontent-length:  5 \r\n\r\nab"), 45u);
  // Not a number, negative, or overflowing: absent.
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n"), std::nullopt);
  // The number is read as unsigned, which takes no minus sign, so it fails instead of turning into
  // a huge length.
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"), std::nullopt);
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
            std::nullopt);
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: 5"), std::nullopt);  // headers still open
  // Only the header block counts, and only its first 4096 bytes.
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\n\r\nContent-Length: 5\r\n\r\n"), std::nullopt);
  // The long header pushes the blank line past the first 4096 bytes, so the header block counts as
  // still open.
  EXPECT_EQ(ExpectedReplyLength("HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'a') + "\r\nContent-Length: 1\r\n\r\n"),
            std::nullopt);
  // A length beyond the cap is reported as beyond it, so the reader fails instead of waiting.
  auto huge = ExpectedReplyLength("HTTP/1.0 200 OK\r\nContent-Length: 999999999999\r\n\r\n");
  // Unlike the longer number above, this one fits in 64 bits, so it is a valid length that is
  // merely too large.
  ASSERT_TRUE(huge);
  EXPECT_GT(*huge, kMaxReplySize);
}

TEST(HttpReply, StatusHeadersAndBody) {
  ParsedReply r = ParseReply("HTTP/1.1 401 Unauthorized\r\nA: b\r\n\r\nbody\r\n\r\nmore");
  EXPECT_EQ(r.Status, "401");
  EXPECT_EQ(r.Headers, "HTTP/1.1 401 Unauthorized\r\nA: b");
  // The cut is at the first blank line; the second one is part of the body.
  EXPECT_EQ(r.Body, "body\r\n\r\nmore");
  EXPECT_EQ(ParseReply("ok without a status line").Status, "");
  // A first line without a second word gives an empty status and no error, whether the blank after
  // the version is there or not.
  EXPECT_EQ(ParseReply("HTTP/1.0").Status, "");
  EXPECT_EQ(ParseReply("HTTP/1.0 \r\n\r\n").Status, "");
  EXPECT_EQ(ParseReply("HTTP/1.0 200\r\n\r\n").Status, "200");
  EXPECT_EQ(ParseReply("").Headers, "");
  EXPECT_TRUE(IsChunked("HTTP/1.0 200\r\nTransfer-Encoding: Chunked; q=1"));
  EXPECT_FALSE(IsChunked("HTTP/1.0 200\r\nTransfer-Encoding: gzip"));
}

TEST(HttpReply, UrlCharactersAndSplitting) {
  // Gives the error text or "accepted", so good and bad addresses are checked in the same way.
  auto message = [](const std::string& url) {
    try {
      CheckUrlCharacters("GET", url);
    } catch (const EHttpPageError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message("http://localhost:1/a?b=c&d=%20"), "accepted");
  EXPECT_EQ(message("http://localhost/a b"), "GETHttpPage ERROR: invalid character in URL: (ascii)32");
  // The explicit length of 10 takes in the zero byte after the nine visible characters; without it
  // the string would end before that byte.
  EXPECT_EQ(message(std::string("http://x/\0", 10)), "GETHttpPage ERROR: invalid character in URL: (ascii)0");
  // The check stops at the first bad character, the "\r" with code 13, so a line break cannot add
  // a header of its own to the request.
  EXPECT_EQ(message("http://x/\r\nHost: evil"), "GETHttpPage ERROR: invalid character in URL: (ascii)13");
  EXPECT_EQ(message("http://x/<"), "GETHttpPage ERROR: invalid character in URL: <");
  EXPECT_EQ(message("http://x/\""), "GETHttpPage ERROR: invalid character in URL: \"");
  // The letter is two bytes in UTF-8, and the message shows the first of them, where the check
  // stopped.
  EXPECT_EQ(message("http://x/\xc3\xa9"), "GETHttpPage ERROR: invalid character in URL: \xc3");

  SplitUrl u = SplitHttpUrl("HTTPS://localhost:8443/orvela/user/contacts.php?x=1");
  EXPECT_TRUE(u.Tls);
  EXPECT_EQ(u.Host, "localhost:8443");
  EXPECT_EQ(u.HostName, "localhost");
  EXPECT_EQ(u.Port, "8443");
  EXPECT_EQ(u.Path, "orvela/user/contacts.php?x=1");
  EXPECT_EQ(PathDirectory(u.Path), "orvela/user");
  EXPECT_EQ(PathDirectory("a/b?c/d"), "a");
  EXPECT_EQ(PathDirectory("index.html"), "");
  SplitUrl bare = SplitHttpUrl("//host");
  EXPECT_FALSE(bare.Tls);
  EXPECT_EQ(bare.Host, "host");
  EXPECT_EQ(bare.Path, "");
}

TEST(HttpReply, NamedRecords) {
  using Records = std::vector<std::vector<std::string>>;
  auto firstTwo = [](const std::string& reply) {
    Records out;
    for (const auto& r : ExtractNamedRecords(reply, "contactData")) {
      // Records come back with at least 15 fields even if the value has two, so callers can index
      // the later ones.
      EXPECT_GE(r.size(), 15u);
      out.push_back({r[0], r[1]});
    }
    return out;
  };
  EXPECT_EQ(firstTwo("ok<input name=\"contactData\" value=\"1@d.com|A#b|x\">"), (Records{{"1", "A#b"}}));
  EXPECT_EQ(firstTwo("<i name=\"contactData\" value='2|B'><i name=\"contactData\" value=\"3|C\">"),
            (Records{{"2", "B"}, {"3", "C"}}));
  // A value belongs to its own element only; a missing or unterminated value gives no record.
  EXPECT_EQ(firstTwo("<i name=\"contactData\"><i name=\"other\" value=\"9|Z\">"), Records{});
  EXPECT_EQ(firstTwo("<i name=\"contactData\" value=\"4|D"), Records{});
  EXPECT_EQ(firstTwo("<i name=\"contactData\" value=4|D>"), Records{});
  EXPECT_EQ(firstTwo("<i name=\"contactData\" value="), Records{});
  // The name has to match as a whole; one that merely starts with "contactData" is another
  // element.
  EXPECT_EQ(firstTwo("<i name=\"contactDataX\" value=\"5|E\">"), Records{});
  EXPECT_EQ(ExtractNamedRecords("<i name=\"blockedData\" value=\"1|carol\">", "blockedData")[0][1], "carol");
  // A blank becomes "+", and the characters that separate fields are written as hex codes, so they
  // cannot be taken for separators.
  EXPECT_EQ(UrlEncodeFields({{"a b", "x&y=z%"}, {"e", ""}}), "a+b=x%26y%3Dz%25&e=");
}

// Random and mutated replies never crash the parsers, and their results stay inside the input.
TEST(HttpReply, HostileInputIsHandled) {
  // A fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  const std::string seeds[] = {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                               "HTTP/1.0 302 Found\r\nLocation: http://x/\r\n  y\r\nContent-Length: 3\r\n\r\nabc"};
  const char alphabet[] = "\r\n :;0123456789abcdefABCDEF-HTTP/";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // An erase can empty the text, and the remainder by a size of zero below would be undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        // One less than the array size leaves out the terminating zero byte; the insert below can
        // still produce one.
        case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 4); break;
        default: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
      }
    }
    ParsedReply r = ParseReply(text);
    // At most the same size, as the blank line between the two parts is dropped.
    EXPECT_LE(r.Headers.size() + r.Body.size(), text.size());
    // Decoding copies data and drops size lines, so a huge announced size must not make the result
    // longer than the body.
    EXPECT_LE(DecodeChunked(r.Body).size(), r.Body.size());
    (void)GetHeaderValue(r.Headers, "Location");
    (void)IsChunked(r.Headers);
    auto length = ExpectedReplyLength(text);
    if (length) {
      // A length is reported only after a blank line was found, and it counts the header block, so
      // it cannot lie before the body's start.
      EXPECT_GE(*length, HeaderBlockEnd(text).value_or(0));
    }
  }
}

}  // namespace
}  // namespace directory
