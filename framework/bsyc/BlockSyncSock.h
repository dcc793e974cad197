#pragma once
// TBlockSyncSock: one TCP connection to a framework server that carries length-prefixed blocks (BsycFrame.h) and
// runs a request/response protocol on them: ROSE APDUs, text messages as ROSE operation 99, string events and
// answers, and raw data. A reader thread polls the socket, hands incoming blocks to the handlers or to the caller
// waiting for them, sends keep-alives when the line is idle and reports a peer that has fallen silent.
//
// Threads: every handler but OnBSYC_ConnectionLost runs on the reader thread. OnBSYC_ConnectionLost runs on the
// thread that ended the connection (the reader, a caller of BSYC_Disconnect, or a sender), never while this
// object's send lock is held, so a handler may take its owner's locks even when the owner sends under them.
// BSYC_Invoke may be called from any thread but the reader. Handlers are set before BSYC_Connect.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"
#include "framework/asn/AsnTypes.h"
#include "framework/bsyc/BsycFrame.h"
#include "framework/net/BlockSock.h"
#include "platform/ThreadSafety.h"

namespace framework {

BASE_EXCEPTION_CLASS(EBlockSyncSockError, base::Exception);

// Timing and the behaviours in which the file-transfer library's connection differs from the program's.
struct TBsycOptions {
  // When a silent peer is reported as failing.
  enum class FailingRule {
    AfterKeepAlive,  // once the peer has ever sent a keep-alive (the program's connection)
    WhilePending,    // while requests wait for their answers (the file-transfer library's connection)
  };

  uint32_t PollMs = 50;            // the reader's pause between passes
  uint32_t DrainMs = 1000;         // the longest a pass keeps reading blocks that are waiting
  uint32_t KeepAliveMs = 5000;     // an idle line gets a keep-alive after this long without a send
  uint32_t SilenceMs = 11000;      // silence of the peer after which it counts as failing; also the longest a
                                   // block may take to arrive whole, however its bytes trickle in
  uint32_t NoticeGapMs = 5000;     // failing notices come more than this far apart
  uint32_t MinWaitMs = 1000;       // the shortest wait of a request that gives one
  uint32_t LongOperationMs = 100;  // handling a block takes longer than this: logged
  uint32_t RequestTimeoutMs = 5000;  // the initial Timeout
  // Requests in a row whose answers did not come in time, after which the link is dropped (so that its owner
  // connects again) even though the peer still sends keep-alives; 0: never.
  uint32_t TimeoutsBeforeDrop = 3;
  FailingRule Failing = FailingRule::AfterKeepAlive;
  // An invoke that no handler takes and that wants an answer gets an operation-99 result with an empty text.
  bool AnswerUnhandledInvokes = true;
  // An answer for which no request waits (any more) goes to the data handler; false: it is logged and dropped.
  bool UnmatchedAnswersAsData = true;

  static TBsycOptions Framework() { return {}; }
  static TBsycOptions FileTransfer() {
    TBsycOptions o;
    o.Failing = FailingRule::WhilePending;
    o.AnswerUnhandledInvokes = false;
    return o;
  }
};

class TBlockSyncSock;

// The reader thread: one pass of BSYC_ReadPackets, then a pause, until told to end.
class TBSYC_Thread : public base::TCThread {
 public:
  explicit TBSYC_Thread(TBlockSyncSock& Owner);
  ~TBSYC_Thread() override;
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TBlockSyncSock& owner_;
  platform::Mutex wakeLock_;
  std::condition_variable wake_;
};

// One request waiting for its answer; lives with the waiting caller, touched by the reader only under the pending
// list's lock.
struct TBSYC_ReqRec {
  uint32_t InvokeID = 0;
  bool Signalled = false;  // an answer was stored, or the connection dropped
  uint8_t Kind = 0;        // first body byte of the answer, 0 while none came
  std::unique_ptr<TASN_Abstract> Answer;
  std::string Text;        // text of a string answer, or of an operation-99 result
};

class TBlockSyncSock : public base::tCComponent {
 public:
  using StringResponseHandler = std::function<void(TBlockSyncSock& Sender, const std::string& R)>;
  using AsnResponseHandler = std::function<void(TBlockSyncSock& Sender, TASN_Abstract& R)>;
  using StringEventHandler = std::function<void(TBlockSyncSock& Sender, const std::string& S, std::string& R)>;
  using StringEventExHandler = std::function<void(TBlockSyncSock& Sender, const std::string& S, uint32_t aInvokeID)>;
  using AsnEventHandler = std::function<void(TBlockSyncSock& Sender, TASN_Abstract& P, base::TMemoryStream& M)>;
  using DataHandler = std::function<void(TBlockSyncSock& Sender, const uint8_t* D, int32_t L)>;
  using ConnectionLostHandler = std::function<void(TBlockSyncSock& Sender)>;
  using ConnectionFailingHandler =
      std::function<void(TBlockSyncSock& Sender, uint32_t msSinceLastPacket, uint32_t failCount)>;

  explicit TBlockSyncSock(base::tCComponent* Owner = nullptr, TBsycOptions Options = {});
  ~TBlockSyncSock() override;

  StringResponseHandler OnBSYC_StringResponseReceived;
  AsnResponseHandler OnBSYC_AsnResponseReceived;
  StringEventHandler OnBSYC_StringEventReceived;
  StringEventExHandler OnBSYC_StringEventReceivedEx;
  AsnEventHandler OnBSYC_AsnEventReceived;
  DataHandler OnBSYC_DataReceived;
  ConnectionLostHandler OnBSYC_ConnectionLost;
  ConnectionFailingHandler OnBSYC_ConnectionFailing;

  std::string IPAddress() const { return sock_.IPAddress; }
  void SetIPAddress(const std::string& Address) { sock_.IPAddress = Address; }
  std::string Port() const { return sock_.Port; }
  void SetPort(const std::string& Port) { sock_.Port = Port; }
  // The wait of a request that gives none of its own, in ms.
  std::atomic<uint32_t> Timeout;

  const TBsycOptions& Options() const { return options_; }
  TBlockSock& Sock() { return sock_; }
  // 0 idle, 1 connecting, 2 connected.
  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  uint32_t LastInvokeID() const { return lastInvokeId_.load(); }
  // Where the invoke-id counter goes on from (as after that many requests).
  void SetLastInvokeID(uint32_t Id) { lastInvokeId_.store(Id); }
  uint32_t EmptyBlocksReceived() const { return emptyBlocks_.load(); }
  size_t PendingCount() const;

  // Connects to IPAddress:Port; on success sends a keep-alive at once and starts the reader.
  virtual bool BSYC_Connect();
  // Closes the connection; every waiting request returns with kind 0.
  virtual void BSYC_Disconnect();
  // One block whose body is part 1 followed by part 2. False when nothing (or not all) was sent: not connected,
  // or the block would pass 65535 bytes.
  virtual bool BSYC_SendBlock(const void* Data1, int32_t Length1, const void* Data2 = nullptr, int32_t Length2 = 0);
  // Keep-alive and failing check of one reader pass.
  virtual void BSYC_CheckPending();
  // One reader pass.
  virtual void BSYC_ReadPackets();
  // Always raises "Not implemented".
  virtual bool BSYC_Reserved();
  // A raw block: 0x00 and the data.
  virtual bool BSYC_SendRawString(const void* Data, int32_t Length);
  // An invoke with id 0: true when sent, false when not connected; raises EBlockSyncSockError "Not connected"
  // when the block could not be sent.
  virtual bool BSYC_PostInvoke(int32_t Operation, const TASN_Abstract* Argument);
  // Sends an invoke and waits for its answer: WaitMs when positive (at least MinWaitMs), else Timeout. Returns the
  // answer's kind (0xA2..0xA4, 0xB2..0xB4) or 0 when none came; Answer gets the decoded ROSE answer, if any.
  // Raises EBlockSyncSockError on the reader thread ("Operation would block").
  virtual int32_t BSYC_Invoke(int32_t Operation, const TASN_Abstract* Argument, int32_t WaitMs,
                              std::unique_ptr<TASN_Abstract>& Answer);
  virtual bool BSYC_PostString(const std::string& S);
  // A text request; R gets the answer's text (of an operation-99 result or a string answer). Never raises.
  virtual int32_t BSYC_SendString(const std::string& S, std::string& R, int32_t WaitMs);
  // Answers invoke InvokeID with an operation-99 result carrying Text; false for id 0 or when not connected.
  virtual bool BSYC_ReplyString(const std::string& Text, uint32_t InvokeID);
  virtual bool BSYC_ReplyError(int32_t ErrorValue, uint32_t InvokeID);

 protected:
  // Dispatches one received body (on the reader thread).
  void BSYC_PacketIn(const uint8_t* Body, uint32_t Length);

 private:
  friend class TBSYC_Thread;

  void enterIdle();  // with the send lock held
  void reportLost();  // without it
  void startReader();
  void terminateReader();
  bool onReaderThread() const;
  int32_t invoke(int32_t Operation, const TASN_Abstract* Argument, int32_t WaitMs,
                 std::unique_ptr<TASN_Abstract>& Answer, std::string* Text);
  uint32_t nextInvokeId();
  void log(int level, const std::string& text) const;
  uint32_t tick() const;
  // Stores an answer in the waiting entry; false when none waits for that id.
  bool storeAnswer(uint32_t invokeId, uint8_t kind, std::unique_ptr<TASN_Abstract>& answer, const std::string& text);
  bool isPending(uint32_t invokeId) const;
  void handleAnswer(const uint8_t* body, uint32_t length, bool& matched);
  void handleInvoke(const uint8_t* body, uint32_t length);
  void handleStringEvent(const uint8_t* body, uint32_t length);
  void handleStringAnswer(const uint8_t* body, uint32_t length, bool& matched);
  void handleText(const std::string& text, uint32_t invokeId, bool& handled);
  void giveData(const uint8_t* data, uint32_t length);
  // Reads what has arrived until `length` bytes are in; false when the block is not whole SilenceMs after
  // blockStart (a tick), or the connection ends.
  bool receiveBody(uint8_t* body, uint32_t length, uint32_t blockStart);

  const TBsycOptions options_;
  TBlockSock sock_;
  std::atomic<uint8_t> state_{0};
  base::tQelCriticalSection sendLock_;
  platform::Mutex connectLock_;  // one connect at a time

  mutable platform::Mutex readerLock_;  // guards reader_
  std::unique_ptr<TBSYC_Thread> reader_ TS_GUARDED_BY(readerLock_);

  mutable platform::Mutex pendingLock_;  // guards pending_ and the entries in it
  std::condition_variable pendingSignal_;
  std::vector<TBSYC_ReqRec*> pending_ TS_GUARDED_BY(pendingLock_);

  std::atomic<uint32_t> lastInvokeId_{0};
  std::atomic<uint32_t> lastReceive_{0};
  std::atomic<uint32_t> timeoutsInARow_{0};
  std::atomic<uint32_t> lastSend_{0};
  std::atomic<uint32_t> emptyBlocks_{0};
  uint32_t lastNotice_ = 0;  // reader thread only
  uint32_t failCount_ = 0;   // reader thread only
  std::atomic<bool> readerSawConnection_{false};
  bool lastBlockAnswered_ = false;  // reader thread only
  platform::Mutex readerWakeLock_;       // the reader's pause inside a block that arrives in pieces
  std::condition_variable readerWake_;
};

}  // namespace framework
