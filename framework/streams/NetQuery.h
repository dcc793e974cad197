#pragma once
// TZNB_NET_Query: a list that the framework server sends in several row messages. The client's receive thread
// stores each block of rows (ADD); the caller reads rows by index (RETRIEVE), waiting for rows not yet come. An
// empty block marks the result complete (state 4).
//
// Rows and Headers are read and changed under StateLock. Waiters wake on DataEvent (new rows), CompleteEvent (the
// result is complete) and AbortEvent (the query is destroyed).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/streams/NetStringList.h"
#include "framework/znb/ZnbNetOperation.h"
#include "platform/ThreadSafety.h"

namespace framework {

extern std::atomic<int32_t> ZnbQueryLogLevel;

class TZNB_NET_Query : public TZNB_NET_Operation {
 public:
  static constexpr char kRowSeparator = '\x07';
  static constexpr uint32_t kRetrieveLimitMs = 600000;

  // Kind 2. With a SortKey the rows are kept sorted by that property, duplicates accepted.
  TZNB_NET_Query(int32_t OperationID, const std::string& SortKey);
  ~TZNB_NET_Query() override;

  // Sorts the rows by SortKey from now on (re-sorting those there are); nothing for an empty key.
  virtual void SET_QUERY_SORT(const std::string& SortKey);
  // Names (a property-list text of names) under which the plain values of later rows are stored. False for empty.
  virtual bool ADD_HEADERS(const std::string& Headers);
  // A block of rows separated by byte 7; an empty block completes the result. True when rows were added.
  virtual bool ADD(const std::string& Data);
  // Row Index, waiting up to LimitMs in all for it: ZNB_RESULT_OK; ZNB_ERROR_NO_MORE_ROWS once the result is
  // complete without it; ZNB_ERROR_ABORTED when the query is destroyed meanwhile; ZNB_ERROR_TIMEOUT when the time
  // runs out; ZNB_ERROR_INVALID_PARAMETERS for a negative index.
  virtual int32_t RETRIEVE(int32_t Index, std::string& Row, uint32_t LimitMs = kRetrieveLimitMs);
  // 0 when the rows cannot be read (the query is ending).
  virtual int32_t GET_COUNT();

  // A reader that waits in RETRIEVE keeps the query from being freed under it: taken while the query is found in
  // the operation list (under the list's lock), given back when done. The destructor wakes the readers with
  // AbortEvent and waits for them. DestroyLock cannot serve here: the row handler needs it while a reader waits.
  bool AddReader();
  void RemoveReader();

 protected:
  void Execute() override;

 private:
  std::unique_ptr<TZNB_NET_StringList> rows_ TS_GUARDED_BY(StateLock());
  std::string headers_ TS_GUARDED_BY(StateLock());
  platform::Mutex readerLock_;
  std::condition_variable readersGone_;
  int readers_ TS_GUARDED_BY(readerLock_) = 0;
  bool closing_ TS_GUARDED_BY(readerLock_) = false;
};

}  // namespace framework
