/*
 * Collects the rows of a query and hands them out by index, waiting when a row has not come yet.
 * ADD splits a block into rows and sets DataEvent; RETRIEVE looks for its row, sleeps on the
 * events and looks again. Once the query is built, rows and headers are used under the operation's
 * lock. Readers register with AddReader and leave with RemoveReader; the destructor ends the
 * operation and waits for them before it frees the rows. Empty data completes the query.
 */
#include "framework/streams/NetQuery.h"

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/props/PropertyList.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/Clock.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace framework {

std::atomic<int32_t> ZnbQueryLogLevel{5};

namespace {

uint32_t Since(uint32_t start) { return platform::TickDiff(platform::GetTickCount(), start); }

// A row of plain values (separated by byte 6) as pairs of the header's names and the row's values. A value at a
// position the header names nothing for is dropped: it would be stored under an empty name.
std::string MapRow(const std::string& headers, const std::string& row) {
  base::TZNB_PropertyList names(headers, true), values(row, true), out;
  const int count = values.Count();
  for (int i = 0; i < count; ++i) {
    const std::string name = names.GetNameAt(i);
    // With the names ID and Name, the row 5, Anna, x gives ID=5 and Name=Anna, and x is dropped.
    if (!name.empty()) out.SetValue(name, values.GetNameAt(i));
  }
  return out.GetText();
}

}  // namespace

TZNB_NET_Query::TZNB_NET_Query(int32_t OperationID, const std::string& SortKey)
    : TZNB_NET_Operation(OperationID, OPERATION_KIND_QUERY, "QUERY"), rows_(std::make_unique<TZNB_NET_StringList>()) {
  // Rows with equal sort keys are all kept. Without a key the list is not sorted and rows stay in
  // order of arrival.
  if (!SortKey.empty()) {
    rows_->SetSortKey(SortKey);
    rows_->SetDuplicates(base::TDuplicates::dupAccept);
    rows_->SetSorted(true);
  }
}

TZNB_NET_Query::~TZNB_NET_Query() {
  if (ZnbQueryLogLevel >= 5) LOG(5, "DESTROY_QUERY", "IN");
  EndOperation();  // AbortEvent wakes the readers; the row handler is done
  {
    platform::UniqueLock lock(readerLock_);
    // Set under the lock that AddReader takes, so no reader can join once the wait has begun.
    closing_ = true;
    lock.wait(readersGone_, [this]() TS_REQUIRES(readerLock_) { return readers_ == 0; });
  }
  rows_.reset();
  if (ZnbQueryLogLevel >= 5) LOG(5, "DESTROY_QUERY", "OUT");
}

void TZNB_NET_Query::Execute() {
  while (!IS_TERMINATED()) platform::WaitForSingleObject(AbortEvent(), 1000);
}

void TZNB_NET_Query::SET_QUERY_SORT(const std::string& SortKey) {
  if (SortKey.empty() || !LOCK_OPERATION()) return;
  StateHeld held(*this);
  if (rows_) {
    // The rows are added anew from a copy so that each finds its place under the new key. A row
    // can move, so an index used before may name another row afterwards.
    base::TStringList copy;
    copy.Assign(*rows_);
    rows_->Clear();
    rows_->SetSortKey(SortKey);
    rows_->SetDuplicates(base::TDuplicates::dupAccept);
    rows_->SetSorted(true);
    for (int i = 0; i < copy.Count(); ++i) rows_->Add(copy.Strings(i));
  }
}

bool TZNB_NET_Query::ADD_HEADERS(const std::string& Headers) {
  bool result = false;
  if (!Headers.empty() && LOCK_OPERATION()) {
    StateHeld held(*this);
    // Shapes the rows added from now on; those already stored stay as they are.
    headers_ = Headers;
    result = true;
  }
  if (ZnbQueryLogLevel >= 5) LOG(5, "ADD_HEADERS", Headers + base::Format("\t%d", result));
  return result;
}

bool TZNB_NET_Query::ADD(const std::string& Data) {
  if (Data.empty()) {
    SET_OPERATION_STATE(OPERATION_STATE_COMPLETED);
    return false;
  }
  int added = 0;
  if (!LOCK_OPERATION()) return false;
  {
    StateHeld held(*this);
    if (rows_) {
      const int count = base::CountChar(kRowSeparator, Data) + 1;
      for (int i = 0; i < count; ++i) {
        const std::string row = base::GetField(kRowSeparator, Data, i);
        // A row that fails is logged and left out, and the rest of the block still goes in.
        try {
          rows_->Add(headers_.empty() ? row : MapRow(headers_, row));
          ++added;
        } catch (const std::exception& e) {
          LOG(0, "EXCEPTION", "ADD\t" + row + "\t" + base::ExceptionMessage(e));
        }
      }
    }
    // Every block that added a row wakes a waiting reader, also one whose row landed at position 0.
    if (added > 0) platform::SetEvent(DataEvent());
  }
  if (ZnbQueryLogLevel >= 9) LOG(9, "ADD", Data + base::Format("\t%d", added > 0));
  return added > 0;
}

int32_t TZNB_NET_Query::RETRIEVE(int32_t Index, std::string& Row, uint32_t LimitMs) {
  Row.clear();
  int32_t result = ZNB_RESULT_NONE;
  if (Index < 0) {
    LOG(1, "RETRIEVE", "WARNING\tINVALID_PARAMETERS");
    return ZNB_ERROR_INVALID_PARAMETERS;
  }
  // AbortEvent stands first: when several events are set the lowest index is reported, so an abort
  // wins over new rows.
  const platform::HANDLE events[] = {AbortEvent(), CompleteEvent(), DataEvent()};
  const uint32_t start = platform::GetTickCount();
  int completedSeen = 0;
  for (;;) {
    if (!LOCK_OPERATION()) break;
    {
      StateHeld held(*this);
      if (!rows_) {
        result = ZNB_ERROR_INVALID_PARAMETERS;
      } else if (rows_->Count() > Index) {
        Row = rows_->Strings(Index);
        result = ZNB_RESULT_OK;
      } else if (State() == OPERATION_STATE_COMPLETED) {
        LOG(1, "RETRIEVE_COMPLETED",
            base::Format("%d\t%.8X\t%d", Index, static_cast<uint32_t>(result), rows_->Count()));
        // The completed state has to be met in two passes, so the rows are looked at once more
        // before the end is reported.
        if (++completedSeen == 2) result = ZNB_ERROR_NO_MORE_ROWS;
      }
    }
    if (result == ZNB_ERROR_INVALID_PARAMETERS) {
      LOG(1, "RETRIEVE", "WARNING\tINVALID_PARAMETERS");
      return ZNB_ERROR_INVALID_PARAMETERS;
    }
    if (result != ZNB_RESULT_NONE) break;
    const uint32_t elapsed = Since(start);
    // Keeps the unsigned LimitMs - elapsed below from wrapping: a limit of 1000 with 300 gone
    // waits 700 more.
    if (elapsed > LimitMs) break;
    const uint32_t wait = platform::WaitForMultipleObjects(3, events, false, LimitMs - elapsed);
    if (wait == platform::WAIT_OBJECT_0) {
      result = ZNB_ERROR_ABORTED;
      break;
    }
    if (wait == platform::WAIT_TIMEOUT) {
      result = ZNB_ERROR_TIMEOUT;
      break;
    }
    if (wait != platform::WAIT_OBJECT_0 + 1 && wait != platform::WAIT_OBJECT_0 + 2) break;
  }
  // The loop also ends without a result when the operation's lock is refused; if the operation is
  // ending, the caller is told of an abort.
  if (result == ZNB_RESULT_NONE && State() == OPERATION_STATE_ENDING) result = ZNB_ERROR_ABORTED;
  if (ZnbQueryLogLevel >= 9)
    LOG(9, "RETRIEVE", base::Format("OUT\t%d\t%s\t%.8X", Index, Row.c_str(), static_cast<uint32_t>(result)));
  return result;
}

// Each true result has to be matched by one RemoveReader, or the destructor never stops waiting.
bool TZNB_NET_Query::AddReader() {
  platform::Lock lock(readerLock_);
  if (closing_ || State() == OPERATION_STATE_ENDING) return false;
  ++readers_;
  return true;
}

void TZNB_NET_Query::RemoveReader() {
  platform::Lock lock(readerLock_);
  if (--readers_ == 0) readersGone_.notify_all();
}

int32_t TZNB_NET_Query::GET_COUNT() {
  if (!LOCK_OPERATION()) return 0;
  StateHeld held(*this);
  return rows_ ? rows_->Count() : 0;
}

}  // namespace framework
