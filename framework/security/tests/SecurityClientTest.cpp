// The client's security, user, group and domain requests and its user list, against the framework test server.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "base/props/PropertyList.h"
#include "framework/streams/tests/StreamFixture.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

namespace fwire = testsupport::fwire;
using testsupport::waitUntil;

// ZNB_ERROR_INVALID_STATE as the server writes it: a refused right.
const std::string kRefused = "2147487750";

// The property text of a user record. extra is the password; when it is empty the key is left out,
// so applying the text keeps the password a record already has.
std::string User(int handle, const std::string& name, const std::string& domain, const std::string& extra = {}) {
  base::TZNB_PropertyList p;
  p.SetInt64("USER_HANDLE", handle);
  p.SetValue("USER_NAME", name);
  p.SetValue("USER_DOMAIN", domain);
  if (!extra.empty()) p.SetValue("USER_PASSWORD", extra);
  return p.GetText();
}

struct Change {
  int32_t code;
  int32_t handle;
  std::string name;     // of the record, when one came
  std::string children;
};

// A connected client whose change events are recorded. The handler adds to changes_ while the test
// thread polls it, so both go through lock_.
class SecurityClientTest : public ConnectedClient {
 protected:
  void SetUp() override {
    ConnectedClient::SetUp();
    // Requests naming "deny" (or handle 666) are refused, every other is confirmed; 0xEA19 lists domains.
    answerWith([](const std::string& request) -> std::optional<std::string> {
      const std::string id = request.substr(0, 4);
      if (id == "EA19") return ServerText(id, {"1", "Sales,Support"});
      // The ";" in ";666" limits the match to fields that begin with that number: "EA10;666;Sales"
      // is refused, "EA10;5;Sales" is confirmed.
      if (request.find("deny") != std::string::npos || request.find(";666") != std::string::npos)
        return ServerText(id, {kRefused});
      // The answer repeats the whole request, which PasswordsStayOutOfTraces needs: a password
      // that was sent comes back in it.
      return ServerText(id, {"1", "answer of " + request});
    });
    client->SET_ON_USER_LIST_CHANGE(
        [this](TZNB_NET_Client&, int32_t code, const TZNB_UserFields* record, int32_t handle) {
          std::lock_guard g(lock_);
          changes_.push_back({code, handle, record ? record->Name : "", record ? record->ChildList : ""});
        });
  }
  std::vector<Change> changes() {
    std::lock_guard g(lock_);
    return changes_;
  }
  bool changeCount(size_t n) {
    return waitUntil([&] { return changes().size() >= n; });
  }
  // The request and post texts the server got since the last clearBodies, in order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& b : server.bodies()) {
      fwire::Apdu a = fwire::ParseApdu(b);
      // Bodies that do not parse, are of another kind or carry no text are passed over, so other
      // traffic does not upset the exact comparisons in the tests.
      if (a.ok && a.kind == 0xA1 && a.hasText) out.push_back(a.text);
    }
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The list stays locked while its records are read, and the names are copied before the
    // unlock.
    auto* list = client->Users().LockList(0);
    for (auto* u : *list) out.push_back(u->Name);
    client->Users().UnlockList();
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<Change> changes_;
};

// Every case runs one client call and checks its result, the answer handed back and the exact text
// the server got. A case with an empty sent must be turned down by the client itself.
TEST_F(SecurityClientTest, RequestsOnTheWireAndTheirResults) {
  struct Case {
    const char* what;
    std::function<bool(TZNB_NET_Client&, std::string&)> call;
    std::string sent;  // empty: nothing may be sent
    bool result;
  };
  using C = TZNB_NET_Client;
  const std::vector<Case> cases{
      {"read", [](C& c, std::string& a) { return c.NET_READ_SECURITY("Lines", "L1", a); }, "EA08;Lines;L1", true},
      {"read refused", [](C& c, std::string& a) { return c.NET_READ_SECURITY("deny", "L1", a); }, "EA08;deny;L1",
       false},
      {"read without id", [](C& c, std::string& a) { return c.NET_READ_SECURITY("Lines", "", a); }, "", false},
      {"write", [](C& c, std::string& a) { return c.NET_WRITE_SECURITY("Lines", "L1", "512", a); },
       "EA09;Lines;L1;512", true},
      {"write without section", [](C& c, std::string& a) { return c.NET_WRITE_SECURITY("", "L1", "512", a); }, "",
       false},
      {"begin edit user", [](C& c, std::string& a) { return c.BEGIN_EDIT_USER(5, "Sales", a); }, "EA10;5;Sales",
       true},
      {"begin edit user refused", [](C& c, std::string& a) { return c.BEGIN_EDIT_USER(666, "Sales", a); },
       "EA10;666;Sales", false},
      {"begin edit user without domain", [](C& c, std::string& a) { return c.BEGIN_EDIT_USER(5, "", a); }, "", false},
      {"set properties", [](C& c, std::string& a) { return c.NET_SET_USER_PROPERTIES("USER_NAME\x05x", a); },
       "EA15;USER_NAME\x05x", true},
      {"set no properties", [](C& c, std::string& a) { return c.NET_SET_USER_PROPERTIES("", a); }, "", false},
      // Answered is enough for these, a refusal included.
      {"remove user refused", [](C& c, std::string& a) { return c.NET_REMOVE_USER(666, a); }, "EA13;666", true},
      {"domain list", [](C& c, std::string& a) { return c.NET_RETRIEVE_DOMAIN_LIST(a); }, "EA19", true},
      {"add domain", [](C& c, std::string& a) { return c.NET_ADD_DOMAIN("Support", a); }, "EA1A;Support", true},
      {"remove domain refused", [](C& c, std::string& a) { return c.NET_REMOVE_DOMAIN("deny", a); }, "EA1B;deny",
       true},
      {"begin edit domain", [](C& c, std::string& a) { return c.BEGIN_EDIT_DOMAIN("Sales", a); }, "EA1C;Sales",
       true},
      {"begin edit no domain", [](C& c, std::string& a) { return c.BEGIN_EDIT_DOMAIN("", a); }, "", false},
      {"add member", [](C& c, std::string& a) { return c.NET_ADD_USER_CHILD(5, "Anna", a); }, "EA16;5;Anna", true},
      {"add member refused", [](C& c, std::string& a) { return c.NET_ADD_USER_CHILD(5, "deny", a); },
       "EA16;5;deny", false},
      {"add member to handle 0", [](C& c, std::string& a) { return c.NET_ADD_USER_CHILD(0, "Anna", a); }, "",
       false},
      {"remove member from handle 0", [](C& c, std::string& a) { return c.NET_REMOVE_USER_CHILD(0, "Anna", a); },
       "EA17;0;Anna", true},
      // A ";" would add fields to the request: refused before anything is sent.
      {"section with ;", [](C& c, std::string& a) { return c.NET_READ_SECURITY("Lines;x", "L1", a); }, "", false},
      {"values with ;", [](C& c, std::string& a) { return c.NET_WRITE_SECURITY("Lines", "L1", "512;1", a); }, "",
       false},
      {"domain with ;", [](C& c, std::string& a) { return c.NET_ADD_DOMAIN("a;b", a); }, "", false},
      {"member with ;", [](C& c, std::string& a) { return c.NET_REMOVE_USER_CHILD(5, "a;b", a); }, "", false},
      {"properties with ;", [](C& c, std::string& a) { return c.NET_SET_USER_PROPERTIES("USER_NAME\x05;", a); }, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.clearBodies();
    // A preset text shows that a call turned down locally also empties the answer instead of
    // leaving what the caller had in it.
    std::string answer = "stale";
    EXPECT_EQ(c.call(*client, answer), c.result);
    if (c.sent.empty()) {
      EXPECT_EQ(answer, "");
      // A later request shows that nothing went out before it.
      std::string domains;
      ASSERT_TRUE(client->NET_RETRIEVE_DOMAIN_LIST(domains));
      EXPECT_EQ(texts(), std::vector<std::string>{"EA19"});
    } else {
      EXPECT_EQ(texts(), std::vector<std::string>{c.sent});
      // The caller gets the server's answer, a refusal with its code.
      const bool refused = c.sent.find("deny") != std::string::npos || c.sent.find(";666") != std::string::npos;
      // Field 0 is the server's status. For "remove user refused" the call gives true, as an
      // answer came, yet field 0 is "2147487750", so a caller who needs the outcome has to read
      // the answer.
      EXPECT_EQ(GetMessageField(answer, 0), refused ? kRefused : "1");
    }
  }
}

// The flag travels as 1 or 0: END_EDIT_USER(5, true) becomes "EA11;5;1". A true result does not
// show that the server has read the text yet, hence the polling.
TEST_F(SecurityClientTest, EndOfEditingIsPosted) {
  EXPECT_TRUE(client->END_EDIT_USER(5, true));
  EXPECT_TRUE(client->END_EDIT_DOMAIN("Sales", false));
  EXPECT_TRUE(waitUntil([&] { return texts().size() >= 2; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"EA11;5;1", "EA1D;Sales;0"}));
  client->NET_DISCONNECT();
  EXPECT_FALSE(client->END_EDIT_USER(5, true));  // no connection to post on
}

// Seven texts go in, five of them with entries. Each of these five reports one change, whether it
// adds a record or updates one; the empty text and the one made of separators report nothing.
TEST_F(SecurityClientTest, LocalListAppliesPropertyTexts) {
  client->SET_USER_PROPERTIES(User(5, "Anna", "Sales"));
  client->SET_USER_PROPERTIES(User(6, "Bert", "Sales"));
  base::TZNB_PropertyList update;
  update.SetInt64("USER_HANDLE", 5);
  update.SetValue("USER_PRIORITY", "high");
  client->SET_USER_PROPERTIES(update.GetText());
  // Without a handle every text is a new record, never found again.
  base::TZNB_PropertyList noHandle;
  noHandle.SetValue("USER_NAME", "Nobody");
  client->SET_USER_PROPERTIES(noHandle.GetText());
  client->SET_USER_PROPERTIES(noHandle.GetText());
  client->SET_USER_PROPERTIES("");
  client->SET_USER_PROPERTIES("\x06\x06");  // no entries

  EXPECT_EQ(names(), (std::vector<std::string>{"Anna", "Bert", "Nobody", "Nobody"}));
  TZNB_UserFields anna;
  ASSERT_TRUE(client->FindUser(5, anna));
  EXPECT_EQ(anna.Name, "Anna");  // kept where the update had no key
  EXPECT_EQ(anna.Priority, 2);
  TZNB_UserFields none;
  // Two records with handle 0 are in the list, yet a lookup of 0 fails.
  EXPECT_FALSE(client->FindUser(0, none));
  const auto c = changes();
  ASSERT_EQ(c.size(), 5u);
  for (const auto& change : c) EXPECT_EQ(change.code, ZNB_USER_LIST_RECORD_CHANGED);
  EXPECT_EQ(c[2].handle, 5);
  // The update text had no name, so "Anna" shows that the handler gets the merged record and not
  // just the fields that came.
  EXPECT_EQ(c[2].name, "Anna");
}

// Each step sends one server message and checks the list and the reported change. The steps build
// on one another: the list one step leaves is where the next one starts, so they cannot be
// reordered freely.
TEST_F(SecurityClientTest, ServerNotificationsMaintainTheList) {
  client->SET_USER_PROPERTIES(User(5, "Anna", "Sales"));
  // The lower case matters to the step that removes "SALES": it has to take out both handle 5 in
  // "Sales" and handle 6 in "sales".
  client->SET_USER_PROPERTIES(User(6, "Bert", "sales"));
  client->SET_USER_PROPERTIES(User(7, "Cleo", "Support"));
  client->SET_USER_PROPERTIES(User(8, "Team", "Support"));
  ASSERT_EQ(changes().size(), 4u);

  struct Step {
    const char* what;
    std::string message;
    std::vector<std::string> names;  // the list afterwards
    int32_t code;                    // the change reported (0: none)
  };
  const std::vector<Step> steps{
      {"member added", ServerText("EA16", {"8", "7"}), {"Anna", "Bert", "Cleo", "Team"}, 5122},
      {"member removed, empty list ignored", ServerText("EA17", {"8", ""}), {"Anna", "Bert", "Cleo", "Team"}, 0},
      {"member list of an unknown record", ServerText("EA16", {"99", "7"}), {"Anna", "Bert", "Cleo", "Team"}, 0},
      {"edit refused", ServerText("EA11", {"5", kRefused, User(5, "Refused", "Sales")}),
       {"Anna", "Bert", "Cleo", "Team"}, 0},
      {"edit committed", ServerText("EA11", {"5", "1", User(5, "Anne", "Sales")}), {"Anne", "Bert", "Cleo", "Team"},
       5120},
      {"edit of a new user", ServerText("EA11", {"9", "1", User(9, "Dora", "Support")}),
       {"Anne", "Bert", "Cleo", "Team", "Dora"}, 5120},
      {"user removed", ServerText("EA13", {"7"}), {"Anne", "Bert", "Team", "Dora"}, 5121},
      {"unknown user removed", ServerText("EA13", {"77"}), {"Anne", "Bert", "Team", "Dora"}, 0},
      {"handle not a number", ServerText("EA13", {"x"}), {"Anne", "Bert", "Team", "Dora"}, 0},
      {"domain added", ServerText("EA1A", {"Legal"}), {"Anne", "Bert", "Team", "Dora"}, 5123},
      {"domain removed in other letter case", ServerText("EA1B", {"SALES"}), {"Team", "Dora"}, 5124},
      {"domain list is not handled", ServerText("EA19", {"Legal"}), {"Team", "Dora"}, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t before = changes().size();
    serverSends(s.message);
    // A later message shows the step was handled: domain added reports 5123. The step's own report comes first
    // (a step that adds a domain reports 5123 itself), so the marker's is the one after it.
    serverSends(ServerText("EA1A", {"marker"}));
    // "member added" starts with 4 changes and waits for 6, its own 5122 and the marker's 5123. A
    // step that reports nothing, such as "edit refused", waits for one more only.
    const size_t expected = before + (s.code == 0 ? 1 : 2);
    ASSERT_TRUE(waitUntil([&] {
      const auto c = changes();
      return c.size() >= expected && c.back().code == 5123;
    }));
    const auto c = changes();
    // Leaves out the last change, the marker's, so that reported holds what the step itself
    // caused.
    std::vector<Change> reported(c.begin() + static_cast<std::ptrdiff_t>(before), c.end() - 1);
    EXPECT_EQ(names(), s.names);
    if (s.code == 0) {
      EXPECT_TRUE(reported.empty());
    } else {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].code, s.code);
    }
  }
  TZNB_UserFields team;
  ASSERT_TRUE(client->FindUser(8, team));
  // Still "7": the message with the empty list did not clear it, and the removal of user 7 did not
  // take the handle out of this member list.
  EXPECT_EQ(team.ChildList, "7");
}

// With this handler set, the message goes to the handler and the client leaves its own list alone.
TEST_F(SecurityClientTest, OwnerOfUserMessagesGetsThemInstead) {
  client->SET_USER_PROPERTIES(User(5, "Anna", "Sales"));
  std::mutex m;
  std::vector<std::string> seen;
  // Set while connected, before any user message arrives.
  client->SET_ON_USER_MESSAGE([&](TBlockSyncSock*, const std::string& text, uint32_t) {
    std::lock_guard g(m);
    seen.push_back(text);
  });
  serverSends(ServerText("EA13", {"5"}));
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard g(m);
    return seen.size() == 1;
  }));
  // Without the handler EA13 would have removed Anna, as the step "user removed" shows for handle
  // 7.
  EXPECT_EQ(names(), std::vector<std::string>{"Anna"});
}

TEST_F(SecurityClientTest, RetrieveUserListTakesOverTheQueryRows) {
  answerWith([](const std::string& request) -> std::optional<std::string> {
    if (request.rfind("EA14;", 0) == 0) return ServerText("EA14", {"1"});
    return std::nullopt;
  });
  // The call blocks until the query is over, and the test has to play the server's part meanwhile,
  // so the call runs on a thread of its own.
  auto result = std::async(std::launch::async, [&] { return client->RETRIEVE_USER_LIST(); });
  std::optional<fwire::Apdu> open;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& t : texts())
      if (t.rfind("EA14;", 0) == 0) return true;
    return false;
  }));
  std::string queryId;
  // The ID is what follows the five characters of "EA14;". The rows sent below have to name it to
  // reach this query.
  for (const auto& t : texts())
    if (t.rfind("EA14;", 0) == 0) queryId = t.substr(5);
  ASSERT_EQ(queryId.find(';'), std::string::npos) << "no parameters, no sort key";
  serverSends(ServerText("EA14", {queryId, "1", User(5, "Anna", "Sales") + "\x07" + User(6, "Bert", "Sales")}));
  // A block without rows ends the query; TZNB_NET_Query::ADD takes empty data as its completion.
  serverSends(ServerText("EA14", {queryId, "1", ""}));
  EXPECT_EQ(result.get(), ZNB_RESULT_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"Anna", "Bert"}));
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& t : texts())
      if (t == "EA20;" + queryId) return true;
    return false;
  }));
  EXPECT_EQ(client->Operations().Count(), 0u);

  // A refused query leaves nothing behind.
  answerWith([](const std::string& request) -> std::optional<std::string> {
    if (request.rfind("EA14;", 0) == 0) return ServerText("EA14", {kRefused});
    return std::nullopt;
  });
  // The server writes the code as an unsigned decimal; the cast gives the int32_t that the call
  // returns, -2147479546.
  EXPECT_EQ(client->RETRIEVE_USER_LIST(), static_cast<int32_t>(2147487750u));
  EXPECT_EQ(client->Operations().Count(), 0u);

  // The list belongs to the connection: a new one starts empty.
  server.dropClient();
  EXPECT_TRUE(waitUntil([&] { return client->Users().Count() == 0; }));
  EXPECT_EQ(client->RETRIEVE_USER_LIST(), ZNB_ERROR_NOT_LOGGED_ON);
}

TEST_F(SecurityClientTest, PasswordsStayOutOfTraces) {
  LogCapture log;
  std::string answer;
  const std::string properties = User(5, "Anna", "Sales", "s3cret");
  EXPECT_TRUE(client->NET_SET_USER_PROPERTIES(properties, answer));
  EXPECT_NE(answer.find("s3cret"), std::string::npos);  // the caller still gets the whole answer
  client->SET_USER_PROPERTIES(properties);
  // The second password comes from the server, so the traces of received messages are tested as
  // well as those of sent ones.
  serverSends(ServerText("EA11", {"5", "1", User(5, "Anna", "Sales", "n3wer")}));
  EXPECT_TRUE(waitUntil([&] {
    TZNB_UserFields u;
    return client->FindUser(5, u) && u.Password == "n3wer";
  }));
  // These two counts show that the call was logged and that the property name is kept. Without
  // them the zero counts below would also hold for a log that stayed silent.
  EXPECT_GT(log.count("NET_SET_USER_PROPERTIES"), 0);
  EXPECT_GT(log.count("USER_PASSWORD"), 0);
  EXPECT_EQ(log.count("s3cret"), 0);
  EXPECT_EQ(log.count("n3wer"), 0);
}

}  // namespace
}  // namespace framework

namespace framework {
namespace {

// A local reader and writer, the server's notifications and the end of the client overlap here.
// Apart from found no values are checked: the test has to end without a crash or a hang.
TEST_F(SecurityClientTest, ClientStopsWhileNotificationsAndReadersAreBusy) {
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::thread reader([&] {
    while (!stop) {
      TZNB_UserFields u;
      if (client->FindUser(3, u)) ++found;
      client->SET_USER_PROPERTIES(User(4, "Local", "Sales"));
    }
  });
  for (int i = 0; i < 300; ++i) {
    serverSends(ServerText("EA11", {"3", "1", User(3, "User" + std::to_string(i), i % 2 ? "Sales" : "Support")}));
    // Every third round removes the domain Sales, the others set the members of user 3. Round 3
    // puts the user in Sales and removes it, round 4 adds it anew in Support. Round 297 is the
    // last to remove it, and 298 brings it back, so found can still rise after the loop.
    serverSends(ServerText(i % 3 ? "EA16" : "EA1B", {i % 3 ? "3" : "SALES", "1,2"}));
  }
  EXPECT_TRUE(waitUntil([&] { return found.load() > 0; }));
  stop = true;
  // The reader uses client without a lock, so it has to be gone before reset clears the pointer.
  reader.join();
  client.reset();  // while the receive thread may still work through the notifications
}

}  // namespace
}  // namespace framework
