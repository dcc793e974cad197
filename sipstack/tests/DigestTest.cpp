// Digest computation and the choice of credentials for a challenge.
#include <gtest/gtest.h>

#include "sipstack/Digest.h"

namespace sipua {
namespace {

// Checks the digest code from the bare hash up to a finished request. Expected hashes come from
// the RFC example or are built with md5Hex, so they don't depend on digestResponse. The choice of
// a credential runs over a table of cases. The last test recomputes the header's response with
// digestResponse itself, and so relies on the first test for the hash being right.
TEST(Digest, KnownResponses) {
  // RFC 2617, section 3.5
  EXPECT_EQ(digestResponse("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                           "0a4f113b", "00000001", "auth", "GET", "/dir/index.html"),
            "6629fae49393a05397450978507c4ef1");
  // without qop: MD5(HA1:nonce:HA2)
  std::string ha1 = md5Hex("alice:example:secret"), ha2 = md5Hex("REGISTER:sip:example");
  // The empty algorithm must act as MD5, and the empty qop must keep nonce count, cnonce and qop
  // out of the hash.
  EXPECT_EQ(digestResponse("", "alice", "example", "secret", "n1", "", "", "", "REGISTER", "sip:example"),
            md5Hex(ha1 + ":n1:" + ha2));
  // MD5-sess folds nonce and cnonce into HA1
  std::string sess = md5Hex(ha1 + ":n1:c1");
  EXPECT_EQ(digestResponse("MD5-sess", "alice", "example", "secret", "n1", "c1", "00000001", "auth", "REGISTER",
                           "sip:example"),
            md5Hex(sess + ":n1:00000001:c1:auth:" + ha2));
}

TEST(Digest, CredentialChoice) {
  std::vector<Credential> creds = {
      {"alice@pbx", "alice", "pw1", ""},
      {"bob@pbx", "bob", "pw2", "presence"},
      {"carol@pbx", "carol", "pw3", "presence"},
  };
  Challenge presence;
  presence.realm = "presence";
  Challenge other;
  other.realm = "elsewhere";
  // The challenges are held by reference, so both must outlive the table. With "zed" both bob and
  // carol fit the realm "presence", and bob wins by standing first in creds.
  struct Case {
    const char* name;
    const Challenge& ch;
    std::string fromUser;
    bool realmless;
    const char* expectUserid;  // null: nothing answers
  } cases[] = {
      {"realm match prefers the From user", presence, "carol", false, "carol"},
      {"realm match without user match takes the first", presence, "zed", false, "bob"},
      {"unknown realm, server of the account", other, "alice", true, "alice"},
      {"unknown realm from anyone else gets nothing", other, "alice", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Credential* got = chooseCredential(creds, c.ch, c.fromUser, c.fromUser + "@pbx", c.realmless);
    if (!c.expectUserid) {
      EXPECT_EQ(got, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->userid, c.expectUserid);
    }
  }
}

TEST(Digest, AuthorizeAddsHeaderAndCountsNonces) {
  osip_message_t* req = nullptr;
  ASSERT_EQ(osip_message_init(&req), 0);
  osip_message_set_method(req, osip_strdup("REGISTER"));
  osip_uri_t* uri = nullptr;
  osip_uri_init(&uri);
  osip_uri_parse(uri, "sip:127.0.0.1");
  osip_message_set_uri(req, uri);
  Challenge ch;
  ch.realm = "r";
  ch.nonce = "abc";
  ch.qop = "auth";
  Credential cred{"alice@r", "alice", "secret", "r"};
  ASSERT_TRUE(authorize(req, ch, cred));
  // The nonce is the same, so the count goes from 00000001 to 00000002 while the list still holds
  // one header.
  ASSERT_TRUE(authorize(req, ch, cred));  // replaces the first one
  EXPECT_EQ(osip_list_size(&req->authorizations), 1);
  auto* a = static_cast<osip_authorization_t*>(osip_list_get(&req->authorizations, 0));
  ASSERT_TRUE(a && a->nonce_count && a->response && a->cnonce);
  EXPECT_STREQ(a->nonce_count, "00000002");
  std::string cnonce(a->cnonce);
  // The header keeps its quotes around the value, but the hash takes it bare, so the first and
  // last characters go.
  cnonce = cnonce.substr(1, cnonce.size() - 2);
  EXPECT_EQ(std::string(a->response),
            "\"" + digestResponse("", "alice", "r", "secret", "abc", cnonce, "00000002", "auth", "REGISTER",
                                  "sip:127.0.0.1") + "\"");
  osip_message_free(req);
}

}  // namespace
}  // namespace sipua
