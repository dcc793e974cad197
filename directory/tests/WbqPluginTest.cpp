// The directory plug-in in-process against the web service double: the record, handles, the cache and its
// callbacks, the request bodies on both ways of sending, the blocked-user fetch and the worker's replies.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "directory/ContactCache.h"
#include "directory/RequestWorker.h"
#include "directory/WbqApi.h"
#include "directory/WebSender.h"
#include "directory/tests/WbqTestHost.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"

namespace directory {
namespace {

using testing::HostEvent;
using testing::TestHost;
using testsupport::WebCertificates;
using testsupport::WebReply;
using testsupport::WebRequest;
using testsupport::WebServiceDouble;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The "&", "=" and "%" have a meaning in URL-encoded forms, so a password that arrives unchanged
// shows that the fields were encoded and decoded correctly. Tests also search the log lines for
// this value to show that it is not written there.
const std::string kPassword = "pa&ss=w%rd";
// Generous: every request is a TLS handshake, slow under sanitizers on a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(60);

// The certificate and key that the fixture's server presents. SetUp names the matching CA file in
// the settings. SlowTls13ServersHoldNoCallPastItsDeadline takes a copy and raises its minimum TLS
// version.
WebServiceDouble::TlsFiles goodTls() {
  const auto& c = WebCertificates::Get();
  return {c.serverCert, c.serverKey, ""};
}

// Throws on each post, which pushes a request onto the second way of sending. The text "forced"
// comes back in the log line that FallbackSendsTheSameFieldsUrlEncoded looks for.
class FailingComponent : public HttpComponent {
 public:
  std::string PostMultipart(const std::string&, const FormFields&, const RequestCancel*) override {
    throw EHttpComponentError("forced");
  }
};

// Runs the plug-in against a local TLS server and records what it reports to the host. Member
// order matters: env comes first so that it outlives the rest, and server precedes host, which
// needs its port. TearDown runs while the members still exist, so handles opened on the member
// host may be left to it. A test with a local TestHost must call finalize itself, because that
// host is gone before TearDown.
class WbqPlugin : public ::testing::Test {
 protected:
  // Must be stored before a request is sent: the server's certificate comes from the test CA, and
  // without this entry the client has no reason to accept it.
  void SetUp() override {
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", WebCertificates::Get().caCert);
  }
  // Closes the handles a test left open, then takes out the component factory. The factory is
  // process-wide, so one left installed would make later tests send through FailingComponent.
  void TearDown() override {
    for (void* h : handles_) WBQ_Finalize(h);
    SetHttpComponentFactory(nullptr);
  }
  // Opens a handle and registers it for TearDown. A failed initialise is reported but does not
  // stop the test. The null handle is then stored too, which does no harm because WBQ_Finalize
  // answers null with PLUGIN_RESULT_INVALID_HANDLE.
  void* init(TestHost& h) {
    void* handle = nullptr;
    EXPECT_EQ(WBQ_Initialize(&h.record, &handle), PLUGIN_RESULT_OK);
    handles_.push_back(handle);
    return handle;
  }
  // Closes a handle early. It is removed from handles_ first, so that TearDown does not finalise
  // it a second time.
  uint32_t finalize(void* handle) {
    std::erase(handles_, handle);
    return WBQ_Finalize(handle);
  }
  // n is the total since the server started, not the number of new requests: a test that has
  // waited for 1 waits for 2 to see the next one. The limit in milliseconds equals kDeadline.
  bool waitRequests(size_t n) { return server.waitForRequests(n, 60000); }
  // Returns a copy. at() throws on an index that has not arrived yet, so a missing request fails
  // the test instead of reading past the end.
  WebRequest request(size_t i) { return server.requests().at(i); }
  static Fields withoutSpReq(const Fields& fields) {
    Fields out;
    for (const auto& f : fields)
      if (f.first != "spReq") out.push_back(f);
    return out;
  }

  testsupport::TestEnvironment env;
  // Answers "ok" to everything until a test installs another handler.
  WebServiceDouble server{[](const WebRequest&) { return WebReply::Ok("ok"); }, goodTls()};
  // The login has a domain, but the requests are expected to carry the username "alice": the part
  // from "@" on is cut before sending.
  TestHost host{"alice@example.org", kPassword, server.hostPort()};
  // A second view of the cache the plug-in keeps for this login. Tests read from it what the
  // plug-in stored and write to it what a later call should find. It is opened with the full
  // login, not the shortened username.
  ContactCache cache{"alice@example.org"};
  std::vector<void*> handles_;
};

// Each rejected call has one thing wrong and its other arguments usable, so the result code can be
// tied to that argument. The address of a local int plays a handle that WBQ_Initialize never gave
// out.
TEST_F(WbqPlugin, InitializeFillsTheRecordAndHandlesAreChecked) {
  void* handle = init(host);
  EXPECT_EQ(host.record.Loaded, 1u);
  EXPECT_EQ(ReadShortString(host.record.LibraryId), "QuilletWEB");
  EXPECT_EQ(host.record.Handle, handle);

  int stranger = 0;
  uint32_t size = 0;
  EXPECT_EQ(WBQ_Finalize(nullptr), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_EQ(WBQ_Finalize(&stranger), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_EQ(WBQ_AddContact(&stranger, "a", "DisplayName=a"), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_EQ(WBQ_ReqMyProfile(nullptr), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_EQ(WBQ_GetBlockedUsers(&stranger, nullptr, &size), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, nullptr, nullptr), PLUGIN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(WBQ_DeleteContact(handle, nullptr), PLUGIN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(WBQ_DeleteContact(handle, ""), PLUGIN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(WBQ_AddContact(handle, "", "DisplayName=a"), PLUGIN_RESULT_INVALID_ARGUMENT);
  // Arguments are checked before anything is stored or reported, so the refused calls leave no
  // event behind.
  EXPECT_TRUE(host.events().empty());

  // The fixture's finalize drops the handle from handles_. The second call goes straight to
  // WBQ_Finalize, to show that a closed handle counts as unknown.
  EXPECT_EQ(finalize(handle), PLUGIN_RESULT_OK);
  EXPECT_EQ(WBQ_Finalize(handle), PLUGIN_RESULT_INVALID_HANDLE);
  // Compares the first and last FINALIZE lines and leaves room for others between them. "out" must
  // come last, as the sign that finalising ran to its end.
  std::vector<std::string> finalizeLines;
  for (const auto& line : host.logLines())
    if (line.find("FINALIZE") != std::string::npos) finalizeLines.push_back(line);
  ASSERT_FALSE(finalizeLines.empty());
  EXPECT_EQ(finalizeLines.front(), "7|WBQ|FINALIZE\tin");
  EXPECT_EQ(finalizeLines.back(), "7|WBQ|FINALIZE\tout");
  EXPECT_EQ(server.requestCount(), 0u);
}

// The name passed in is the contact's old key, and the new key is worked out from the data. When
// the two differ, the old key is reported as deleted before the new data is reported. Events are
// compared right after the call without waiting, so the callbacks must run inside
// WBQ_UpdateContact and not on the worker.
TEST_F(WbqPlugin, ContactsAreStoredUnderTheirKeyAndReported) {
  void* handle = init(host);
  struct Case {
    const char* name;
    std::string data;
    std::vector<HostEvent> events;
  };
  // The key is voipPhone if present, then imAlias, then DisplayName, and "new contact" if there is
  // none of them. Row 1 has voipPhone=555, so "Old Name" is deleted and "555" written. Row 4 takes
  // "ann.im" over DisplayName "A", and finds it although the line is spelt IMAlias. Row 5 has no
  // key line; there "bare" becomes "bare=" and "=skipped" is dropped for lack of a name. Bare "\n"
  // is reported as "\r\n".
  const Case cases[] = {
      {"Old Name",
       "DisplayName=Ann\r\nvoipPhone=555\r\nemail=a@b",
       {{"deleted", "Old Name", ""}, {"data", "555", "DisplayName=Ann\r\nvoipPhone=555\r\nemail=a@b"}}},
      {"555", "voipPhone=555\nDisplayName=Ann B", {{"data", "555", "voipPhone=555\r\nDisplayName=Ann B"}}},
      // A change of case alone is the same contact.
      {"ANN", "DisplayName=ann", {{"data", "ANN", "DisplayName=ann"}}},
      {"x", "IMAlias=ann.im\r\nDisplayName=A", {{"deleted", "x", ""}, {"data", "ann.im", "IMAlias=ann.im\r\nDisplayName=A"}}},
      {"y",
       "city=Ljubljana\r\nbare\r\n=skipped",
       {{"deleted", "y", ""}, {"data", "new contact", "city=Ljubljana\r\nbare="}}},
      {"new contact", "", {{"data", "new contact", "DisplayName="}}},
      // Names from outside stay one key: no "\" or "/" reaches another key.
      {"a/b\\c", "voipPhone=a/b\\c", {{"data", "a/b\\c", "voipPhone=a/b\\c"}}},
  };
  // The rows share one cache and build on each other: row 2 updates the "555" that row 1 stored.
  // The events are cleared before each row, so a row sees just its own.
  for (const Case& c : cases) {
    host.clear();
    EXPECT_EQ(WBQ_UpdateContact(handle, c.name, c.data.c_str()), PLUGIN_RESULT_OK) << c.name;
    EXPECT_EQ(host.events(), c.events) << c.name;
  }
  // Seven rows leave five keys, because "555" and "new contact" were each written twice and the
  // replaced names are gone. Sorting makes the comparison independent of the order in which the
  // cache lists its names.
  auto names = cache.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"555", "ANN", "a/b\\c", "ann.im", "new contact"}));

  // The profile lives in the same cache under kMyProfile, but is reported to the host with an
  // empty name.
  host.clear();
  EXPECT_EQ(WBQ_UpdateMyProfile(handle, "DisplayName=Me\r\nCity=Koper"), PLUGIN_RESULT_OK);
  EXPECT_EQ(host.events(), (std::vector<HostEvent>{{"data", "", "DisplayName=Me\r\nCity=Koper"}}));
  EXPECT_EQ(cache.Read(kMyProfile), (ContactLines{{"DisplayName", "Me"}, {"City", "Koper"}}));

  host.clear();
  EXPECT_EQ(WBQ_DeleteContact(handle, "555"), PLUGIN_RESULT_OK);
  EXPECT_EQ(host.events(), (std::vector<HostEvent>{{"deleted", "555", ""}}));
  EXPECT_TRUE(cache.Read("555").empty());
}

// What the service receives for each action, as multipart form fields from the HTTP component.
TEST_F(WbqPlugin, RequestBodiesKeepEveryFieldIntact) {
  void* handle = init(host);
  // Values chosen to break a careless encoder: a display name that contains "&pkey=delete" must
  // stay one field, "#a" must survive in the homepage, and "a=b" shows that a line is split at its
  // first "=". The literals are split after \xBE because a hex escape swallows following hex
  // digits, and the "e" of "ensko" is one.
  const std::string contact =
      "voipPhone=100@sip.example\r\nDisplayName=Tom & Jerry&pkey=delete\r\nimAlias=tj\r\ncountry=SI\r\ncity=Maribor\r\n"
      "language=sl\r\nhomephone=1\r\nworkphone=2\r\nmobilephone=3\r\nhomepage=http://x/#a\r\nemail=t@j\r\n"
      "gender=\xC5\xBE" "ensko\r\nbirthyear=1990\r\nbirthmonth=5\r\nbirthday=7\r\n"
      "ringtone=\xC4\x8D\xC4\x87\xC5\xA1\xC4\x91\xC5\xBE\r\naboutme=\xC4\x8C\xC4\x86\xC5\xA0\xC4\x90\xC5\xBD a=b\r\n"
      "categories=dru\xC5\xBE" "ina\r\nportrait=p.jpg";
  ASSERT_EQ(WBQ_AddContact(handle, "100@sip.example", contact.c_str()), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_UpdateMyProfile(handle, "DisplayName=Me\r\nCity=Koper"), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_DeleteContact(handle, "Old & Gone"), PLUGIN_RESULT_OK);
  // The list is separated by \x01. The two trailing separators produce empty entries, which must
  // not reach the service: it gets "carol,dave".
  ASSERT_EQ(WBQ_SetBlockedUsers(handle, "carol\x01" "dave\x01\x01"), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_ReqContactList(handle, "42", nullptr), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_ReqMyProfile(handle), PLUGIN_RESULT_OK);
  ASSERT_TRUE(waitRequests(7));

  // The account fields that open each body. The HTTP component sends spReq twice, while the
  // URL-encoded fallback sends it once, so the two tests expect different lists.
  const Fields account{{"spReq", "1"}, {"spReq", "1"}, {"username", "alice"}, {"password", kPassword}};
  auto plus = [&](Fields more) {
    Fields all = account;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Expected {
    std::string target;
    Fields fields;
  };
  const Expected expected[] = {
      {"/orvela/user/addContact.php",
       plus({{"contact", "100"},          {"displayName", "Tom & Jerry&pkey=delete"},
             {"imAlias", "tj"},           {"country", "SI"},
             {"city", "Maribor"},         {"language", "sl"},
             {"homephone", "1"},          {"officephone", "2"},
             {"mobilephone", "3"},        {"homepage", "http://x/#a"},
             {"email", "t@j"},            {"gender", "zensko"},
             {"birthdate", "1990-5-7"},   {"ringtone", "ccsdz"},
             {"about", "CCSDZ a=b"},      {"categories", "druzina"},
             {"picture", "p.jpg"},        {"addContact", "1"}})},
      {"/orvela/user/myProfile.php",
       plus({{"save", "1"}, {"remote", "1"}, {"displayname", "Me"}, {"city", "Koper"}})},
      {"/orvela/user/contacts.php", plus({{"pkey", "delete"}, {"pvalue", "remote=Old & Gone"}})},
      {"/orvela/user/contacts.php", plus({{"pkey", "block"}, {"pvalue", "remote=carol,dave"}})},
      {"/orvela/user/contacts.php", plus({{"getContactId", "42"}})},
      {"/orvela/user/contacts.php", account},
      {"/orvela/user/myProfile.php", account},
  };
  const auto requests = server.requests();
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(requests[i].method, "POST") << i;
    EXPECT_EQ(requests[i].target, expected[i].target) << i;
    EXPECT_NE(requests[i].header("Content-Type").find("multipart/form-data"), std::string::npos) << i;
    EXPECT_EQ(requests[i].fields, expected[i].fields) << i;
  }
  // The cache keeps blocked users joined by commas, the form sent to the service, and not by the
  // \x01 of the plug-in interface.
  EXPECT_EQ(cache.BlockedUsers(), "carol,dave");
  for (const auto& line : host.logLines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(WbqPlugin, FallbackSendsTheSameFieldsUrlEncoded) {
  // Installed before init, so that no request of this test can go out through the real component.
  SetHttpComponentFactory([](const WebSettings&) { return std::make_unique<FailingComponent>(); });
  void* handle = init(host);
  ASSERT_EQ(WBQ_DeleteContact(handle, "Tom & Jerry=1"), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_UpdateMyProfile(handle, "DisplayName=A&B"), PLUGIN_RESULT_OK);
  ASSERT_TRUE(waitRequests(2));
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].fields, (Fields{{"spReq", "1"},
                                        {"username", "alice"},
                                        {"password", kPassword},
                                        {"pkey", "delete"},
                                        {"pvalue", "remote=Tom & Jerry=1"}}));
  EXPECT_EQ(requests[1].fields, (Fields{{"spReq", "1"},
                                        {"username", "alice"},
                                        {"password", kPassword},
                                        {"save", "1"},
                                        {"remote", "1"},
                                        {"displayname", "A&B"}}));
  // A "&" follows the last pair too. The field comparison above shows that it adds no empty field
  // on the receiving side.
  EXPECT_EQ(requests[1].body.back(), '&');
  // The server sees a request before the worker has logged its reply, so waiting for requests is
  // not enough here. This line belongs to the last request, and the worker handles them in order,
  // so the earlier lines are there as well. size=2 is the length of the reply "ok".
  EXPECT_TRUE(testsupport::waitUntil([&] {
    const auto lines = host.logLines();
    return std::find(lines.begin(), lines.end(), "7|WBQ|HTTPS2\tout\tupdateProfile\tsize=2") != lines.end();
  }, kDeadline));
  const auto lines = host.logLines();
  for (const char* expected : {"7|WBQ|HTTPS\tin\tdeleteContact", "7|WBQ|HTTPS\tERROR\tEHttpComponentError\tforced",
                               "7|WBQ|HTTPS2\tin\tdeleteContact", "7|WBQ|HTTPS\tres=ok\tdeleteContact"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  for (const auto& line : lines) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;

  // The blocked-user fetch falls back the same way, on the caller's thread.
  uint32_t size = 0;
  // Size 0 has no room even for the terminating null, so the call reports a short buffer. The
  // request count is checked without waiting because the fetch is finished when the call returns.
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, nullptr, &size), PLUGIN_RESULT_BUFFER_TOO_SMALL);
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(request(2).header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request(2).fields, (Fields{{"spReq", "1"}, {"username", "alice"}, {"password", kPassword},
                                       {"section", "blocked"}}));
}

TEST_F(WbqPlugin, BlockedUsersAreFetchedAtOnce) {
  void* handle = init(host);
  // The user is the second field of a record: "1|carol|x" gives "carol". Unlike contact numbers,
  // these names keep their domain, as in "dave@x".
  server.setHandler(testsupport::DirectoryReplies{.blocked = {"1|carol|x", "2|dave@x|y"}}.handler());
  const std::string expected = std::string("carol\x01" "dave@x");
  std::vector<char> buffer(64, '#');
  // "carol", \x01 and "dave@x" take 5 + 1 + 6 = 12 bytes, and 13 with the terminating null.
  // Offering 12 must leave the buffer untouched, as the "#" shows, and set size to 13. The next
  // call passes that size back and succeeds.
  uint32_t size = static_cast<uint32_t>(expected.size());  // one byte short
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, buffer.data(), &size), PLUGIN_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, buffer.data(), &size), PLUGIN_RESULT_OK);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(cache.BlockedUsers(), "carol,dave@x");
  ASSERT_GE(server.requestCount(), 1u);
  EXPECT_EQ(request(0).fields, (Fields{{"spReq", "1"}, {"username", "alice"}, {"password", kPassword},
                                       {"section", "blocked"}}));

  // A failed fetch answers the cache.
  server.setHandler([](const WebRequest&) { return WebReply::Ok("error"); });
  // Written directly to the cache, so that the answer can be told from the list fetched before.
  // "erin", \x01 and "frank" make 10 bytes, so 11 are asked for.
  cache.SetBlockedUsers("erin,frank");
  size = 0;
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, nullptr, &size), PLUGIN_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(WBQ_GetBlockedUsers(handle, buffer.data(), &size), PLUGIN_RESULT_OK);
  EXPECT_EQ(std::string(buffer.data()), "erin\x01" "frank");
}

TEST_F(WbqPlugin, ContactListReplies) {
  void* handle = init(host);
  // A failed fetch reports the cached contacts, never the profile.
  ASSERT_EQ(WBQ_UpdateContact(handle, "700", "voipPhone=700"), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_UpdateMyProfile(handle, "DisplayName=Me"), PLUGIN_RESULT_OK);
  // Both updates must be answered by the old handler before it is replaced. Otherwise the failing
  // reply meant for the list request could go to one of them.
  ASSERT_TRUE(waitRequests(2));
  server.setHandler([](const WebRequest&) { return WebReply::Status(500, "error"); });
  host.clear();
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !host.events().empty(); }, kDeadline));
  EXPECT_EQ(host.events(), (std::vector<HostEvent>{{"data", "700", "voipPhone=700"}}));

  // "ok" with records: the "@" cut, "#" kept, short records padded, an empty first field dropped.
  server.setHandler([](const WebRequest&) {
    return WebReply::Ok(
        "ok<input type=\"hidden\" name=\"contactData\" "
        "value=\"200@dom|Bob|b.jpg|bobby|SI|Kranj|sl|h#1|w|m|http://b/#top|b@x|ring|1|friends\">\n"
        "<input type=\"hidden\" name=\"contactData\" value=\"|Nobody\">\n"
        "<input type=\"hidden\" name=\"contactData\" value=\"300|Short\">");
  });
  host.clear();
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_TRUE(testsupport::waitUntil([&] { return host.events().size() >= 2; }, kDeadline));
  const auto events = host.events();
  // The 15 fields of the record become 15 named lines in a different order: the first field,
  // "200@dom", is cut to "200" and gives both the key and the third line, voipPhone. The record
  // with the empty first field would have come second, so finding "300" at index 1 shows that it
  // was dropped.
  EXPECT_EQ(events[0], (HostEvent{"data", "200",
                                  "DisplayName=Bob\r\nportrait=b.jpg\r\nvoipPhone=200\r\nimAlias=bobby\r\ncountry=SI\r\n"
                                  "city=Kranj\r\nlanguage=sl\r\nhomephone=h#1\r\nworkphone=w\r\nmobilephone=m\r\n"
                                  "homepage=http://b/#top\r\nemail=b@x\r\nringtone=ring\r\nvoipChanged=1\r\n"
                                  "categories=friends"}));
  EXPECT_EQ(events[1].name, "300");
  EXPECT_EQ(LineValue(cache.Read("300"), "DisplayName"), "Short");
  EXPECT_EQ(LineValue(cache.Read("200"), "homepage"), "http://b/#top");

  // "ok" alone stores and reports nothing.
  server.setHandler([](const WebRequest&) { return WebReply::Ok("ok"); });
  host.clear();
  const size_t before = server.requestCount();
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_ReqMyProfile(handle), PLUGIN_RESULT_OK);  // queued behind it: its answer means the first is done
  ASSERT_TRUE(testsupport::waitUntil([&] { return !host.events().empty(); }, kDeadline));
  EXPECT_EQ(server.requestCount(), before + 2);
  // The one event is the profile's answer, empty because "ok" carries no profile text. An event
  // from the list would have come before it and broken the comparison.
  EXPECT_EQ(host.events(), (std::vector<HostEvent>{{"data", "", ""}}));
}

// A list longer than one stored batch: every contact reported once in the server's order, and each cached contact
// holds only its fresh lines.
TEST_F(WbqPlugin, ALongContactListIsStoredWholeAndReportedInOrder) {
  void* handle = init(host);
  // Number 1200 returns in the reply as entry 200. Its "stale" line shows whether a stored contact
  // is replaced or merely added to.
  ASSERT_EQ(WBQ_UpdateContact(handle, "1200", "voipPhone=1200\r\nstale=1"), PLUGIN_RESULT_OK);
  ASSERT_TRUE(waitRequests(1));
  constexpr int kContacts = 620;
  std::string reply = "ok";
  for (int i = 0; i < kContacts; ++i)
    reply += "<input type=\"hidden\" name=\"contactData\" value=\"" + std::to_string(1000 + i) + "|Name " +
             std::to_string(i) + "\">\n";
  server.setHandler([reply](const WebRequest&) { return WebReply::Ok(reply); });
  host.clear();
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_TRUE(testsupport::waitUntil([&] { return host.events().size() >= kContacts; }, kDeadline));
  const auto events = host.events();
  // The wait ends at 620 or more events; this check then catches a contact reported twice.
  ASSERT_EQ(events.size(), static_cast<size_t>(kContacts));
  for (int i = 0; i < kContacts; ++i) {
    const std::string number = std::to_string(1000 + i);
    ASSERT_EQ(events[i].name, number);
    ASSERT_EQ(LineValue(SplitContactLines(events[i].data), "DisplayName"), "Name " + std::to_string(i));
  }
  // The record "1200|Name 200" has two fields and is padded to the full 15 lines. "stale" is gone,
  // and LineValue gives "" for a missing line. The total stays at 620 because 1200 was
  // overwritten, not added.
  const ContactLines stored = cache.Read("1200");
  EXPECT_EQ(stored.size(), 15u);
  EXPECT_EQ(LineValue(stored, "stale"), "");
  EXPECT_EQ(LineValue(stored, "DisplayName"), "Name 200");
  EXPECT_EQ(cache.Names().size(), static_cast<size_t>(kContacts));
}

// Compresses text in one step. Window bits of 31 are zlib's 15 plus 16, which selects the gzip
// wrapper instead of the zlib one. The output has deflateBound bytes and some slack, so one
// deflate call with Z_FINISH can complete, and it is then cut to total_out. The const_cast is
// there because next_in is not a const pointer by default; deflate just reads from it.
std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The client has to offer gzip and then unpack the body before looking for records: the name "900"
// can be found only in the inflated text.
TEST_F(WbqPlugin, GzipRepliesAreInflated) {
  void* handle = init(host);
  server.setHandler([](const WebRequest& r) {
    EXPECT_NE(r.header("Accept-Encoding").find("gzip"), std::string::npos);
    return WebReply::Status(200, gzip("ok<input type=\"hidden\" name=\"contactData\" value=\"900|Zipped\">"),
                            "Content-Encoding: gzip\r\n");
  });
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !host.events().empty(); }, kDeadline));
  EXPECT_EQ(host.events()[0].name, "900");
  EXPECT_EQ(LineValue(cache.Read("900"), "DisplayName"), "Zipped");
}

TEST_F(WbqPlugin, ProfileReplies) {
  void* handle = init(host);
  ASSERT_EQ(WBQ_UpdateMyProfile(handle, "DisplayName=Cached"), PLUGIN_RESULT_OK);
  ASSERT_TRUE(waitRequests(1));
  struct Case {
    std::string reply, reported;
  };
  // In the first row the text between the markers is the profile, with the "|" at the end of each
  // line removed. A reply that starts with "ok" but has no markers reports an empty profile, while
  // "error" falls back to the cached one.
  const Case cases[] = {
      {"ok\n[dll.wbq.start]DisplayName=Me|\r\nCity=X|[dll.wbq.end]", "DisplayName=Me\r\nCity=X"},
      {"ok but no markers", ""},
      {"error", "DisplayName=Cached"},
  };
  for (const Case& c : cases) {
    // The handler holds c by reference. Each turn waits for the event that the reply causes before
    // the next turn replaces the handler.
    server.setHandler([&](const WebRequest&) { return WebReply::Ok(c.reply); });
    host.clear();
    ASSERT_EQ(WBQ_ReqMyProfile(handle), PLUGIN_RESULT_OK);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.events().empty(); }, kDeadline)) << c.reply;
    EXPECT_EQ(host.events(), (std::vector<HostEvent>{{"data", "", c.reported}})) << c.reply;
  }
  // Fetched profiles are passed to the host but not stored, so the cache still holds what
  // WBQ_UpdateMyProfile wrote.
  EXPECT_EQ(cache.Read(kMyProfile), (ContactLines{{"DisplayName", "Cached"}}));
}

TEST_F(WbqPlugin, OneWorkerForAllHandlesAndFinalizeDuringARequest) {
  TestHost second{"bob", "pw", server.hostPort()};
  void* first = init(host);
  // The worker appears with the first handle, is shared by the second, and goes when the last
  // handle is finalised, as the null at the end shows.
  RequestWorker* worker = RequestWorker::Current();
  ASSERT_NE(worker, nullptr);
  void* other = init(second);
  EXPECT_EQ(RequestWorker::Current(), worker);

  // The first request hangs at the server; the others wait behind it in the queue.
  server.setHandler([](const WebRequest&) { return WebReply{"", true}; });
  ASSERT_EQ(WBQ_ReqContactList(first, nullptr, nullptr), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_ReqMyProfile(first), PLUGIN_RESULT_OK);
  ASSERT_EQ(WBQ_DeleteContact(first, "gone"), PLUGIN_RESULT_OK);
  // Makes sure the first request is running, not just queued, when finalize is called. Finalising
  // then has to deal with one request in flight and two still waiting.
  ASSERT_TRUE(waitRequests(1));
  EXPECT_EQ(finalize(first), PLUGIN_RESULT_OK);  // cancels the running request, drops the queued ones
  EXPECT_EQ(RequestWorker::Current(), worker);

  // The other handle goes on with the same worker; the first one's requests never reach the server.
  server.setHandler([](const WebRequest&) { return WebReply::Ok("ok"); });
  ASSERT_EQ(WBQ_ReqMyProfile(other), PLUGIN_RESULT_OK);
  // Two in total: the hung request and bob's. Had one of the first handle's queued requests been
  // sent, it would show up as request 1 or raise the final count.
  ASSERT_TRUE(waitRequests(2));
  EXPECT_EQ(request(1).field("username"), "bob");
  EXPECT_TRUE(testsupport::waitUntil([&] { return !second.events().empty(); }, kDeadline));
  EXPECT_EQ(finalize(other), PLUGIN_RESULT_OK);
  EXPECT_EQ(RequestWorker::Current(), nullptr);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(WbqPlugin, WrongServerCertificateFailsBothWays) {
  const auto& certs = WebCertificates::Get();
  WebServiceDouble wrong([](const WebRequest&) { return WebReply::Ok("ok"); },
                         WebServiceDouble::TlsFiles{certs.otherHostCert, certs.otherHostKey, ""});
  TestHost victim{"alice@example.org", kPassword, wrong.hostPort()};
  void* handle = init(victim);
  // Returns OK although its request is bound to fail, because the call stores the contact, reports
  // it and leaves the sending to the worker.
  ASSERT_EQ(WBQ_UpdateContact(handle, "700", "voipPhone=700"), PLUGIN_RESULT_OK);
  victim.clear();
  ASSERT_EQ(WBQ_ReqContactList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  // Both ways refuse the server, and the cached contacts are reported.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !victim.events().empty(); }, kDeadline));
  EXPECT_EQ(victim.events(), (std::vector<HostEvent>{{"data", "700", "voipPhone=700"}}));
  // The handshake ends before a request is written, so no account data reaches this server.
  EXPECT_EQ(wrong.requestCount(), 0u);
  // The component refused the name, and the fallback refused it too instead of sending in the clear.
  const auto lines = victim.logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "7|WBQ|HTTPS2\tERROR\tEBlockSockError\tRequestHttpPage error: "
                                                   "SSL_ClientInit failed"),
            2);
  EXPECT_EQ(finalize(handle), PLUGIN_RESULT_OK);  // before the host it reports to goes
}

// Against TLS 1.3 servers that accept and stay silent or trickle one byte at a time, the blocked-user fetch on the
// caller's thread ends within the request's deadline (both ways of sending, then the cache), and finalize during
// such a request, on the worker or on another thread of the host, cancels it and returns at once.
TEST_F(WbqPlugin, SlowTls13ServersHoldNoCallPastItsDeadline) {
  using Clock = std::chrono::steady_clock;
  platform::RegIniFile settings(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web");
  settings.WriteInteger("", "ComponentTimeoutMs", 700);
  settings.WriteInteger("", "SocketTimeoutMs", 700);
  settings.WriteInteger("", "FallbackTimeoutMs", 700);
  // Room for three limits of 700 ms, 2100 ms in all, before the slack added in the comparison
  // below.
  const uint32_t deadlineMs = 700 * 3;
  auto tls13 = goodTls();
  tls13.minVersion = TLS1_3_VERSION;
  // The trickling reply announces 100000 bytes and keeps delivering a few. A timeout that starts
  // again with each received byte would not end it; a deadline for the whole request does.
  const struct {
    const char* name;
    WebReply reply;
  } cases[] = {
      {"silent", WebReply{"", true}},
      {"trickling", WebReply{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nok" + std::string(100000, 'x'), true,
                             false, 200}},
  };
  for (const auto& c : cases) {
    WebServiceDouble slow([&](const WebRequest&) { return c.reply; }, tls13);
    TestHost user{"alice@example.org", kPassword, slow.hostPort()};
    void* handle = init(user);
    // Both ways of sending fail against this server, so the fetch must end with this cached entry.
    cache.SetBlockedUsers("erin");
    std::vector<char> buffer(64, '#');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    auto start = Clock::now();
    EXPECT_EQ(WBQ_GetBlockedUsers(handle, buffer.data(), &size), PLUGIN_RESULT_OK) << c.name;
    // The deadline, and slack for the handshakes under sanitizers on a loaded machine.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(deadlineMs) + std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(std::string(buffer.data()), "erin") << c.name;

    // Long limits now: only the cancel can end the request in time.
    settings.WriteInteger("", "FallbackTimeoutMs", 600000);
    settings.WriteInteger("", "ComponentTimeoutMs", 600000);
    TestHost waiting{"alice@example.org", kPassword, slow.hostPort()};
    void* busy = init(waiting);
    // Taken after the first fetch, whose own attempts may already have been counted.
    const size_t before = slow.requestCount();
    ASSERT_EQ(WBQ_ReqContactList(busy, nullptr, nullptr), PLUGIN_RESULT_OK);
    ASSERT_TRUE(slow.waitForRequests(before + 1, 60000)) << c.name;
    start = Clock::now();
    EXPECT_EQ(finalize(busy), PLUGIN_RESULT_OK) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;

    // A blocked-user fetch that the host runs on a thread of its own: finalize on the host's thread ends it and
    // returns only after it has.
    TestHost fetching{"alice@example.org", kPassword, slow.hostPort()};
    void* fetchHandle = init(fetching);
    // Marks that the fetch has not returned yet, so it must differ from the result codes. The
    // variable is atomic because the fetching thread writes it while this one reads it.
    constexpr uint32_t kRunning = 0xFFFFFFFF;
    std::atomic<uint32_t> fetched{kRunning};
    std::thread fetch([&] {
      std::vector<char> list(64, '#');
      uint32_t listSize = static_cast<uint32_t>(list.size());
      fetched = WBQ_GetBlockedUsers(fetchHandle, list.data(), &listSize);
    });
    // Finalising must meet the fetch in progress. Without this wait it could close the handle
    // first, and the fetch would find it invalid.
    ASSERT_TRUE(slow.waitForRequests(before + 2, 60000)) << c.name;
    start = Clock::now();
    EXPECT_EQ(finalize(fetchHandle), PLUGIN_RESULT_OK) << c.name;
    // Read before join, since after join there is a result in any case and the check would say
    // nothing about finalize.
    EXPECT_NE(fetched.load(), kRunning) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    fetch.join();
    // A cancelled fetch returns PLUGIN_RESULT_FALSE and does not answer from the cache as a
    // timed-out one does.
    EXPECT_EQ(fetched.load(), PLUGIN_RESULT_FALSE) << c.name;
    uint32_t none = 0;
    EXPECT_EQ(WBQ_GetBlockedUsers(fetchHandle, nullptr, &none), PLUGIN_RESULT_INVALID_HANDLE) << c.name;

    EXPECT_EQ(finalize(handle), PLUGIN_RESULT_OK) << c.name;
    // Back to the short limits, because the next case starts with a fetch measured against
    // deadlineMs. SocketTimeoutMs was not raised and needs no reset.
    settings.WriteInteger("", "FallbackTimeoutMs", 700);
    settings.WriteInteger("", "ComponentTimeoutMs", 700);
  }
}

}  // namespace
}  // namespace directory
