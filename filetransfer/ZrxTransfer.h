#pragma once
// The transfer interface's core: the callback, its codes, the transfer thread base and the connection adapter
// that ties one transfer thread to one framework client.
//
// A transfer thread is created suspended: its thread exists only once Start() is called. Destruction sets the
// terminate flag and StopEvent and joins the thread. No lock is held while the callback runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "filetransfer/QelObject.h"
#include "filetransfer/ZrxApi.h"
#include "filetransfer/ZrxNet.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

// The callback and its codes are those of the public header.
using ::TZRX_TransferCallback;

// Writes a line to stderr when the environment variable QUILLET_ZRX_DEBUG is set.
void ZrxDebugText(const std::string& Line);
// A line to the library's log (levels 0 and 1 always; the log manager filters by module).
void ZrxLog(int32_t Level, const std::string& Module, const std::string& Line);

class TZRX_NET_Client;

class TZRX_NET_FileOperation {
 public:
  TZRX_NET_FileOperation(TZRX_TransferCallback Callback, void* User);
  virtual ~TZRX_NET_FileOperation();
  TZRX_NET_FileOperation(const TZRX_NET_FileOperation&) = delete;
  TZRX_NET_FileOperation& operator=(const TZRX_NET_FileOperation&) = delete;

  // Index 0: StopEvent; 1: GoEvent (when the class has one); others ignored.
  virtual void SignalEvent(int Index);
  // Starts the thread when it has not run yet; true.
  bool Start();
  // Sets the terminate flag (StopEvent stays as it is); true.
  bool Stop();
  virtual void HandleData(const uint8_t* Data, int32_t Size) { (void)Data, (void)Size; }
  virtual std::string GetFileId() const { return {}; }
  // GetFileId kept in the object, so that the text stays valid while the object lives (until the next call).
  const char* FileIdText();
  // Internal transfer states; nothing outside the library sees them.
  virtual void ReportState(int32_t State) { (void)State; }

  // The callback with this object as the handle and the caller's value; nothing when none was given.
  void Report(uint16_t Code, const std::string& Text);
  bool Terminated() const { return terminated_.load(); }
  // True on the transfer's own thread (inside a callback of the upload thread): freeing it there would wait for
  // itself.
  bool OnOwnThread();
  // The framework client's timing; tests shorten it before Start().
  framework::TZnbClientOptions ClientOptions = ZrxClientOptions();

 protected:
  virtual void Execute() = 0;
  // Subclasses call this first in their destructor, so that the thread never runs in a half-destroyed object.
  // On the transfer's own thread it cannot wait: the thread is left to end by itself.
  void EndThread();
  // Waits for StopEvent or GoEvent: 0 stop, 1 go, -1 time-out.
  int WaitStopOrGo(uint32_t TimeoutMs);
  // Sleeps until the terminate flag is set or the time is over; true when it is set.
  bool SleepUnlessTerminated(uint32_t Ms);
  bool hasGoEvent_ = false;
  std::unique_ptr<TZRX_NET_Client> Adapter;  // the transfer thread's only

 private:
  TZRX_TransferCallback callback_;
  void* user_;
  std::atomic<bool> terminated_{false};
  platform::Mutex threadLock_;
  std::thread thread_ TS_GUARDED_BY(threadLock_);
  std::atomic<std::thread::id> threadId_{};  // the transfer thread's, once it runs
  // Set when the thread's body has returned. The wait for it serves messages sent to the waiting thread's
  // windows, so a callback that sends to the host's GUI thread while that thread frees the transfer completes.
  platform::HANDLE endedEvent_ = nullptr;
  bool started_ TS_GUARDED_BY(threadLock_) = false;
  bool ended_ TS_GUARDED_BY(threadLock_) = false;
  platform::Mutex eventLock_;
  std::condition_variable eventSignal_;
  bool stopEvent_ TS_GUARDED_BY(eventLock_) = false;
  platform::Mutex idTextLock_;
  std::string idText_ TS_GUARDED_BY(idTextLock_);
  bool goEvent_ TS_GUARDED_BY(eventLock_) = false;
};

// The adapter: owns the framework client, turns the server's start and stop signals into calls on its owner and
// reports a lost or failed connection through the owner's callback.
class TZRX_NET_Client : public tQelObject {
 public:
  explicit TZRX_NET_Client(TZRX_NET_FileOperation& Owner);
  ~TZRX_NET_Client() override;

  void SetServer(const std::string& Host, const std::string& Port);
  int32_t GET_CONNECTION_STATE();
  int32_t CONNECT(bool Wait);
  bool DISCONNECT();
  bool POST_STRING(const std::string& Text);
  // True only for an answer with text.
  bool SEND_STRING(const std::string& Text, std::string& Reply);
  bool REPLY_STRING(const std::string& Text, uint32_t InvokeId);
  bool SEND_DATA(const void* Data, int32_t Size);

  void RECEIVE_STRING_HANDLER(const std::string& Text, uint32_t InvokeId);
  void DATA_RECEIVED(const uint8_t* Data, int32_t Size);
  void CONNECTION_STATE_CHANGE_HANDLER(int32_t LinkState, int32_t NetworkState);

 private:
  TZRX_NET_FileOperation& owner_;
  std::unique_ptr<TZrxNetClient> client_;
};

}  // namespace filetransfer
