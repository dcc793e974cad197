// The desktop's name helpers, placeholders, cause texts and the Cyrillic spelling.
#include <gtest/gtest.h>

#include <string>

#include "app/desktop/DesktopTexts.h"

namespace {

// The account lives in globals that the functions under test read. SetUp fills them and TearDown
// empties them, so a test may change them freely without passing its account on to the next one.
class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetAccount("sip.example.org", "im.example.org"); }
  void TearDown() override { SetAccount("", ""); }
  // An empty sipDomain also clears the login, SMS and master values; an empty imDomain clears only
  // the instant-messaging pair.
  static void SetAccount(const std::string& sipDomain, const std::string& imDomain) {
    app::gSipServer = sipDomain;
    app::gImServer = imDomain;
    app::gSipUsername = sipDomain.empty() ? "" : "anna@" + sipDomain;
    app::gImUsername = imDomain.empty() ? "" : "anna.im@" + imDomain;
    app::gLoginUsername = sipDomain.empty() ? "" : "web.anna@portal.example.org";
    app::gLoginServer = sipDomain.empty() ? "" : "portal.example.org";
    app::gSmsRecipient = sipDomain.empty() ? "" : "+38640111222";
    app::gMasterId = sipDomain.empty() ? "" : "M42";
  }
};

using AliasTest = AccountFixture;

// ShortAlias drops only the instant-messaging domain and StripDomain only the SIP one. FullAlias
// adds the instant-messaging domain to a bare name and puts it in place of the SIP domain; a
// foreign domain stays.
TEST_F(AliasTest, ShortFullAndStrippedAddresses) {
  struct Case {
    std::string input, shortAlias, fullAlias, stripped;
  };
  // Domains match in any case but only as a whole after the "@": "im.example.org.evil" is foreign,
  // and "xsip.example.org", having no "@", is a bare name although it ends like the SIP domain.
  const Case cases[] = {
      {"bob@im.example.org", "bob", "bob@im.example.org", "bob@im.example.org"},
      {"bob@IM.Example.ORG", "bob", "bob@IM.Example.ORG", "bob@IM.Example.ORG"},
      {"bob", "bob", "bob@im.example.org", "bob"},
      {"bob@sip.example.org", "bob@sip.example.org", "bob@im.example.org", "bob"},
      {"bob@SIP.example.org", "bob@SIP.example.org", "bob@im.example.org", "bob"},
      {"bob@other.net", "bob@other.net", "bob@other.net", "bob@other.net"},
      {"bob@im.example.org.evil", "bob@im.example.org.evil", "bob@im.example.org.evil", "bob@im.example.org.evil"},
      {"xsip.example.org", "xsip.example.org", "xsip.example.org@im.example.org", "xsip.example.org"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::ShortAlias(c.input), c.shortAlias) << c.input;
    EXPECT_EQ(app::FullAlias(c.input), c.fullAlias) << c.input;
    EXPECT_EQ(app::StripDomain(c.input), c.stripped) << c.input;
  }
}

TEST_F(AliasTest, WithoutDomainsAddressesStayAsTheyAre) {
  // Replaces the account from SetUp: with no domain to drop or add, even a lone "@" must come back
  // unchanged.
  SetAccount("", "");
  for (const std::string input : {"bob", "bob@im.example.org", "bob@sip.example.org", "@"}) {
    EXPECT_EQ(app::ShortAlias(input), input);
    EXPECT_EQ(app::FullAlias(input), input);
    EXPECT_EQ(app::StripDomain(input), input);
  }
}

// A server given with its port: the libraries name its users without the port, a user may write it, and another
// port of the same host is another server.
TEST_F(AliasTest, AServerWithItsPortIsComparedAsParsed) {
  struct Case {
    std::string server, input, shortAlias, stripped;
  };
  // An address without a port matches the server whatever its port, while a written port must be
  // the server's, 5060 standing in when the server has none. A port that is empty, has trailing
  // characters or exceeds 65535, or a "[" never closed, matches nothing, so the text stays whole.
  const Case cases[] = {
      {"127.0.0.1:35047", "1002@127.0.0.1", "1002", "1002"},
      {"127.0.0.1:35047", "1002@127.0.0.1:35047", "1002", "1002"},
      {"127.0.0.1:35047", "1002@127.0.0.1:5060", "1002@127.0.0.1:5060", "1002@127.0.0.1:5060"},
      {"127.0.0.1:35047", "1002@127.0.0.2", "1002@127.0.0.2", "1002@127.0.0.2"},
      {"127.0.0.1:35047", "1002@127.0.0.1:35047x", "1002@127.0.0.1:35047x", "1002@127.0.0.1:35047x"},
      {"127.0.0.1:35047", "1002@127.0.0.1:", "1002@127.0.0.1:", "1002@127.0.0.1:"},
      {"127.0.0.1:35047", "1002@127.0.0.1:99999", "1002@127.0.0.1:99999", "1002@127.0.0.1:99999"},
      {"SIP.example.org", "bob@sip.example.org:5060", "bob", "bob"},
      {"sip.example.org", "bob@sip.example.org:5070", "bob@sip.example.org:5070", "bob@sip.example.org:5070"},
      {"[::1]:5070", "bob@[::1]", "bob", "bob"},
      {"[::1]:5070", "bob@[::1]:5071", "bob@[::1]:5071", "bob@[::1]:5071"},
      {"[::1]:5070", "bob@[::1", "bob@[::1", "bob@[::1"},
  };
  for (const Case& c : cases) {
    // Both domains get the same server, since ShortAlias compares with the instant-messaging one
    // and StripDomain with the SIP one.
    SetAccount(c.server, c.server);
    EXPECT_EQ(app::ShortAlias(c.input), c.shortAlias) << c.server << " " << c.input;
    EXPECT_EQ(app::StripDomain(c.input), c.stripped) << c.server << " " << c.input;
  }
  SetAccount("127.0.0.1:35047", "127.0.0.1:35047");
  // The full form carries the server as configured, port included, also when the input named the
  // host without it; an address with another port is left alone.
  EXPECT_EQ(app::FullAlias("1002"), "1002@127.0.0.1:35047");
  EXPECT_EQ(app::FullAlias("1002@127.0.0.1"), "1002@127.0.0.1:35047");
  EXPECT_EQ(app::FullAlias("1002@127.0.0.1:5090"), "1002@127.0.0.1:5090");
}

// One address however written; a look-alike is another.
TEST_F(AliasTest, AddressesAreTheSameOnlyWhenTheyNameOneAddress) {
  SetAccount("127.0.0.1:35047", "127.0.0.1:35047");
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"1002", "1002@127.0.0.1", true},
      {"1002", "sip:1002@127.0.0.1:35047;transport=udp", true},
      {"Anyone", "anyone", true},
      {"anyone", "1002", false},
      {"1002", "1003", false},
      {"912345", "812345", false},
      {"dave@127.0.0.1:5099", "dave", false},
      {"dave@127.0.0.1:5099", "SIP:dave@127.0.0.1:5099", true},
      {"bob@other.net", "bob@other.net:5060", true},
      {"bob@other.net", "bob@other.net:5070", false},
      {"bob@other.net", "bob@other.net.evil", false},
      {"", "", false},
      {"@127.0.0.1", "@127.0.0.1", false},
      {"bob@other.net:x", "bob@other.net:x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::SameAddress(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The answer must not depend on which address comes first.
    EXPECT_EQ(app::SameAddress(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// The number is added in brackets only when it differs from the name. That comparison ignores case
// beyond ASCII too, as "Čedo" and "čEDO" show, and the name's spelling is the one kept.
TEST(CombineNameNumberTest, NameAndNumber) {
  EXPECT_EQ(app::CombineNameNumber("Bob", "123"), "Bob (123)");
  EXPECT_EQ(app::CombineNameNumber("", "123"), "123");
  EXPECT_EQ(app::CombineNameNumber("BOB@x", "bob@X"), "BOB@x");
  EXPECT_EQ(app::CombineNameNumber("Čedo", "čEDO"), "Čedo");
  EXPECT_EQ(app::CombineNameNumber("", ""), "");
}

using PlaceholderTest = AccountFixture;

// Names match in any case, unknown and empty ones vanish, and an unclosed "<" takes the rest of
// the text with it; a ">" on its own is ordinary text.
TEST_F(PlaceholderTest, NamesUnknownNamesAndUnterminated) {
  struct Case {
    std::string text, expanded;
  };
  const Case cases[] = {
      {"https://x/?u=<USERNAME>&d=<domain>", "https://x/?u=anna@sip.example.org&d=sip.example.org"},
      {"<username0>|<IMUSERNAME>|<imusername0>|<ImDomain>", "anna|anna.im@im.example.org|anna.im|im.example.org"},
      {"<WEBUSERNAME>,<WEBUSERNAME0>,<WEBDOMAIN>", "web.anna@portal.example.org,web.anna,portal.example.org"},
      {"to <SMS_TO> as <MasterID>.", "to +38640111222 as M42."},
      {"a<OTHER>b<>c", "abc"},
      {"keep <USERNAME> and <cut here", "keep anna@sip.example.org and "},
      {"a > b", "a > b"},
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ExpandPlaceholders(c.text), c.expanded) << c.text;
}

TEST_F(PlaceholderTest, ValuesAreNotSearchedAgainAndThe101stStays) {
  // The value itself looks like a placeholder; were the result searched again, "im.example.org"
  // would come out.
  app::gSipServer = "<IMDOMAIN>";
  EXPECT_EQ(app::ExpandPlaceholders("<DOMAIN>"), "<IMDOMAIN>");

  // One hundred placeholders use up the limit, so the next one and the "!" behind it are copied
  // unchanged.
  std::string text, expected;
  for (int i = 0; i < 100; ++i) {
    text += "<MASTERID>";
    expected += "M42";
  }
  EXPECT_EQ(app::ExpandPlaceholders(text + "<MASTERID>!"), expected + "<MASTERID>!");
}

TEST(CauseTextTest, CodesClassesAndOutOfRange) {
  // Pins the size of the table, so an entry lost or added by mistake shows up here.
  ASSERT_EQ(app::SIPErrorCodes().size(), 57u);
  struct Case {
    int cause;
    std::string text;
  };
  // A listed code gives its own text, trailing space included where the table has one. An unlisted
  // code falls back to its class, as 299 gives "Success" and 599 "Server failure"; 199 and numbers
  // outside the classes, negative ones included, give empty text.
  const Case cases[] = {
      {486, "Busy Here "}, {499, "Failure"},   {100, "Trying"},        {199, ""},
      {200, "OK"},         {202, "Accepted referral"}, {299, "Success"}, {603, "Decline "},
      {999, ""},           {99, ""},          {1000, ""},             {0, ""},
      {-486, ""},          {700, ""},         {513, "Message Too Large "}, {599, "Server failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::CauseText(c.cause), c.text) << c.cause;
}

TEST(FoldToCyrillicTest, SerbianSpellingForCodePage1251Only) {
  struct Case {
    std::string latin, cyrillic;
  };
  // Letter pairs go before single letters: "Lj" becomes one "Љ", not "Л" and "ј", and a capital in
  // either place makes the result a capital, as in "lJ". Letters with no counterpart (Q, W, x, Y),
  // digits and signs stay.
  const Case cases[] = {
      {"Ljubljana", "Љубљана"},
      {"LJUBLJANA", "ЉУБЉАНА"},
      {"lJ Nj NJ nj", "Љ Њ Њ њ"},
      {"Čačak Ćuprija Đakovo Šabac Žabalj", "Чачак Ћуприја Ђаково Шабац Жабаљ"},
      {"Quick Wax Yes 42!", "Qуицк Wаx Yес 42!"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::FoldToCyrillic(c.latin, 1251), c.cyrillic) << c.latin;
    EXPECT_EQ(app::FoldToCyrillic(c.latin, 1250), c.latin) << c.latin;
  }
  // The interface language decides: English is not written in Cyrillic.
  EXPECT_EQ(app::FoldToCyrillic("Ljubljana"), "Ljubljana");
}

}  // namespace

namespace {

TEST(ReplaceBrandWordsTest, ArticleNameAndDefaults) {
  struct Case {
    std::string text, replaced;
  };
  // These cases rely on the default article "a" and name "VoIP". The word is matched in any case
  // but only whole, so "Morivian" stays.
  const Case cases[] = {
      {"Call with a Moriv phone", "Call with a VoIP phone"},
      {"Welcome to Moriv", "Welcome to VoIP"},
      {"MORIV settings", "VoIP settings"},
      {"Morivian", "Morivian"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ReplaceBrandWords(c.text), c.replaced) << c.text;

  // An article before the brand word is replaced along with it, giving "an Example Telecom"; where
  // none stands before it, none is added.
  app::gProviderArticle = "an";
  app::gProviderName = "Example Telecom";
  EXPECT_EQ(app::ReplaceBrandWords("Get a moriv account from moriv now"),
            "Get an Example Telecom account from Example Telecom now");
  // Globals outlive the test, so the defaults are put back; EXPECT_EQ, unlike ASSERT_EQ, lets this
  // run after a mismatch.
  app::gProviderArticle = "a";
  app::gProviderName = "VoIP";
}

}  // namespace
