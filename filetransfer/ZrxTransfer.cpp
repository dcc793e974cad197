/*
 * Runs a transfer on a thread of its own and ties it to a server connection. Start() launches
 * Execute() once; the adapter sends the thread's requests through the framework client and brings
 * back its events: go and stop signals set flags the thread waits on, data goes to HandleData(),
 * and a lost link goes to the host's callback. The waits share one condition variable, tested
 * against the stop and go events or the terminate flag. EndThread() must run before a subclass's
 * members go, and the adapter's calls turn exceptions into logged failure values.
 */
#include "filetransfer/ZrxTransfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "framework/znb/ZnbNetConst.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

void ZrxDebugText(const std::string& Line) {
  static const bool on = std::getenv("QUILLET_ZRX_DEBUG") != nullptr;
  if (on) std::fprintf(stderr, "%s\n", Line.c_str());
}

// adapterError calls this from catch blocks, one of them in a destructor, so a failing logger must
// not throw out of here.
void ZrxLog(int32_t Level, const std::string& Module, const std::string& Line) {
  try {
    base::LogMessage(Level, Module, Line);
  } catch (...) {
    // logging itself failed: there is nowhere left to report it
  }
}

namespace {

// The message of the exception being handled.
std::string currentError() {
  // Rethrows the exception in flight to learn its type, so it may be called only inside a catch
  // block: elsewhere the bare throw ends the process.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void adapterError(const std::string& label, const std::string& details = {}) {
  ZrxLog(0, "ZRX_CLN", "TZRX_NET_Client\t" + label + "\tEXCEPTION\t" + (details.empty() ? "" : details + "\t") +
                         currentError());
}

}  // namespace

// --- transfer thread base ---

TZRX_NET_FileOperation::TZRX_NET_FileOperation(TZRX_TransferCallback Callback, void* User)
    : callback_(Callback), user_(User), endedEvent_(platform::CreateEvent(true, false)) {
  if (!endedEvent_) throw std::runtime_error("cannot create the transfer's event");
}

TZRX_NET_FileOperation::~TZRX_NET_FileOperation() {
  EndThread();
  platform::CloseHandle(endedEvent_);
}

// Runs twice when a subclass calls it in its destructor, there and then from the base; ended_
// makes the second call return at once and also keeps a later Start() from launching a thread.
void TZRX_NET_FileOperation::EndThread() {
  platform::Lock g(threadLock_);
  if (ended_) return;
  ended_ = true;
  terminated_ = true;
  SignalEvent(0);
  if (OnOwnThread()) {
    thread_.detach();
    return;
  }
  // A thread that never started has nothing to end: it would only see the terminate flag and return.
  if (thread_.joinable()) {
    platform::WaitForSingleObject(endedEvent_, platform::INFINITE);
    thread_.join();
  }
  Adapter.reset();
}

void TZRX_NET_FileOperation::SignalEvent(int Index) {
  {
    // The flags are set under the lock the waits use, and nothing here clears them, so a signal
    // that comes before the wait still ends it.
    platform::Lock g(eventLock_);
    if (Index == 0)
      stopEvent_ = true;
    else if (Index == 1 && hasGoEvent_)
      goEvent_ = true;
    else
      return;
  }
  eventSignal_.notify_all();
}

// Before the thread runs, threadId_ is the empty id, which equals no running thread's, so the
// answer is false.
bool TZRX_NET_FileOperation::OnOwnThread() { return threadId_.load() == std::this_thread::get_id(); }

bool TZRX_NET_FileOperation::Start() {
  platform::Lock g(threadLock_);
  // Each object runs at most one thread: a repeated Start(), or one after EndThread(), starts
  // nothing and still answers true.
  if (!started_ && !ended_) {
    started_ = true;
    thread_ = std::thread([this] {
      threadId_ = std::this_thread::get_id();
      try {
        Execute();
      } catch (...) {
        base::LogCaughtException("ZRX_CLN", "EXECUTE");
      }
      // The adapter goes on this thread and before the event is set, so EndThread() finds it
      // already destroyed when its wait ends.
      Adapter.reset();
      platform::SetEvent(endedEvent_);
    });
  }
  return true;
}

bool TZRX_NET_FileOperation::Stop() {
  terminated_ = true;
  eventSignal_.notify_all();  // sleepers test the flag
  return true;
}

void TZRX_NET_FileOperation::Report(uint16_t Code, const std::string& Text) {
  if (callback_) callback_(this, Code, Text.c_str(), user_);
}

const char* TZRX_NET_FileOperation::FileIdText() {
  platform::Lock g(idTextLock_);
  idText_ = GetFileId();
  return idText_.c_str();
}

int TZRX_NET_FileOperation::WaitStopOrGo(uint32_t TimeoutMs) {
  platform::UniqueLock g(eventLock_);
  if (!g.wait_for(eventSignal_, std::chrono::milliseconds(TimeoutMs), [&]() TS_REQUIRES(eventLock_) {
    return stopEvent_ || goEvent_;
  }))
    return -1;
  // When both are set, stop wins.
  return stopEvent_ ? 0 : 1;
}

bool TZRX_NET_FileOperation::SleepUnlessTerminated(uint32_t Ms) {
  platform::UniqueLock g(eventLock_);
  return g.wait_for(eventSignal_, std::chrono::milliseconds(Ms), [&]() TS_REQUIRES(eventLock_) {
    return terminated_.load();
  });
}

// --- connection adapter ---

TZRX_NET_Client::TZRX_NET_Client(TZRX_NET_FileOperation& Owner) : owner_(Owner) {
  SetName("TZRX_NET_Client");
  // The handlers are set before AfterConstruction() starts the client, so that no early event is
  // missed. If anything throws, client_ stays null and the other methods answer with their failure
  // values.
  try {
    auto c = std::make_unique<TZrxNetClient>(Owner.ClientOptions);
    c->SET_ON_STRING_EVENT([this](framework::TBlockSyncSock*, const std::string& t, uint32_t id) {
      RECEIVE_STRING_HANDLER(t, id);
    });
    c->SET_ON_DATA_RECEIVED(
        [this](framework::TBlockSyncSock*, const uint8_t* d, int32_t n) { DATA_RECEIVED(d, n); });
    c->SET_ON_CONNECTION_STATE_CHANGE(
        [this](framework::TZNB_NET_Client&, int32_t link, int32_t net) { CONNECTION_STATE_CHANGE_HANDLER(link, net); });
    c->SET_ON_CONNECTION_TIMER([](framework::TZNB_NET_Client&) { return true; });
    c->AfterConstruction();
    client_ = std::move(c);
  } catch (...) {
    adapterError("CREATE");
  }
}

TZRX_NET_Client::~TZRX_NET_Client() {
  try {
    client_.reset();  // disconnects; the state handler may still report the loss meanwhile
  } catch (...) {
    adapterError("DESTROY");
  }
}

void TZRX_NET_Client::SetServer(const std::string& Host, const std::string& Port) {
  if (client_) client_->SetServer(Host, Port);
}

int32_t TZRX_NET_Client::GET_CONNECTION_STATE() {
  try {
    return client_ ? client_->GET_CONNECTION_STATE(0) : 0;
  } catch (...) {
    adapterError("GET_CONNECTION_STATE", "");
    return 0;
  }
}

int32_t TZRX_NET_Client::CONNECT(bool Wait) {
  try {
    if (client_) return client_->NET_CONNECT(Wait);
  } catch (...) {
    adapterError("CONNECT", Wait ? "True" : "False");
  }
  return static_cast<int32_t>(0x80001000u);
}

bool TZRX_NET_Client::DISCONNECT() {
  try {
    if (!client_) return false;
    client_->DISCONNECT();
    return true;
  } catch (...) {
    adapterError("DISCONNECT", "");
    return false;
  }
}

// A missing client or an error is a failure, not the neutral success.
bool TZRX_NET_Client::POST_STRING(const std::string& Text) {
  try {
    return client_ && client_->POST_STRING(Text);
  } catch (...) {
    adapterError("POST_STRING", Text);
    return false;
  }
}

bool TZRX_NET_Client::SEND_STRING(const std::string& Text, std::string& Reply) {
  try {
    // Any other answer type, and the 0 of a request that got no answer, counts as failure.
    return client_ && client_->SEND_STRING(Text, Reply) == 0xA2;
  } catch (...) {
    adapterError("SEND_STRING", Text);
    return false;
  }
}

bool TZRX_NET_Client::REPLY_STRING(const std::string& Text, uint32_t InvokeId) {
  try {
    return client_ && client_->REPLY_STRING(Text, InvokeId);
  } catch (...) {
    adapterError("REPLY_STRING", Text + "\t" + std::to_string(InvokeId));
    return false;
  }
}

bool TZRX_NET_Client::SEND_DATA(const void* Data, int32_t Size) {
  try {
    return client_ && client_->SEND_DATA(Data, Size);
  } catch (...) {
    adapterError("SEND_DATA", std::to_string(Size));
    return false;
  }
}

void TZRX_NET_Client::RECEIVE_STRING_HANDLER(const std::string& Text, uint32_t InvokeId) {
  if (Text.empty()) return;
  uint16_t code = 0;
  std::string fields;
  base::ParseDelimitedMessage(Text, code, fields);
  ZrxDebugText("ZRX_CLN\tRECEIVE_STRING_HANDLER\t" + Text + "\t" + std::to_string(InvokeId));
  try {
    // EF03 ends the wait in WaitStopOrGo() with go, in a class that has that event; EF04 sets the
    // terminate flag, which ends SleepUnlessTerminated().
    if (code == 0xEF03)
      owner_.SignalEvent(1);
    else if (code == 0xEF04)
      owner_.Stop();
  } catch (...) {
    base::LogCaughtException("ZRX_CLN", "RECEIVE_STRING_HANDLER");
  }
}

void TZRX_NET_Client::DATA_RECEIVED(const uint8_t* Data, int32_t Size) {
  ZrxDebugText("DATA_RECEIVED on CLIENT" + std::to_string(Size));
  try {
    owner_.HandleData(Data, Size);
  } catch (...) {
    adapterError("DATA_RECEIVED", std::to_string(Size));
  }
}

void TZRX_NET_Client::CONNECTION_STATE_CHANGE_HANDLER(int32_t LinkState, int32_t NetworkState) {
  (void)NetworkState;
  // Both states give the same event, so the host cannot tell a failure from a disconnect; the
  // network state plays no part.
  if (LinkState == framework::LINK_LAYER_STATE_NETWORK_FAILURE || LinkState == framework::LINK_LAYER_STATE_DISCONNECTED)
    owner_.Report(ZRX_EVENT_DISCONNECTED, "disconnected");
}

}  // namespace filetransfer
