#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/StringList.h"
#include "base/props/PropertyList.h"
#include "framework/streams/NetQuery.h"
#include "framework/streams/tests/StreamFixture.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

std::string Row(const std::string& name, const std::string& id) {
  base::TZNB_PropertyList row;
  row.SetValue("USER_NAME", name);
  row.SetValue("USER_ID", id);
  return row.GetText();
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\x07") + r;
  return out;
}

std::vector<std::string> Names(const base::TStringList& rows) {
  std::vector<std::string> out;
  for (int i = 0; i < rows.Count(); ++i) out.push_back(base::TZNB_PropertyList(rows.Strings(i)).GetValue("USER_NAME"));
  return out;
}

class QueryTest : public ConnectedClient {
 protected:
  // The server opens every query with `code` in its answer.
  void answerQueries(const std::string& code = "1") {
    answerWith([code](const std::string& request) -> std::optional<std::string> {
      if (request.rfind("EA14;", 0) == 0) return ServerText("EA14", {code});
      return std::nullopt;
    });
  }
  int32_t open(const std::string& sortKey = "") {
    answerQueries();
    int32_t id = 0;
    EXPECT_EQ(client->FIND_FIRST(0xEA14, "filter", sortKey, id), ZNB_RESULT_OK);
    EXPECT_GT(id, 0);
    return id;
  }
  // A block of rows for query `id`; an empty block completes it.
  void rows(int32_t id, const std::string& data, const std::string& type = "1") {
    serverSends(ServerText("EA14", {std::to_string(id), type, data}));
  }
  void complete(int32_t id) { rows(id, ""); }
  // Rows of a sorted query may still move until the result is complete.
  bool completed(int32_t id) {
    return waitUntil([&] {
      TZNB_NET_Operation* op = nullptr;
      return client->FIND_OPERATION(id, op) && op->State() == OPERATION_STATE_COMPLETED;
    });
  }
  // The rows of a query as FIND_NEXT sees them once the server has completed it.
  int32_t next(int32_t id, int32_t first, int32_t last, base::TStringList& out, int32_t& total) {
    return client->FIND_NEXT(id, first, last, &out, total);
  }
};

TEST_F(QueryTest, RowsArriveInBlocksAndAreReadUntilTheResultIsComplete) {
  const int32_t id = open();
  EXPECT_TRUE(server.waitForBody([&](const std::string& b) {
    return IsRequest(b, "EA14;" + std::to_string(id) + ";filter");
  }));
  rows(id, Joined({Row("a", "1"), Row("b", "2")}));
  rows(id, Joined({Row("c", "3"), Row("d", "4"), Row("e", "5")}));
  complete(id);
  base::TStringList out;
  int32_t total = -1;
  EXPECT_EQ(next(id, 0, 999, out, total), ZNB_RESULT_OK);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Past the end of a complete result.
  base::TStringList more;
  EXPECT_EQ(next(id, 5, 999, more, total), ZNB_ERROR_NO_MORE_ROWS);
  EXPECT_EQ(more.Count(), 0);
  EXPECT_EQ(total, 5);
  // With Last 1 rows 0 and 1 are appended; row 2 is read but not appended.
  base::TStringList two;
  EXPECT_EQ(next(id, 0, 1, two, total), ZNB_RESULT_OK);
  EXPECT_EQ(Names(two), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(client->FIND_CLOSE(id), ZNB_RESULT_OK);
  EXPECT_TRUE(server.waitForBody([&](const std::string& b) { return IsRequest(b, "EA20;" + std::to_string(id)); }));
  EXPECT_EQ(client->FIND_CLOSE(id), ZNB_ERROR_INVALID_QUERY_ID);
  EXPECT_EQ(next(id, 0, 1, two, total), ZNB_ERROR_INVALID_QUERY_ID);
  EXPECT_EQ(client->FIND_CLOSE(0), ZNB_RESULT_NONE);
  EXPECT_EQ(client->Operations().Count(), 0u);
}

TEST_F(QueryTest, EmptyCompleteResultHasNoMoreRows) {
  const int32_t id = open();
  complete(id);
  base::TStringList out;
  int32_t total = -1;
  EXPECT_EQ(next(id, 0, 999, out, total), ZNB_ERROR_NO_MORE_ROWS);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(out.Count(), 0);
}

// A result that never completes: FIND_NEXT gives up after its own limit, not after a row wait's much longer one.
TEST_F(QueryTest, FindNextStopsAtItsLimitWhileRowsAreMissing) {
  const int32_t id = open();
  rows(id, Row("a", "1"));
  base::TStringList out;
  int32_t total = 0;
  EXPECT_EQ(next(id, 0, 999, out, total), ZNB_RESULT_OK);  // one row came
  EXPECT_EQ(out.Count(), 1);
  base::TStringList none;
  EXPECT_EQ(next(id, 1, 999, none, total), ZNB_ERROR_TIMEOUT);
  EXPECT_EQ(total, 1);
}

TEST_F(QueryTest, FindFirstFailuresLeaveNoQueryBehind) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    int32_t result;
  };
  const Case cases[] = {
      {"refused", ServerText("EA14", {"2147487796"}), ZNB_ERROR_INVALID_QUERY_ID},
      {"no code", ServerText("EA14", {}), ZNB_RESULT_NONE},
      {"not a number", ServerText("EA14", {"yes"}), ZNB_RESULT_NONE},
      {"no answer", std::nullopt, ZNB_ERROR_NETWORK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith([answer = c.answer](const std::string&) { return answer; });
    int32_t id = -1;
    EXPECT_EQ(client->FIND_FIRST(0xEA14, "", "", id), c.result);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(client->Operations().Count(), 0u);
  }
  base::TStringList out;
  int32_t total = -1;
  EXPECT_EQ(client->FIND_NEXT(0, 0, 1, &out, total), ZNB_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(client->FIND_NEXT(5, 0, 1, nullptr, total), ZNB_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(client->FIND_NEXT(5, 0, 1, &out, total), ZNB_ERROR_INVALID_QUERY_ID);
  // Not logged on.
  client->NET_DISCONNECT();
  ASSERT_TRUE(waitUntil([&] { return client->GET_CONNECTION_STATE(1) != NETWORK_LAYER_STATE_LOGGED; }));
  int32_t id = -1;
  EXPECT_EQ(client->FIND_FIRST(0xEA14, "", "", id), ZNB_ERROR_NOT_LOGGED_ON);
  EXPECT_EQ(id, 0);
}

// Case variants of one name sort next to each other, duplicates stay.
TEST_F(QueryTest, RowsSortedByAPropertyIgnoringCase) {
  const int32_t id = open("USER_NAME");
  rows(id, Joined({Row("bob", "1"), Row("Carol", "2"), Row("alice", "3")}));
  rows(id, Joined({Row("Alice", "4"), Row("BOB", "5"), Row("alice", "6")}));
  rows(id, "USER_ID\x05" "7");  // no name: sorts as the empty name
  complete(id);
  ASSERT_TRUE(completed(id));
  base::TStringList out;
  int32_t total = 0;
  ASSERT_EQ(next(id, 0, 999, out, total), ZNB_RESULT_OK);
  ASSERT_EQ(total, 7);
  auto names = Names(out);
  EXPECT_EQ(names[0], "");
  for (auto& n : names) n = base::LowerCase(n);
  EXPECT_EQ(names, (std::vector<std::string>{"", "alice", "alice", "alice", "bob", "bob", "carol"}));
}

// Row messages that are not for a running query, or not well formed, change nothing and bring nothing down.
TEST_F(QueryTest, HostileRowMessagesAreRejected) {
  const int32_t id = open();
  const std::string sid = std::to_string(id);
  LogCapture log;
  const std::string messages[] = {
      ServerText("EA14", {"9999", "1", Row("x", "1")}),            // no such query
      ServerText("EA14", {"-1", "1", Row("x", "1")}),              // no such query
      ServerText("EA14", {"12abc", "1", Row("x", "1")}),           // no number
      ServerText("EA14", {"", "1", Row("x", "1")}),                // no id
      ServerText("EA14", {}),                                      // nothing at all
      "\x01" "EA14",                                               // id alone
      ServerText("EA14", {sid, "2", Row("x", "1")}),               // another result type
      ServerText("EA14", {sid, "one", Row("x", "1")}),             // a type that is no number
      ServerText("EA14", {"99999999999999999999", "1", "y"}),      // out of range
  };
  for (const auto& m : messages) serverSends(m);
  // A row whose values hold the list's own separators and escape bytes is stored as it came.
  const std::string odd = std::string("USER_NAME\x05\x02zz\x05\x05", 15) + "\x06\x06\x06";
  rows(id, odd);
  complete(id);
  base::TStringList out;
  int32_t total = 0;
  ASSERT_EQ(next(id, 0, 999, out, total), ZNB_RESULT_OK);
  ASSERT_EQ(total, 1);
  EXPECT_EQ(out.Strings(0), odd);
  EXPECT_EQ(log.count("INVALID_OPERATION_ID"), 7);
  EXPECT_EQ(log.count("INVALID_RESULT_TYPE"), 2);
}

// A reader waiting for the next row is woken by the block that brings it, also when that row lands at
// position 0, and by the query's end.
TEST(NetQuery, WaitingReaderWakesForTheFirstRowAndOnDestruction) {
  auto query = std::make_unique<TZNB_NET_Query>(1, "");
  auto first = std::async(std::launch::async, [&] {
    std::string row;
    int32_t r = query->RETRIEVE(0, row, 60000);
    return std::make_pair(r, row);
  });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(query->ADD("only"));
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), std::make_pair(ZNB_RESULT_OK, std::string("only")));

  // Closed while a reader (holding the query as FIND_NEXT does) waits for row 1: the wait ends with ABORTED.
  std::atomic<bool> holding{false};
  TZNB_NET_Query* held = query.get();
  auto second = std::async(std::launch::async, [&holding, held] {
    if (!held->AddReader()) return ZNB_RESULT_NONE;
    holding = true;
    std::string row;
    int32_t r = held->RETRIEVE(1, row, 60000);
    held->RemoveReader();
    return r;
  });
  ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
  delete query.release();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), ZNB_ERROR_ABORTED);
}

TEST(NetQuery, RetrieveLimitsAndParameters) {
  TZNB_NET_Query query(1, "");
  std::string row = "stale";
  EXPECT_EQ(query.RETRIEVE(-1, row), ZNB_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(row, "");
  EXPECT_EQ(query.RETRIEVE(0, row, 30), ZNB_ERROR_TIMEOUT);
  // The completion is seen twice before the reader gives up on a row that will not come.
  query.ADD("a\x07" "b");
  query.ADD("");
  EXPECT_EQ(query.RETRIEVE(1, row), ZNB_RESULT_OK);
  EXPECT_EQ(row, "b");
  EXPECT_EQ(query.RETRIEVE(2, row), ZNB_ERROR_NO_MORE_ROWS);
  EXPECT_EQ(query.GET_COUNT(), 2);
}

// Plain values become pairs of the header's names and the values; later sorting re-sorts what is there.
TEST(NetQuery, HeadersNamePlainValuesAndSortingReordersRows) {
  TZNB_NET_Query query(1, "");
  EXPECT_FALSE(query.ADD_HEADERS(""));
  ASSERT_TRUE(query.ADD_HEADERS("USER_NAME\x06USER_ID"));
  query.ADD("zed\x06" "1\x07" "Amy\x06" "2\x06" "surplus\x07" "bo");
  ASSERT_EQ(query.GET_COUNT(), 3);
  std::vector<std::pair<std::string, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    std::string row;
    ASSERT_EQ(query.RETRIEVE(i, row), ZNB_RESULT_OK);
    base::TZNB_PropertyList p(row);
    seen.emplace_back(p.GetValue("USER_NAME"), p.GetValue("USER_ID"));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"zed", "1"}, {"Amy", "2"}, {"bo", ""}}));
  query.SET_QUERY_SORT("USER_NAME");
  std::string row;
  ASSERT_EQ(query.RETRIEVE(0, row), ZNB_RESULT_OK);
  EXPECT_EQ(base::TZNB_PropertyList(row).GetValue("USER_NAME"), "Amy");
  ASSERT_EQ(query.RETRIEVE(2, row), ZNB_RESULT_OK);
  EXPECT_EQ(base::TZNB_PropertyList(row).GetValue("USER_NAME"), "zed");
}

}  // namespace
}  // namespace framework
