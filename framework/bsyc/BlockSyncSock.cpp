/*
 * Carries blocks over one TCP socket, with senders serialized by sendLock_ and a single reader
 * thread that polls for input. BSYC_Connect moves state_ from 1 to 2, and enterIdle brings it back
 * to 0, releases the waiting requests and tells the reader to end. A request registers its entry
 * in pending_, goes out through BSYC_SendBlock and sleeps on pendingSignal_ until it is signalled
 * or its time is up. Reader passes check for silence and keep-alives first, then hand complete
 * bodies to BSYC_PacketIn. Losses are reported through reportLost after sendLock_ has been
 * released.
 */
#include "framework/bsyc/BlockSyncSock.h"

#include <algorithm>
#include <chrono>

#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "framework/asn/Rose.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

// The connection whose reader runs on this thread, if any.
thread_local const TBlockSyncSock* tReaderOwner = nullptr;

}  // namespace

// Reader thread

TBSYC_Thread::TBSYC_Thread(TBlockSyncSock& Owner) : base::TCThread(true), owner_(Owner) {}

// Stops here, while wakeLock_ and wake_ still exist, because Execute uses both until it returns.
TBSYC_Thread::~TBSYC_Thread() { Stop(); }

// The flag is set before the lock is taken. The reader tests it under the same lock, so it either
// sees the flag or is already waiting when the notification comes; the wake-up cannot fall in
// between.
void TBSYC_Thread::Terminate() {
  base::TCThread::Terminate();
  platform::Lock lock(wakeLock_);
  wake_.notify_all();
}

void TBSYC_Thread::Execute() {
  // Marks this thread as the reader of owner_, which lets invoke() refuse a wait that would block
  // the reader.
  tReaderOwner = &owner_;
  while (!Terminated()) {
    try {
      owner_.BSYC_ReadPackets();
    } catch (...) {
      // A pass that throws is logged and the loop goes on, so one failure does not end the reader.
      base::LogCaughtException("BSYC", "BSYC_ReadPackets");
    }
    platform::UniqueLock lock(wakeLock_);
    lock.wait_for(wake_, std::chrono::milliseconds(owner_.options_.PollMs), [this]() TS_REQUIRES(wakeLock_) {
      return Terminated();
    });
  }
  tReaderOwner = nullptr;
}

// Construction and destruction

TBlockSyncSock::TBlockSyncSock(base::tCComponent* Owner, TBsycOptions Options)
    : base::tCComponent(Owner), Timeout(Options.RequestTimeoutMs), options_(Options) {
  sendLock_.SetName(base::Format("BSYC_SendBlock.%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))));
}

TBlockSyncSock::~TBlockSyncSock() {
  // Waits for a send, connect or disconnect in progress.
  { base::tQelLockGuard waitForSend(sendLock_); }
  try {
    sock_.Disconnect();
  } catch (...) {
    base::LogCaughtException("BSYC", "Destroy\tDisconnect");
  }
  // The reader is moved out under the lock but destroyed after it is released: a running pass may
  // call terminateReader, which takes readerLock_, and waiting for it with the lock held would
  // deadlock.
  std::unique_ptr<TBSYC_Thread> reader;
  {
    platform::Lock lock(readerLock_);
    reader = std::move(reader_);
  }
  reader.reset();  // waits for the reader to end
}

// Small helpers

uint32_t TBlockSyncSock::tick() const {
  uint32_t now = platform::GetTickCount();
  return now == 0 ? 1 : now;  // 0 stands for "never"
}

void TBlockSyncSock::log(int level, const std::string& text) const {
  base::LogMessage(level, "BSYC",
                   base::Format("SSock\tobj=%08X\tsock=%d\t%s",
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), sock_.Handle(),
                                text.c_str()));
}

size_t TBlockSyncSock::PendingCount() const {
  platform::Lock lock(pendingLock_);
  return pending_.size();
}

// A failed exchange reloads `last`, so the loop retries from the newest id. After success `last`
// still holds the previous id, and computing its successor again yields exactly the id this caller
// stored.
uint32_t TBlockSyncSock::nextInvokeId() {
  uint32_t last = lastInvokeId_.load();
  while (!lastInvokeId_.compare_exchange_weak(last, BSYC_NextInvokeID(last))) {
  }
  return BSYC_NextInvokeID(last);
}

bool TBlockSyncSock::onReaderThread() const { return tReaderOwner == this; }

// State changes

void TBlockSyncSock::enterIdle() {
  // The state goes to 0 before the waiters wake, so a released caller no longer finds the
  // connection in state 2.
  state_.store(0, std::memory_order_release);
  {
    platform::Lock lock(pendingLock_);
    // Kind stays 0, which is what the released callers return. The list is emptied under the same
    // lock because its entries live on those callers' stacks.
    for (TBSYC_ReqRec* entry : pending_) entry->Signalled = true;
    pending_.clear();
  }
  pendingSignal_.notify_all();
  // Only asks the reader to end and does not wait, since this can run on the reader thread itself.
  terminateReader();
}

void TBlockSyncSock::reportLost() {
  // The exchange lets one thread through per set flag, so two threads that find the same loss do
  // not both call the handler.
  if (!readerSawConnection_.exchange(false)) return;
  if (!OnBSYC_ConnectionLost) return;
  try {
    OnBSYC_ConnectionLost(*this);
  } catch (...) {
    base::LogCaughtException("BSYC", "OnBSYC_ConnectionLost");
  }
}

void TBlockSyncSock::terminateReader() {
  platform::Lock lock(readerLock_);
  if (reader_) reader_->Terminate();
}

void TBlockSyncSock::startReader() {
  // A missing reader is created, a running one is kept, and one already told to end is taken out
  // and waited for before the loop looks again.
  for (;;) {
    std::unique_ptr<TBSYC_Thread> old;
    {
      platform::Lock lock(readerLock_);
      if (!reader_) {
        reader_ = std::make_unique<TBSYC_Thread>(*this);
        reader_->Resume();
        return;
      }
      if (!reader_->Terminated()) return;
      old = std::move(reader_);
    }
    old.reset();  // waits for the ended reader, without holding any lock
  }
}

bool TBlockSyncSock::BSYC_Connect() {
  platform::Lock connecting(connectLock_);
  {
    base::tQelLockGuard lock(sendLock_);
    state_.store(1, std::memory_order_release);
  }
  // The TCP connect runs without the send lock, so that BSYC_Disconnect can abort it.
  bool connected = false;
  try {
    sock_.SConnect();
    connected = sock_.Connected();
  } catch (...) {
    base::LogCaughtException("BSYC", "BSYC_Connect");
  }
  {
    base::tQelLockGuard lock(sendLock_);
    // If BSYC_Disconnect ran during the TCP connect, state_ is 0 by now. The attempt then counts
    // as failed and the socket is closed, even if the connect itself succeeded.
    if (connected && state_.load() == 1) {
      state_.store(2, std::memory_order_release);
      timeoutsInARow_ = 0;
    } else {
      connected = false;
      try {
        sock_.Disconnect();
      } catch (...) {
        base::LogCaughtException("BSYC", "BSYC_Connect\tDisconnect");
      }
      enterIdle();
    }
  }
  if (!connected) {
    log(3, "BSYC_Connect\tfailed\t" + sock_.IPAddress + ":" + sock_.Port);
    return false;
  }
  BSYC_SendBlock(nullptr, 0);
  startReader();
  // Read again because the keep-alive just sent may already have found the connection gone. The
  // reader then ends itself in its first pass.
  return State() == 2;
}

void TBlockSyncSock::BSYC_Disconnect() {
  {
    base::tQelLockGuard lock(sendLock_);
    // In state 0 the socket and the waiters are left alone, so repeated calls do no further work
    // there.
    if (state_.load() != 0) {
      try {
        sock_.Disconnect();
      } catch (...) {
        base::LogCaughtException("BSYC", "BSYC_Disconnect");
      }
      enterIdle();
    }
  }
  reportLost();
}

bool TBlockSyncSock::BSYC_Reserved() { throw base::Exception("Not implemented"); }

// Sending

bool TBlockSyncSock::BSYC_SendBlock(const void* Data1, int32_t Length1, const void* Data2, int32_t Length2) {
  // A null part or a negative length counts as empty, so (nullptr, 0) sends a block of just the
  // header, the keep-alive.
  if (!Data1 || Length1 < 0) Length1 = 0;
  if (!Data2 || Length2 < 0) Length2 = 0;
  // Summed in 64 bits, so two large int32_t lengths cannot overflow before the limit is checked.
  const int64_t total = static_cast<int64_t>(Length1) + Length2 + kBsycHeaderSize;
  if (total > kBsycMaxBlock) {
    log(0, ClassName() + ".BSYC_SendBlock(): Cannot send blocks larger than 64KB\tlen=" + std::to_string(total));
    return false;
  }
  if (State() != 2) return false;
  lastSend_.store(tick());
  bool sent = false;
  {
    base::tQelLockGuard lock(sendLock_);
    // Checked again because the connection may have ended while this thread waited for the lock.
    // The lock covers all parts, so blocks of different senders do not mix on the wire.
    if (State() == 2) {
      // The length includes the header and goes low byte first: a total of 300 is sent as 2C 01.
      const uint8_t header[2] = {static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8)};
      sent = sock_.SendAll(header, 2);
      if (sent && Length1 > 0) sent = sock_.SendAll(Data1, Length1);
      if (sent && Length2 > 0) sent = sock_.SendAll(Data2, Length2);
    }
  }
  if (!sock_.Connected()) {
    {
      base::tQelLockGuard lock(sendLock_);
      if (state_.load() != 0) enterIdle();
    }
    reportLost();
  }
  return sent;
}

bool TBlockSyncSock::BSYC_SendRawString(const void* Data, int32_t Length) {
  if (!Data || Length <= 0 || State() != 2) return false;
  const uint8_t marker = BSYC_RAW_DATA;
  // Passing the marker as the first part puts it ahead of the data without copying the data.
  return BSYC_SendBlock(&marker, 1, Data, Length);
}

bool TBlockSyncSock::BSYC_PostInvoke(int32_t Operation, const TASN_Abstract* Argument) {
  if (State() != 2) return false;
  std::string body;
  // Id 0 marks an invoke that expects no answer, so no entry is added to pending_.
  ROSE_BuildAPDU(ROSE_INVOKE, 0, static_cast<uint32_t>(Operation), &body, Argument);
  if (!BSYC_SendBlock(body.data(), static_cast<int32_t>(body.size()))) throw EBlockSyncSockError("Not connected");
  return true;
}

int32_t TBlockSyncSock::BSYC_Invoke(int32_t Operation, const TASN_Abstract* Argument, int32_t WaitMs,
                                    std::unique_ptr<TASN_Abstract>& Answer) {
  return invoke(Operation, Argument, WaitMs, Answer, nullptr);
}

int32_t TBlockSyncSock::invoke(int32_t Operation, const TASN_Abstract* Argument, int32_t WaitMs,
                               std::unique_ptr<TASN_Abstract>& Answer, std::string* Text) {
  // Cleared first, so that an early return does not leave the caller with an older answer.
  Answer.reset();
  if (State() != 2) return 0;
  {
    platform::Lock lock(readerLock_);
    if (!reader_) throw EBlockSyncSockError(ClassName() + " Internal error: thread not initialized");
  }
  // The reader delivers the answers, so waiting on its own thread could only end in a time-out.
  if (onReaderThread()) throw EBlockSyncSockError(ClassName() + " Operation would block");

  TBSYC_ReqRec entry;
  entry.InvokeID = nextInvokeId();
  std::string body;
  ROSE_BuildAPDU(ROSE_INVOKE, entry.InvokeID, static_cast<uint32_t>(Operation), &body, Argument);
  {
    platform::Lock lock(pendingLock_);
    // Registered before sending, because the answer can arrive before BSYC_SendBlock returns.
    pending_.push_back(&entry);
  }
  const bool sent = BSYC_SendBlock(body.data(), static_cast<int32_t>(body.size()));
  platform::UniqueLock lock(pendingLock_);
  if (sent) {
    // With the default MinWaitMs of 1000, a WaitMs of 200 becomes 1000, while 0 or a negative
    // value takes Timeout.
    const uint32_t waitMs = WaitMs > 0 ? std::max<uint32_t>(static_cast<uint32_t>(WaitMs), options_.MinWaitMs)
                                       : Timeout.load();
    // All requests share one condition variable, so the predicate sends a caller back to sleep
    // when the wake-up was for another entry.
    lock.wait_for(pendingSignal_, std::chrono::milliseconds(waitMs), [&]() TS_REQUIRES(pendingLock_) {
      return entry.Signalled;
    });
  }
  // The entry leaves the list before it is read: an answer that comes later finds no entry and is freed.
  std::erase(pending_, &entry);
  Answer = std::move(entry.Answer);
  if (Text) *Text = std::move(entry.Text);
  const int32_t kind = entry.Kind;
  const bool timedOut = sent && !entry.Signalled;
  // Released before a possible BSYC_Disconnect, whose enterIdle takes pendingLock_ itself.
  lock.unlock();
  // A peer that answers keep-alives but no requests keeps the link up while every request fails: after a few
  // time-outs in a row the link is dropped, and its owner connects again as for a silent peer.
  if (!timedOut) {
    // A signalled entry restarts the count; a request that could not be sent and was not signalled
    // leaves it as it is. The count is shared by all calling threads.
    if (entry.Signalled) timeoutsInARow_ = 0;
  } else if (options_.TimeoutsBeforeDrop > 0 && ++timeoutsInARow_ >= options_.TimeoutsBeforeDrop &&
             State() == 2) {
    log(3, "BSYC_Invoke\tWARNING\t" + std::to_string(timeoutsInARow_.load()) +
               " requests in a row unanswered: the connection is dropped");
    timeoutsInARow_ = 0;
    BSYC_Disconnect();
  }
  return kind;
}

bool TBlockSyncSock::BSYC_PostString(const std::string& S) {
  TASN_Octet_String text;
  text.Value = S;
  return BSYC_PostInvoke(ROSE_OPERATION_TEXT, &text);
}

int32_t TBlockSyncSock::BSYC_SendString(const std::string& S, std::string& R, int32_t WaitMs) {
  R.clear();
  try {
    TASN_Octet_String text;
    text.Value = S;
    std::unique_ptr<TASN_Abstract> answer;
    // R is the text of an operation-99 result or of a string answer (0xB2..0xB4).
    std::string reply;
    int32_t kind = invoke(ROSE_OPERATION_TEXT, &text, WaitMs, answer, &reply);
    // For other kinds, such as an error or a reject, R stays empty and the returned kind tells the
    // caller what came.
    if (kind == ROSE_RETURN_RESULT || (kind >= BSYC_STRING_RESPONSE && kind <= BSYC_STRING_ANSWER_4)) R = reply;
    return kind;
  } catch (const std::exception& e) {
    log(0, "BSYC_SendString\tEXCEPTION\t" + base::ExceptionMessage(e));
  } catch (...) {
    base::LogCaughtException("BSYC", "BSYC_SendString");
  }
  return 0;
}

bool TBlockSyncSock::BSYC_ReplyString(const std::string& Text, uint32_t InvokeID) {
  // Id 0 belongs to a posted invoke, which has nobody waiting for a reply.
  if (InvokeID == 0 || State() != 2) return false;
  try {
    TASN_Octet_String text;
    text.Value = Text;
    std::string body;
    ROSE_BuildAPDU(ROSE_RETURN_RESULT, InvokeID, ROSE_OPERATION_TEXT, &body, &text);
    return BSYC_SendBlock(body.data(), static_cast<int32_t>(body.size()));
  } catch (...) {
    return false;
  }
}

bool TBlockSyncSock::BSYC_ReplyError(int32_t ErrorValue, uint32_t InvokeID) {
  if (InvokeID == 0 || State() != 2) return false;
  try {
    TASN_ROSE_Error error;
    error.InvokeID->Value = static_cast<int32_t>(InvokeID);
    error.ErrorValue->Value = ErrorValue;
    std::string body = BER_EncodeToString(error);
    return BSYC_SendBlock(body.data(), static_cast<int32_t>(body.size()));
  } catch (...) {
    return false;
  }
}

// Reader

void TBlockSyncSock::BSYC_CheckPending() {
  if (State() != 2) return;
  const uint32_t now = tick();
  const uint32_t lastReceive = lastReceive_.load();
  // 0 means that no receive time is recorded yet, so there is no silence to measure.
  if (lastReceive != 0) {
    const uint32_t silence = platform::TickDiff(now, lastReceive);
    const bool watched = options_.Failing == TBsycOptions::FailingRule::AfterKeepAlive ? emptyBlocks_.load() > 0
                                                                                       : PendingCount() > 0;
    if (watched && silence >= options_.SilenceMs) {
      // With the defaults the first notice comes at 11000 ms of silence and later ones more than
      // 5000 ms apart. lastNotice_ can use 0 for "none yet" because tick() does not return 0.
      if (lastNotice_ == 0 || platform::TickDiff(now, lastNotice_) > options_.NoticeGapMs) {
        lastNotice_ = now;
        ++failCount_;
        if (OnBSYC_ConnectionFailing) {
          try {
            OnBSYC_ConnectionFailing(*this, silence, failCount_);
          } catch (...) {
            base::LogCaughtException("BSYC", "OnBSYC_ConnectionFailing");
          }
        }
      }
    } else {
      // Once the peer is heard again, or is no longer watched, the next silence starts with a
      // fresh count and an immediate notice at the limit.
      lastNotice_ = 0;
      failCount_ = 0;
    }
  }
  // Another thread may have sent after `now` was read: that counts as no time passed.
  const int32_t sinceSend = static_cast<int32_t>(now - lastSend_.load());
  if (State() == 2 && sinceSend >= static_cast<int32_t>(options_.KeepAliveMs)) BSYC_SendBlock(nullptr, 0);
}

bool TBlockSyncSock::receiveBody(uint8_t* body, uint32_t length, uint32_t blockStart) {
  // Reads only what has arrived, so that a peer that stops in the middle of a block does not hold the reader. A
  // block counts from its first byte: a peer that trickles a byte now and then holds the reader no longer than
  // one that stops, and the connection ends after the failing limit either way.
  uint32_t done = 0;
  while (done < length) {
    if (!sock_.Connected()) return false;
    if (platform::TickDiff(tick(), blockStart) >= options_.SilenceMs) return false;
    if (sock_.DataAvailable()) {
      int32_t n = sock_.RecvBuf(body + done, static_cast<int32_t>(length - done));
      if (n <= 0) return false;
      done += static_cast<uint32_t>(n);
      continue;
    }
    platform::UniqueLock lock(readerWakeLock_);
    // Pauses at most 10 ms, or PollMs if that is shorter, so the rest of a block is picked up
    // quickly without a busy loop.
    lock.wait_for(readerWake_, std::chrono::milliseconds(std::min<uint32_t>(options_.PollMs, 10)));
  }
  return true;
}

void TBlockSyncSock::BSYC_ReadPackets() {
  // Only a pass sets the flag, and only a loss report clears it: a loss found by another thread in the same
  // instant is still reported once.
  if (State() == 2) readerSawConnection_.store(true);
  try {
    BSYC_CheckPending();
    if (State() != 2) {
      terminateReader();
      return;
    }
    // Start of the pass for the DrainMs limit. Without that limit a peer that sends without pause
    // would keep the reader in this loop and BSYC_CheckPending would not run.
    const uint32_t start = tick();
    do {
      if (!sock_.Connected() || !sock_.DataAvailable()) break;
      uint8_t header[2];
      uint32_t length = 0;
      const uint32_t blockStart = tick();
      const bool whole = receiveBody(header, 2, blockStart);
      // A connection that ended is closed here without an exception; a header that is late on a
      // live connection is raised below.
      if (!sock_.Connected()) {
        BSYC_Disconnect();
        return;
      }
      if (!whole) throw EBlockSyncSockError("truncated block length");
      length = header[0] | static_cast<uint32_t>(header[1]) << 8;
      if (length >= kBsycHeaderSize) {
        const uint32_t bodyLength = length - kBsycHeaderSize;
        // Bodies up to 8192 bytes use the stack; larger ones, which the two-byte length keeps
        // below 64 KB, go to the heap.
        uint8_t local[8192];
        std::vector<uint8_t> heap;
        uint8_t* body = local;
        if (bodyLength > sizeof local) {
          heap.resize(bodyLength);
          body = heap.data();
        }
        // Uses the blockStart of the header, so header and body share one time limit.
        if (bodyLength > 0 && !receiveBody(body, bodyLength, blockStart))
          throw EBlockSyncSockError("truncated block: " + std::to_string(bodyLength) + " bytes announced");
        try {
          BSYC_PacketIn(body, bodyLength);
        } catch (...) {
          // The body has been read completely, so after a failed handler the next read still
          // begins at a block header.
          base::LogCaughtException("BSYC", "BSYC_PacketIn");
        }
      }
    } while (State() == 2 && platform::TickDiff(tick(), start) <= options_.DrainMs);
  } catch (const std::exception& e) {
    // After a truncated block the start of the next one is unknown, so the connection is closed
    // instead of read further.
    log(3, "BSYC_ReadPackets\t" + base::ExceptionClassName(e) + "\t" + base::ExceptionMessage(e));
    try {
      BSYC_Disconnect();
    } catch (...) {
      base::LogCaughtException("BSYC", "BSYC_ReadPackets\tDisconnect");
    }
  }
}

}  // namespace framework
