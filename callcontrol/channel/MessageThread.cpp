#include "callcontrol/channel/MessageThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "callcontrol/channel/Channel.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {
namespace {

// The text of the message that ends the thread once everything posted before it was delivered.
const char* const kStopText = "STOP";

// One step above normal priority: a nice value one below the current one. Refused without the right to raise
// priority, which is then left as it is.
void RaisePriorityOneStep() {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - 1);
}

}  // namespace

// Written without the channel's help: the channel may be in the middle of its destruction.
void TVKR_MessageThread::LogHandlerError(const char* What) {
  base::LogMessage(0, "CHANNEL",
                   base::JoinTabFields({base::ObjectDescription(this), "MESSAGE_THREAD", "EXCEPTION", "HANDLER", What}));
}

TVKR_MessageThread::TVKR_MessageThread(TVKR_Channel* Owner) : tQelThread(false), channel_(Owner) {
  // The waits of this thread serve only its queues; a short cycle is not needed.
  AfterConstruction();
}

TVKR_MessageThread::~TVKR_MessageThread() { Finish(); }

bool TVKR_MessageThread::PostEvent(std::unique_ptr<TVKR_EventMessage> Message, std::string WholeText) {
  if (!Message) return false;
  TVKR_EventMessage* raw = Message.get();
  {
    platform::Lock hold(ownedLock_);
    if (!accepting_) return false;
    if (!WholeText.empty()) {
      if (++lastTextId_ == 0) lastTextId_ = 1;
      raw->Event.TextId = lastTextId_;
    }
    owned_.emplace(raw, std::move(WholeText));
    Message.release();
    // Queued under the lock, so that Finish's stop message always comes after every accepted message.
    PostStringMessage(std::string(), raw);
  }
  return true;
}

size_t TVKR_MessageThread::Queued() const {
  platform::Lock hold(ownedLock_);
  return owned_.size();
}

size_t TVKR_MessageThread::Finish(uint32_t DrainMs) {
  platform::Lock once(finishLock_);
  if (finished_) return dropped_;
  finished_ = true;
  {
    platform::Lock hold(ownedLock_);
    accepting_ = false;
    PostStringMessage(kStopText, nullptr);
  }
  bool onOwnThread = Started() && ThreadId() == platform::CurrentThreadId();
  if (!onOwnThread) {
    if (!Join(DrainMs)) {
      // The handler is slow or blocked: what is still queued goes undelivered.
      dropping_.store(true, std::memory_order_release);
      Terminate();
      Join();
    }
  } else {
    dropping_.store(true, std::memory_order_release);
    Terminate();
  }
  std::vector<TVKR_EventMessage*> left;
  {
    platform::Lock hold(ownedLock_);
    for (const auto& queued : owned_) left.push_back(queued.first);
    owned_.clear();
  }
  for (TVKR_EventMessage* message : left) delete message;
  dropped_ = left.size();
  if (dropped_ > 0) {
    base::LogMessage(1, "CHANNEL",
                     base::JoinTabFields({base::ObjectDescription(this), "WARNING", "MESSAGES_DROPPED",
                                          static_cast<uint64_t>(dropped_)}));
  }
  return dropped_;
}

void TVKR_MessageThread::Execute() {
  RaisePriorityOneStep();
  tQelThread::Execute();
  channel_.store(nullptr, std::memory_order_release);
}

void TVKR_MessageThread::HandleStringMessage(const std::string& Text, void* Obj) {
  if (Obj == nullptr) {
    if (Text == kStopText) Terminate();
    return;
  }
  std::unique_ptr<TVKR_EventMessage> message;
  std::string wholeText;
  {
    platform::Lock hold(ownedLock_);
    auto it = owned_.find(static_cast<TVKR_EventMessage*>(Obj));
    if (it == owned_.end()) return;  // freed by Finish meanwhile
    message.reset(it->first);
    wholeText = std::move(it->second);
    owned_.erase(it);
  }
  if (dropping_.load(std::memory_order_acquire) || Terminated()) return;
  Deliver(*message, wholeText);
}

int32_t TVKR_MessageThread::CopyWholeText(uint32_t TextId, char* Buffer, int32_t Size) const {
  platform::Lock hold(textLock_);
  if (TextId == 0 || TextId != deliveringTextId_ || deliveringText_ == nullptr || Size < 0 ||
      (Buffer == nullptr && Size > 0))
    return -1;
  const size_t copied = std::min(deliveringText_->size(), static_cast<size_t>(Size));
  if (copied > 0) std::memcpy(Buffer, deliveringText_->data(), copied);
  return static_cast<int32_t>(std::min<size_t>(deliveringText_->size(), INT32_MAX));
}

void TVKR_MessageThread::OfferWholeText(uint32_t TextId, const std::string* Text) {
  platform::Lock hold(textLock_);
  deliveringTextId_ = TextId;
  deliveringText_ = Text;
}

void TVKR_MessageThread::Deliver(const TVKR_EventMessage& Message, const std::string& WholeText) {
  TVKR_Channel* channel = Channel();
  if (channel == nullptr) return;
  TVKR_Channel::HandlerState handler = channel->Handler();
  if (handler.Handler == nullptr) return;
  // The whole text is there for the handler while it runs, and only then.
  OfferWholeText(WholeText.empty() ? 0 : Message.Event.TextId, WholeText.empty() ? nullptr : &WholeText);
  struct Withdraw {
    TVKR_MessageThread& thread;
    ~Withdraw() { thread.OfferWholeText(0, nullptr); }
  } withdraw{*this};
  try {
    if (handler.InterfaceVersion == VKR_HANDLER_VERSION) {
      // A fresh copy: what the handler does to it stays with this call.
      auto copy = std::make_unique<TVKR_EventMessage>();
      InitEventMessage(*copy);
      copy->Event = Message.Event;
      std::memcpy(copy->Text, Message.Text, sizeof(copy->Text));
      handler.Handler(copy.get(), VKR_EVENT_MESSAGE_SIZE, handler.UserValue);
    } else {
      TVKR_Event event = Message.Event;
      handler.Handler(&event, VKR_EVENT_SIZE, handler.UserValue);
    }
  } catch (const std::exception& error) {
    LogHandlerError(error.what());
  } catch (...) {
    LogHandlerError("unknown error");
  }
}

}  // namespace callcontrol
