// Addresses read from From, To and Contact values: the URI in brackets after the display name, or the whole value,
// whatever a quoted display name holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/SipAddress.h"

namespace {

using callcontrol::ParseSipAddress;
using callcontrol::SplitSipAddressList;

TEST(SipAddress, TheAddressIsTheBracketedUriOrTheWholeValue) {
  struct Case {
    std::string value;
    const char* address;
    const char* display;
    const char* tag;
  };
  const Case cases[] = {
      // Display names that hold what looks like an address, a tag, markup, escapes or a comma.
      {R"("<sip:walter@127.0.0.1>" <sip:mallory@127.0.0.1:5070>;tag=1)", "mallory@127.0.0.1",
       "<sip:walter@127.0.0.1>", "1"},
      {R"("<b>" <sip:mallory@h>;tag=x)", "mallory@h", "<b>", "x"},
      {R"("a \"q\" <sip:w@h>;tag=w" <sip:m@h>;tag=m)", "m@h", R"(a "q" <sip:w@h>;tag=w)", "m"},
      {R"("back\\slash" <sip:b@h>)", "b@h", R"(back\slash)", ""},
      {R"("Smith, Bob" <sip:bob@example.org:5061>;tag=abc)", "bob@example.org", "Smith, Bob", "abc"},
      {R"(Carol <sip:carol@host;transport=udp>;epid=1;tag=t9)", "carol@host", "Carol", "t9"},
      {R"("" <sip:empty@h>)", "empty@h", "", ""},
      // No display name, and bare addr-specs whose parameters belong to the header.
      {"<sips:alice@10.0.0.1>;tag=xyz", "alice@10.0.0.1", "", "xyz"},
      {"<sip:dave@host>;epid=7", "dave@host", "", "7"},
      {"sip:erin@host;tag=e1", "erin@host", "", "e1"},
      {"  sip:frank@host  ", "frank@host", "", ""},
      {"<sip:gw.example.org>", "gw.example.org", "", ""},
      {"<sip:ip6@[::1]:5062>", "ip6@[::1]", "", ""},
      {"<sip:%61lice@h>", "alice@h", "", ""},
      {"Carol <tel:+1234;phone-context=x>;tag=t", "+1234", "Carol", "t"},
      // Not one address: nothing is taken from it.
      {R"("unterminated <sip:w@h>)", "", "", ""},
      {R"("x" <sip:a@b)", "", "", ""},
      {R"("<sip:walter@h>" sip:mallory@h)", "", "", ""},
      {"Bob <b> <sip:bob@h>", "", "", ""},
      {"<sip:a%3Cb@h>", "", "", ""},
      {"<sip:a%40b@h>", "", "", ""},
      {"<sip:a@h%20x>", "", "", ""},
      {std::string("<sip:a@h>\0<sip:b@h>", 19), "", "", ""},
      {"", "", "", ""},
      {"<>", "", "", ""},
      // Hostile values: an escaped NUL that would end the user early, text or a second address after the first,
      // a line break in the display name, written or escaped.
      {"<sip:wal%00ter@h>", "", "", ""},
      {"sip:wal%00ter@h;tag=1", "", "", ""},
      {"<sip:w@h>garbage", "", "", ""},
      {"<sip:w@h> x", "", "", ""},
      {"<sip:w@h>;tag=1 x", "", "", ""},
      {"<sip:w@h>>", "", "", ""},
      {"<sip:w@h>, <sip:m@h>", "", "", ""},
      {"<sip:w@h>;tag=1, <sip:m@h>", "", "", ""},
      {"<sip:w@h>;tag=1 <sip:m@h>", "", "", ""},
      {"sip:w@h, sip:m@h", "", "", ""},
      {"sip:w@h;tag=1 x", "", "", ""},
      {"\"Walter\r\nX-Forged: 1\" <sip:w@h>", "", "", ""},
      {"\"Walter\\\r\" <sip:w@h>", "", "", ""},
      {"Walter\nX <sip:w@h>", "", "", ""},
      {"\"a\" <sip:w@h>;p=\"q\r\"", "", "", ""},
      // What such a value may lawfully hold stays an address.
      {"<sip:a%2500@h>", "a%00@h", "", ""},
      {"<sip:w@h> ; tag = t1 ;lr;maddr=[::1];x=\"a;b\"", "w@h", "", "t1"},
      {"\"Tab\tName\" <sip:w@h>", "w@h", "Tab\xEF\xBF\xBDName", ""},
      // A display name that would turn itself or the text beside it around is shown with the controls visible.
      {"\"\xE2\x80\xAE" "fdp.exe\" <sip:w@h>;tag=b", "w@h", "\xEF\xBF\xBD" "fdp.exe", "b"},
      {"\"a\xE2\x80\xA8" "b\xE2\x81\xA7\" <sip:w@h>", "w@h", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const callcontrol::SipAddress parsed = ParseSipAddress(c.value);
    EXPECT_EQ(parsed.Address(), c.address);
    EXPECT_EQ(parsed.Valid, *c.address != '\0');
    if (!parsed.Valid) continue;
    EXPECT_EQ(parsed.DisplayName, c.display);
    EXPECT_EQ(parsed.Tag, c.tag);
  }
  EXPECT_EQ(ParseSipAddress(R"("Bob" <sip:bob@example.org:5061;transport=tcp>)").Uri,
            "sip:bob@example.org:5061;transport=tcp");
  EXPECT_EQ(ParseSipAddress("\"\xE2\x80\xAE" "fdp\" <sip:w@h>").WrittenName, "\"\xEF\xBF\xBD" "fdp\" ");
}

TEST(SipAddress, AContactListSplitsOnlyAtCommasBetweenValues) {
  EXPECT_EQ(SplitSipAddressList(R"("Smith, Bob" <sip:bob@h>;q=0.5, <sip:a@h;x=1,2>, sip:c@h)"),
            (std::vector<std::string>{R"("Smith, Bob" <sip:bob@h>;q=0.5)", "<sip:a@h;x=1,2>", "sip:c@h"}));
  EXPECT_EQ(SplitSipAddressList(R"("a \", b" <sip:a@h>)"), (std::vector<std::string>{R"("a \", b" <sip:a@h>)"}));
  EXPECT_EQ(SplitSipAddressList(" , *"), (std::vector<std::string>{"*"}));
  EXPECT_TRUE(SplitSipAddressList("").empty());
}

}  // namespace
