// Registration and digest authentication against a scripted registrar on a raw socket.
#include <gtest/gtest.h>

#include <set>

#include "sipstack/Digest.h"
#include "sipstack/net/MessageCheck.h"
#include "sipstack/tests/StackFixture.h"

namespace sipua::test {
namespace {

// The registrar side, driven step by step by the test.
class Registrar {
 public:
  // Keeps the raw text beside the parsed message because reply copies header lines from the text,
  // while the checks read msg. The struct owns msg, so pointers taken from it are good only while
  // the Request lives.
  struct Request {
    osip_message_t* msg = nullptr;
    std::string text;
    ~Request() {
      if (msg) osip_message_free(msg);
    }
  };
  // The next new request; retransmissions of one seen before (same branch) are skipped.
  std::unique_ptr<Request> next() {
    for (;;) {
      // The 10 s apply to each datagram, so a skipped retransmission starts the wait anew. Empty
      // text means nothing came, and the null result then fails the caller's ASSERT_TRUE.
      std::string text = raw.receive(std::chrono::seconds(10));
      if (text.empty()) return nullptr;
      auto r = std::make_unique<Request>();
      r->text = text;
      ensureOsipGlobals();
      osip_message_init(&r->msg);
      if (osip_message_parse(r->msg, text.data(), text.size()) != 0) return nullptr;
      // insert tells whether the branch is new. A retransmission keeps its branch and is dropped
      // with its Request, while a retry or a refresh is a new transaction with a branch of its own
      // and is returned. Requests without a branch would all share the empty string, so only the
      // first would get through.
      if (seen_.insert(branchOf(r->msg)).second) return r;
    }
  }
  // Builds the response as text: status line, the five headers that a response takes over from its
  // request, then extra and an empty body. extra must consist of whole header lines, each ended by
  // CRLF, because Content-Length follows it directly.
  void reply(const Request& req, int status, const std::string& extra = "") {
    std::string out = "SIP/2.0 " + std::to_string(status) + " X\r\n";
    for (const char* h : {"Via: ", "From: ", "To: ", "Call-ID: ", "CSeq: "}) {
      // Searching for CRLF plus the name finds it only at the start of a line. p + 2 steps over
      // that CRLF and e is the one that ends the line. The request must carry each of the five
      // headers in exactly this spelling, and only the first line of each is copied.
      size_t p = req.text.find(std::string("\r\n") + h);
      size_t e = req.text.find("\r\n", p + 2);
      out += req.text.substr(p + 2, e - p - 2);
      // The tag is appended without looking for one, which fits a REGISTER, whose To has none.
      if (std::string(h) == "To: ") out += ";tag=reg1";
      out += "\r\n";
    }
    out += extra + "Content-Length: 0\r\n\r\n";
    osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&req.msg->vias, 0));
    // The answer goes to the port named in the first Via, so the client has to write its port
    // there.
    raw.send(out, atoi(via->port));
  }
  std::string uri() const { return "sip:127.0.0.1:" + std::to_string(raw.port); }
  RawUdp raw;

 private:
  static std::string branchOf(osip_message_t* m) {
    osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
    osip_generic_param_t* b = nullptr;
    if (via) osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
    return b && b->gvalue ? b->gvalue : "";
  }
  std::set<std::string> seen_;
};

// Reads one parameter of the first credentials and strips surrounding quotes: "n1" in quotes gives
// n1, and a bare 00000002 stays as it is. A missing header, a missing value and a name not listed
// here all give an empty string.
std::string authParam(osip_message_t* m, bool proxy, const char* name) {
  osip_list_t* list = proxy ? &m->proxy_authorizations : &m->authorizations;
  auto* a = static_cast<osip_authorization_t*>(osip_list_get(list, 0));
  if (!a) return {};
  const char* v = !strcmp(name, "response") ? a->response
                  : !strcmp(name, "nonce")  ? a->nonce
                  : !strcmp(name, "nc")     ? a->nonce_count
                  : !strcmp(name, "cnonce") ? a->cnonce
                  : !strcmp(name, "username") ? a->username
                  : !strcmp(name, "uri")    ? a->uri
                                            : nullptr;
  std::string s = v ? v : "";
  if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The digest the registrar expects for this request.
bool digestOk(osip_message_t* m, bool proxy, const std::string& user, const std::string& realm,
              const std::string& pass) {
  // Takes nonce, cnonce, nc and uri from the request itself and the rest from the caller, so a
  // match shows that the client hashed the very values it sent. Method and qop are fixed, so this
  // fits only a REGISTER answered with qop auth.
  std::string expect = digestResponse("MD5", user, realm, pass, authParam(m, proxy, "nonce"),
                                      authParam(m, proxy, "cnonce"), authParam(m, proxy, "nc"), "auth", "REGISTER",
                                      authParam(m, proxy, "uri"));
  return !authParam(m, proxy, "response").empty() && authParam(m, proxy, "response") == expect;
}

int cseq(osip_message_t* m) { return atoi(m->cseq->number); }
std::string branch(osip_message_t* m) {
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
  osip_generic_param_t* b = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
  return b && b->gvalue ? b->gvalue : "";
}

// Joins our stack to the scripted registrar. A test sends the first REGISTER with start, plays the
// registrar through reg, and reads what the stack reported through us. Retries and refreshes come
// from the stack itself, which is why the credentials are stored in SetUp, before anything is
// sent.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login alice-id differs from the address user alice, so a digest made with the wrong one
    // fails. The entry is bound to realm1.
    ASSERT_EQ(us.stack.add_authentication_info("alice@127.0.0.1", "alice-id", "secret", nullptr, "realm1"), 0);
  }
  int start(int expires) {
    osip_message_t* msg = nullptr;
    int rid = us.stack.register_build_initial_register("\"Alice\" <sip:alice@127.0.0.1>", reg.uri().c_str(), nullptr,
                                                       expires, &msg);
    // ASSERT macros need a function returning void, so here a failure is recorded and the test
    // goes on.
    EXPECT_GT(rid, 0);
    EXPECT_EQ(us.stack.register_send_register(rid, msg), 0);
    return rid;
  }
  // A request the test sends itself, to show that nothing else came before it.
  void probe(int rid, int expires) {
    // Where a test must show silence, it passes a period used nowhere else in it, such as 77, so
    // the Expires header tells this request from an automatic one.
    osip_message_t* msg = nullptr;
    ASSERT_EQ(us.stack.register_build_register(rid, expires, &msg), 0);
    ASSERT_EQ(us.stack.register_send_register(rid, msg), 0);
  }
  Peer us;
  Registrar reg;
};

const char* kChallenge = "WWW-Authenticate: Digest realm=\"realm1\", nonce=\"n1\", qop=\"auth\", algorithm=MD5\r\n";

TEST_F(Registration, ChallengeThenSuccessThenRefreshWithCredentials) {
  int rid = start(3600);
  auto r1 = reg.next();
  ASSERT_TRUE(r1);
  EXPECT_EQ(osip_list_size(&r1->msg->authorizations), 0);
  EXPECT_EQ(header(r1->msg, "expires"), "3600");
  osip_contact_t* contact = static_cast<osip_contact_t*>(osip_list_get(&r1->msg->contacts, 0));
  ASSERT_TRUE(contact && contact->url);
  EXPECT_STREQ(contact->url->username, "alice");
  EXPECT_EQ(atoi(contact->url->port), us.port);
  reg.reply(*r1, 401, kChallenge);

  auto r2 = reg.next();
  ASSERT_TRUE(r2);
  // The retry belongs to the same registration, hence the same Call-ID and the next CSeq, but it
  // is a new transaction. With the old branch, next would have skipped it as a retransmission.
  EXPECT_EQ(cseq(r2->msg), cseq(r1->msg) + 1);
  EXPECT_STREQ(r2->msg->call_id->number, r1->msg->call_id->number);
  EXPECT_NE(branch(r2->msg), branch(r1->msg));
  EXPECT_EQ(authParam(r2->msg, false, "username"), "alice-id");
  EXPECT_TRUE(digestOk(r2->msg, false, "alice-id", "realm1", "secret"));
  // The password may enter the hash but must not appear in the message.
  EXPECT_EQ(r2->text.find("secret"), std::string::npos);
  // granted 2 periods of 40 ms: the refresh comes by itself, with credentials
  reg.reply(*r2, 200, "Expires: 2\r\n");

  auto r3 = reg.next();
  ASSERT_TRUE(r3);
  EXPECT_EQ(cseq(r3->msg), cseq(r2->msg) + 1);
  // The refresh uses nonce n1 a second time without a new challenge, so the count must rise to 2.
  // It is also part of the hash that digestOk recomputes.
  EXPECT_EQ(authParam(r3->msg, false, "nc"), "00000002");
  EXPECT_TRUE(digestOk(r3->msg, false, "alice-id", "realm1", "secret"));
  // Here the period is granted in the Contact instead of an Expires header. 3600 periods of 40 ms
  // are 144 s, which keeps the next refresh away from the steps below.
  reg.reply(*r3, 200, "Contact: <sip:alice@127.0.0.1:" + std::to_string(us.port) + ">;expires=3600\r\n");

  // The 401 is reported as a failure even though the stack has already answered it with a retry.
  // The two successes belong to r2 and to the refresh r3.
  auto failed = us.wait(REGISTRATION_FAILURE);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rid, rid);
  EXPECT_EQ(failed->response->status_code, 401);
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));

  // expiry 0 removes the binding; nothing is refreshed after it
  probe(rid, 0);
  auto r4 = reg.next();
  ASSERT_TRUE(r4);
  EXPECT_EQ(header(r4->msg, "expires"), "0");
  reg.reply(*r4, 200);
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));
  probe(rid, 77);
  auto r5 = reg.next();
  ASSERT_TRUE(r5);
  EXPECT_EQ(header(r5->msg, "expires"), "77");
}

// 423: the registrar wants a longer period; the retry asks for its minimum, with the credentials already accepted,
// and the refresh keeps to it. A minimum not above what was asked changes nothing.
TEST_F(Registration, IntervalTooBriefIsRetriedWithTheMinimum) {
  start(2);
  auto r1 = reg.next();
  ASSERT_TRUE(r1);
  reg.reply(*r1, 401, kChallenge);
  auto r2 = reg.next();
  ASSERT_TRUE(r2);
  reg.reply(*r2, 423, "Min-Expires: 5\r\n");
  auto r3 = reg.next();
  ASSERT_TRUE(r3);
  EXPECT_EQ(header(r3->msg, "expires"), "5");
  EXPECT_GT(cseq(r3->msg), cseq(r2->msg));
  // The challenge is not repeated after the 423, so the retry has to reuse nonce n1.
  EXPECT_TRUE(digestOk(r3->msg, false, "alice-id", "realm1", "secret"));
  reg.reply(*r3, 200, "Expires: 5\r\n");
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));
  auto refresh = reg.next();
  ASSERT_TRUE(refresh);
  EXPECT_EQ(header(refresh->msg, "expires"), "5");
  // The minimum equals the 5 just asked for, so asking again at once would gain nothing. Above, 2
  // was asked against a minimum of 5, which does lead to a retry.
  reg.reply(*refresh, 423, "Min-Expires: 5\r\n");
  // Passes over the failure event of the first 401, so the two waits below match the 423 to r2 and
  // the 423 to the refresh.
  auto is423 = [](const Event& e) { return e.response && e.response->status_code == 423; };
  ASSERT_TRUE(us.wait(REGISTRATION_FAILURE, is423));
  ASSERT_TRUE(us.wait(REGISTRATION_FAILURE, is423));  // reported, and not retried at once: the next period's refresh
  auto later = reg.next();
  ASSERT_TRUE(later);
  EXPECT_EQ(header(later->msg, "expires"), "5");
}

TEST_F(Registration, ProxyChallengeAndStaleNonce) {
  start(600);
  auto r1 = reg.next();
  ASSERT_TRUE(r1);
  // No algorithm is named, which means MD5, the one digestOk computes with.
  reg.reply(*r1, 407, "Proxy-Authenticate: Digest realm=\"realm1\", nonce=\"p1\", qop=\"auth\"\r\n");
  auto r2 = reg.next();
  ASSERT_TRUE(r2);
  EXPECT_EQ(osip_list_size(&r2->msg->authorizations), 0);
  EXPECT_TRUE(digestOk(r2->msg, true, "alice-id", "realm1", "secret"));
  // stale=true says that only the nonce is outdated, so the same password is tried again with p2.
  reg.reply(*r2, 407, "Proxy-Authenticate: Digest realm=\"realm1\", nonce=\"p2\", qop=\"auth\", stale=true\r\n");
  auto r3 = reg.next();
  ASSERT_TRUE(r3);
  EXPECT_EQ(authParam(r3->msg, true, "nonce"), "p2");
  // The new credentials replace those for p1 instead of being added beside them.
  EXPECT_EQ(osip_list_size(&r3->msg->proxy_authorizations), 1);
  EXPECT_TRUE(digestOk(r3->msg, true, "alice-id", "realm1", "secret"));
  reg.reply(*r3, 200, "Expires: 600\r\n");
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));
  EXPECT_EQ(us.count(REGISTRATION_FAILURE), 2);
}

TEST_F(Registration, FourthChallengeInARowEndsTheChain) {
  int rid = start(600);
  for (int i = 0; i < 4; ++i) {
    auto r = reg.next();
    ASSERT_TRUE(r);
    // The first request goes out bare and each of the three retries carries one set of
    // credentials, not a growing list.
    EXPECT_EQ(osip_list_size(&r->msg->authorizations), i == 0 ? 0 : 1);
    reg.reply(*r, 401, kChallenge);
  }
  // Waiting for all four failures makes sure the last 401 has been handled before the probe is
  // sent.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(us.wait(REGISTRATION_FAILURE));
  probe(rid, 55);  // the next request is ours, not a fifth retry
  auto r = reg.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(header(r->msg, "expires"), "55");
}

TEST_F(Registration, ForeignRealmIsNotAnswered) {
  int rid = start(600);
  auto r1 = reg.next();
  ASSERT_TRUE(r1);
  // The stored credentials are for realm1, so this challenge is reported but not answered, and the
  // probe below goes out without credentials too.
  reg.reply(*r1, 401, "WWW-Authenticate: Digest realm=\"other\", nonce=\"x\"\r\n");
  ASSERT_TRUE(us.wait(REGISTRATION_FAILURE));
  probe(rid, 44);
  auto r = reg.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(header(r->msg, "expires"), "44");
  EXPECT_EQ(osip_list_size(&r->msg->authorizations), 0);
}

TEST_F(Registration, RemoveForgetsWithoutSending) {
  int rid = start(600);
  auto r1 = reg.next();
  ASSERT_TRUE(r1);
  reg.reply(*r1, 200, "Expires: 1000\r\n");
  ASSERT_TRUE(us.wait(REGISTRATION_SUCCESS));
  EXPECT_EQ(us.stack.register_remove(rid), 0);
  EXPECT_EQ(us.stack.register_remove(rid), OSIP_NOTFOUND);
  // 0 is refused as an argument, unlike a positive id that is no longer known.
  EXPECT_EQ(us.stack.register_remove(0), OSIP_BADPARAMETER);
  osip_message_t* msg = nullptr;
  EXPECT_EQ(us.stack.register_build_register(rid, 600, &msg), OSIP_NOTFOUND);
  // no refresh and no removal went out: the next REGISTER is a new registration's
  int rid2 = start(600);
  // The forgotten id is not given out again, so an old rid cannot reach the new registration.
  EXPECT_GT(rid2, rid);
  auto r2 = reg.next();
  ASSERT_TRUE(r2);
  // A late refresh or removal of the first registration would carry its Call-ID, so a different
  // one shows that r2 belongs to rid2.
  EXPECT_STRNE(r2->msg->call_id->number, r1->msg->call_id->number);
}

}  // namespace
}  // namespace sipua::test
