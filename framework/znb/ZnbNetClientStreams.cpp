// TZNB_NET_Client: file upload and queries.
#include <memory>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "framework/streams/NetQuery.h"
#include "framework/streams/NetStream.h"
#include "framework/znb/ZnbNetClient.h"
#include "platform/Clock.h"
#include "platform/Waitables.h"

namespace framework {

namespace {

uint32_t MsSince(uint32_t start) { return platform::TickDiff(platform::GetTickCount(), start); }

// A result code in decimal, signed or unsigned ("2147487796" and "-2147479500" are both 0x80001034).
int32_t CodeOf(const std::string& text, int32_t Default) {
  int64_t value = 0;
  // The text is read into 64 bits so that both halves fit: 2147487796 is too big for int32_t but
  // passes the UINT32_MAX test, while 4294967296 fails it and gives Default.
  if (!base::TryStrToInt64(base::Trim(text), value) || value < INT32_MIN || value > UINT32_MAX) return Default;
  // Going through uint32_t keeps the low 32 bits, so 2147487796 and -2147479500 both end as the
  // negative code 0x80001034.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string Hex32(int32_t value) { return base::Format("%.8X", static_cast<uint32_t>(value)); }

}  // namespace

// Upload

bool TZNB_NET_Client::NET_UPLOAD_FILE(const std::string& FileName, const std::string& Value1, uint16_t MessageID,
                                      const std::string& Value2) {
  LOG(5, "NET_UPLOAD_FILE",
      base::Format("IN\t%s\t%s\t%.8X\t%s", FileName.c_str(), Value1.c_str(), MessageID, Value2.c_str()));
  if (!socket()) return false;
  // Zero stands for the usual stream-open request; any other id is sent as given.
  if (MessageID == 0) MessageID = ZNBM_STREAM_OPEN;
  bool result = false;
  if (FileName.empty()) {
    LOG(1, "NET_UPLOAD_FILE", "WARNING\tINVALID_FILE_NAME\t" + FileName);
  } else {
    // Declared outside the try so that the stream outlives the catch and its destruction gets a
    // handler of its own below.
    std::unique_ptr<TZNB_NET_Stream> stream;
    try {
      stream = std::make_unique<TZNB_NET_Stream>(OPERATION_KIND_UPLOAD, FileName, nullptr, 0);
      // A failed add is only logged here. SEND_STRING returns 0 for an operation without an owner
      // list, so the answer test below then fails the upload.
      if (!ADD_OPERATION(stream.get())) LOG(1, "NET_UPLOAD_FILE", "WARNING\tADD_OPERATION_FAILURE");
      std::string answer;
      // The request must be built after the add, because the list replaces an id of -1 only when
      // it takes the operation in.
      const int32_t type =
          stream->SEND_STRING(BuildFrameworkMessage(MessageID, {stream->OperationID(), Value1, Value2}), answer);
      // Both must hold before any data is sent: the answer is of type 0xA2 and its first data
      // field is 1. A missing or unreadable field counts as ZNB_RESULT_NONE and fails the upload.
      if (type == 0xA2 && GetMessageFieldAsInteger(answer, 0, ZNB_RESULT_NONE) == ZNB_RESULT_OK) {
        stream->START();
        // The order sets the priority as well as the index: when several events are signalled the
        // lowest index is reported, so an abort wins over a completion.
        const platform::HANDLE events[] = {stream->AbortEvent(), stream->CompleteEvent(), stream->DataEvent()};
        while (!stream->IS_TERMINATED()) {
          // The limit applies to each gap between signals, not to the whole upload, since every
          // data event starts a new wait. Abort, timeout and a failed wait all reach the break
          // with result still false.
          const uint32_t wait = platform::WaitForMultipleObjects(3, events, false, options_.UploadWaitMs);
          if (wait == platform::WAIT_OBJECT_0 + 2) continue;
          // Complete means the sending thread ended; it says itself whether every block went out.
          if (wait == platform::WAIT_OBJECT_0 + 1) result = stream->Result() == ZNB_RESULT_OK;
          break;
        }
      } else {
        LOG(1, "NET_UPLOAD_FILE", "WARNING\tREMOTE_OPERATION_FAILURE\t" + FileName + "\t" + Value1 + "\t" + answer);
      }
    } catch (const std::exception& e) {
      LOG(0, "NET_UPLOAD_FILE", "EXCEPTION\t" + FileName + "\t" + Value1 + "\t" + base::ExceptionMessage(e));
    }
    try {
      // The base destructor takes the stream off the operation list and stops its thread, so the
      // upload does not outlive this call.
      stream.reset();
    } catch (const std::exception& e) {
      LOG(0, "STREAM", "DESTRUCTOR\t" + base::ExceptionMessage(e));
    }
  }
  if (!result)
    LOG(1, "NET_UPLOAD_FILE",
        base::Format("WARNING\tOPERATION_FAILURE\t%s\t%s\t%.8X\t%s", FileName.c_str(), Value1.c_str(), MessageID,
                     Value2.c_str()));
  return result;
}

// Queries

int32_t TZNB_NET_Client::FIND_FIRST(uint16_t MessageID, const std::string& Parameters, const std::string& SortKey,
                                    int32_t& QueryID) {
  // Zero on every failure path: FIND_NEXT rejects it as a parameter and FIND_CLOSE returns at once
  // for it.
  QueryID = 0;
  int32_t result = ZNB_RESULT_NONE;
  LOG(5, "FIND_FIRST", base::Format("IN\t%.4X\t%s\t%s", MessageID, Parameters.c_str(), SortKey.c_str()));
  try {
    if (GET_CONNECTION_STATE(1) != NETWORK_LAYER_STATE_LOGGED) {
      result = ZNB_ERROR_NOT_LOGGED_ON;
    } else {
      // An id of -1 asks ADD_OPERATION to assign a free one.
      auto query = std::make_unique<TZNB_NET_Query>(-1, SortKey);
      // The query is listed before the request goes out, because QUERY_STRING_HANDLER finds it by
      // id and rows may arrive before the answer has been handled here.
      if (ADD_OPERATION(query.get())) {
        std::string answer;
        const int32_t type =
            SEND_STRING(BuildFrameworkMessage(MessageID, {query->OperationID(), Parameters}), answer, 0);
        // The answer is led by its delimiter: field 2 is the first after the id.
        if (type == 0xA2 && !answer.empty())
          result = CodeOf(base::GetField(answer[0], answer, 2), ZNB_RESULT_NONE);
        else
          result = ZNB_ERROR_NETWORK;
        if (result == ZNB_RESULT_OK) {
          QueryID = query->OperationID();
          query.release();  // the operation list holds it until FIND_CLOSE or the client's end
        } else {
          // The unique_ptr still owns the query and deletes it on leaving the block. If an
          // exception skips this line, the base destructor does the removal.
          Operations().REMOVE_OPERATION(query.get());
        }
      }
    }
  } catch (const std::exception& e) {
    LOG(0, "FIND_FIRST", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  LOG(5, "FIND_FIRST", "OUT\t" + Hex32(result) + "\t" + Hex32(QueryID));
  return result;
}

// Appends rows First to Last, both included, to Rows and waits for those that have not arrived
// yet. The query is held as a reader for the whole call, so FIND_CLOSE on another thread cannot
// free it in the middle.
int32_t TZNB_NET_Client::FIND_NEXT(int32_t QueryID, int32_t First, int32_t Last, base::TStringList* Rows,
                                   int32_t& Total) {
  int32_t result = ZNB_RESULT_NONE;
  Total = 0;
  if (QueryID == 0 || !Rows) {
    LOG(1, "FIND_NEXT", base::Format("WARNING\tINVALID_PARAMETERS\t%d\t%d\t%d", QueryID, First, Last));
    return ZNB_ERROR_INVALID_PARAMETERS;
  }
  // Found and held under the list's lock; FIND_CLOSE then wakes the wait with AbortEvent and waits for it.
  TZNB_NET_Query* query = nullptr;
  if (operations_) {
    TZNB_NET_OperationList::Held list(*operations_);
    for (auto* op : *list)
      if (op->OperationID() == QueryID) query = dynamic_cast<TZNB_NET_Query*>(op);
    // A query that refuses a new reader is treated like an unknown id.
    if (query && !query->AddReader()) query = nullptr;
  }
  if (!query) {
    LOG(1, "FIND_NEXT", base::Format("WARNING\tINVALID_QUERY_ID\t%d", QueryID));
    return ZNB_ERROR_INVALID_QUERY_ID;
  }
  try {
    const uint32_t start = platform::GetTickCount();
    // Runs one index past Last: for 0 to 9 it also retrieves row 10, which is not added, so a full
    // page can still wait for that extra row. If First is greater than Last + 1, nothing is
    // retrieved and the result stays ZNB_RESULT_NONE.
    for (int64_t index = First; index <= static_cast<int64_t>(Last) + 1; ++index) {
      // Each wait gets what is left of FIND_NEXT's own limit.
      const uint32_t elapsed = MsSince(start);
      // The test keeps the unsigned subtraction from wrapping: with a limit of 1000 and 1200
      // elapsed, left is 0 and not a huge wait.
      const uint32_t left = elapsed < options_.FindNextLimitMs ? options_.FindNextLimitMs - elapsed : 0;
      std::string row;
      result = query->RETRIEVE(static_cast<int32_t>(index), row, left);
      if (result != ZNB_RESULT_OK) break;
      if (index == static_cast<int64_t>(Last) + 1) break;
      Rows->Add(row);
      // Checked after the row is added, so a row that came in late is still delivered.
      if (MsSince(start) > options_.FindNextLimitMs) {
        LOG(1, "FIND_NEXT", "WARNING\tFIND_NEXT\tTIMER_EXPIRED");
        break;
      }
    }
    Total = query->GET_COUNT();
    // A partial page is a success: a timeout or the end of the rows is reported only when there is
    // nothing to hand over. The whole list is counted, so Rows should be empty on entry.
    if (Rows->Count() > 0) result = ZNB_RESULT_OK;
  } catch (const std::exception& e) {
    LOG(0, "FIND_NEXT", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  // Placed after the catch so that it also runs when a retrieval throws. From here on FIND_CLOSE
  // may delete the query, so it must not be touched again.
  query->RemoveReader();
  if (result != ZNB_RESULT_OK)
    LOG(1, "FIND_NEXT", "WARNING\tOPERATION_FAILED\t" + Hex32(result) + base::Format("\t%d\t%d\t%d", QueryID, First, Last));
  else
    LOG(5, "FIND_NEXT", base::Format("OUT\t%d\t%d", Rows->Count(), Total));
  return result;
}

int32_t TZNB_NET_Client::FIND_CLOSE(int32_t QueryID) {
  if (QueryID == 0) return ZNB_RESULT_NONE;
  TZNB_NET_Operation* operation = nullptr;
  TZNB_NET_Query* query = nullptr;
  if (operations_) {
    // Found and taken out of the list under its lock, so that two closes never free one query twice.
    {
      TZNB_NET_OperationList::Held list(*operations_);
      for (auto* op : *list)
        if (op->OperationID() == QueryID) operation = op;
      query = dynamic_cast<TZNB_NET_Query*>(operation);
    }
    // REMOVE_OPERATION looks the pointer up before it touches the object, so only the call that
    // really took the query out gets true and goes on to delete it.
    if (query && !operations_->REMOVE_OPERATION(query)) query = nullptr;
  }
  if (!query) {
    LOG(1, "FIND_CLOSE", base::Format("WARNING\tINVALID_QUERY_ID\t%d", QueryID));
    return ZNB_ERROR_INVALID_QUERY_ID;
  }
  // Query 7 is closed with "EA20;7". The result is not used: the local query is freed whether or
  // not the message could be sent.
  POST_STRING(BuildFrameworkMessage(ZNBM_FIND_CLOSE, {QueryID}));
  try {
    delete query;
  } catch (const std::exception& e) {
    LOG(0, "FIND_CLOSE", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  return ZNB_RESULT_OK;
}

// Takes one row message, led by its own delimiter. Written with "|", the text "|id|7|1|abc" gives
// operation 7 in field 2, type 1 in field 3 and the row "abc" in field 4.
void TZNB_NET_Client::QUERY_STRING_HANDLER(const std::string& Text) {
  if (Text.empty() || !operations_) return;
  const char d = Text[0];
  const std::string idText = base::GetField(d, Text, 2);
  int32_t id = 0;
  TZNB_NET_Operation* operation = nullptr;
  if (!base::TryStrToInt(base::Trim(idText), id) || !operations_->LockOperation(id, operation)) {
    LOG(1, "RECEIVE_STRING_HANDLER", "WARNING\t" + Text + "\t" + idText + "\tINVALID_OPERATION_ID");
    return;
  }
  // LockOperation returned with DestroyLock taken. It stays held to the end of the handler, so a
  // concurrent FIND_CLOSE waits before the query is destroyed.
  TZNB_NET_Operation::DestroyHeld held(*operation);
  auto* query = dynamic_cast<TZNB_NET_Query*>(operation);
  // The id may belong to another kind of operation, such as an upload.
  if (!query) {
    LOG(1, "RECEIVE_STRING_HANDLER", "WARNING\t" + Text + "\t" + idText + "\tINVALID_OPERATION_ID");
    return;
  }
  try {
    // The result type defaults to 1 when missing; text that is not a number is no valid type.
    const std::string typeText = base::Trim(base::GetField(d, Text, 3));
    int32_t type = 1;
    if (!typeText.empty() && !base::TryStrToInt(typeText, type)) type = 0;
    const std::string data = base::GetField(d, Text, 4);
    // Tested before the type: a message without data ends the query whatever its type field says.
    if (data.empty()) {
      query->SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);
    } else if (type != 1) {
      LOG(1, "WARNING", "RECEIVE_STRING_HANDLER\t" + Text + "\tINVALID_RESULT_TYPE\t" + typeText);
    } else {
      query->SET_OPERATION_STATE(OPERATION_STATE_ROWS);
      query->ADD(data);
    }
  } catch (const std::exception& e) {
    LOG(0, "RECEIVE_STRING_HANDLER", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
}

}  // namespace framework
