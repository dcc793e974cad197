/*
 * Runs the common part of a call-control channel: it lists calls, finds them by id, GUID or engine
 * id, and reports to a registered handler. Events go from POST_MESSAGE or POST_MESSAGE_TEXT
 * through PostEventMessage to the message thread, while SEND_DATA calls the handler directly on
 * the caller's thread. A process-wide table lets a channel be reached by number instead of by
 * pointer. Set-up creates the thread and opens the list; tear-down ends the thread first, then
 * empties the list and detaches its calls.
 */
#include "callcontrol/channel/Channel.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "engine/UserTagTable.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {
namespace {

engine::UserTagTable<TVKR_Channel>& ChannelTable() {
  static engine::UserTagTable<TVKR_Channel> table;
  return table;
}

}  // namespace

TVKR_Channel::TVKR_Channel(base::tCComponent* Owner) : tCComponent(Owner) {
  handle_ = static_cast<TVKR_ChannelHandle>(ChannelTable().add(this));
  LOG(5, "", {"CONSTRUCTOR", "IN"});
  TVKR_Channel::INIT_INSTANCE();
  LOG(5, "", {"CONSTRUCTOR", "OUT"});
}

TVKR_Channel::~TVKR_Channel() {
  LOG(5, "", {"DESTRUCTOR", "IN"});
  // Set before the tear-down, so that PostEventMessage and SEND_DATA turn new work away while the
  // message thread finishes.
  destroying_.store(true, std::memory_order_release);
  TVKR_Channel::DONE_INSTANCE();
  // Waits for running visits, so nothing reaches this channel through its handle any more.
  ChannelTable().remove(static_cast<int32_t>(handle_));
  LOG(5, "", {"DESTRUCTOR", "OUT"});
}

void TVKR_Channel::Unpublish() { ChannelTable().remove(static_cast<int32_t>(handle_)); }

bool TVKR_Channel::VisitChannel(TVKR_ChannelHandle Handle, const std::function<void(TVKR_Channel&)>& fn) {
  // The table is keyed by int32_t: a larger handle would turn negative in the cast, for instance
  // 0x80000000 into -2147483648, so it is refused like 0.
  if (Handle == 0 || Handle > static_cast<TVKR_ChannelHandle>(INT32_MAX)) return false;
  return ChannelTable().visit(static_cast<int32_t>(Handle), fn);
}

void TVKR_Channel::INIT_INSTANCE() {
  messageThread_ = std::make_unique<TVKR_MessageThread>(this);
  calls_.Open();
  {
    platform::Lock hold(numberLock_);
    defaultNumber_.clear();
    defaultCallType_ = 0;
  }
  LOG(5, "", {"INIT_INSTANCE"});
}

void TVKR_Channel::DONE_INSTANCE() {
  // A repeat returns at once, so the destructor can follow an earlier explicit tear-down.
  if (done_) return;
  done_ = true;
  LOG(5, "", {"DONE_INSTANCE", "IN"});
  try {
    // Runs while the calls are still listed, so the id in an event still being delivered can be
    // looked up. A failure is logged and the rest of the tear-down goes on.
    if (messageThread_) messageThread_->Finish(drainMs_.load());
  } catch (...) {
    LOG(0, "", {"DONE_INSTANCE", "EXCEPTION", "MESSAGE_THREAD", base::ExceptionMessage(std::current_exception())});
  }
  messageThread_.reset();
  // The calls leave the list under its lock and are let go outside it: a call's destructor may wait.
  std::vector<TVKR_CallRef> removed = calls_.Close();
  for (TVKR_CallRef& call : removed) {
    try {
      // Other threads may still hold a reference: the null Channel and the zero ids show them that
      // the call no longer belongs to a channel.
      call->Channel.store(nullptr);
      call->CallID.store(0);
      call->EngineCallId.store(0);
      call.reset();
    } catch (...) {
      // One failed removal does not keep the others.
    }
  }
  LOG(5, "", {"DONE_INSTANCE", "OUT"});
}

void TVKR_Channel::SetHandler(uint32_t InterfaceVersion, TVKR_EventHandler Handler, uint32_t UserValue) {
  platform::Lock hold(handlerLock_);
  handler_ = HandlerState{InterfaceVersion, Handler, UserValue};
}

TVKR_Channel::HandlerState TVKR_Channel::Handler() const {
  // Copies the three values together, so a caller does not pair a new Handler with an old
  // UserValue. The handler then runs outside this lock; a delivery that has already taken its copy
  // still reaches the old handler after SetHandler returned.
  platform::Lock hold(handlerLock_);
  return handler_;
}

// Asks only this channel's list: if 5 is drawn and still listed here, 6 is tried next. The id is
// not reserved in the list; two threads calling at once get different ids because the counter
// hands each number out once per round.
uint32_t TVKR_Channel::NewCallID() {
  // After the counter wrapped, an id may still belong to a listed call: skip it (at most one full round).
  uint32_t id = NextCallID();
  for (int round = 0; round < 8192; ++round) {
    if (!calls_.UsesCallID(id)) return id;
    id = NextCallID();
  }
  return id;
}

std::string TVKR_Channel::FORMAT_CALL_LABEL(int32_t EngineCallId) const {
  return base::CallHandleText(static_cast<uint32_t>(EngineCallId));
}

uint32_t TVKR_Channel::ADD_CALL(const TVKR_CallRef& Call) {
  uint32_t result = 0;
  try {
    bool open = false;
    result = calls_.Add(Call, open);
    if (!Call || !open) {
      LOG(1, "", {"ADD_CALL", "WARNING", "INVALID POINTER", base::ObjectDescription(Call.get())});
      return 0;
    }
    LOG(5, "", {"ADD_CALL", Call->Description(), base::IntToHex(result, 8)});
  } catch (...) {
    LOG(0, "", {"ADD_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

void TVKR_Channel::REMOVE_CALL(TVKR_CallRef& Call) {
  try {
    if (!Call) return;
    bool wasCurrent = false;
    // Taken now, because the ids are cleared and Call is let go before the last line is logged.
    std::string description = Call->Description();
    int32_t engineId = Call->EngineCallId;
    const bool found = calls_.Remove(Call, wasCurrent);
    LOG(5, "", {"REMOVE_CALL", description, "IN", found, FORMAT_CALL_LABEL(engineId)});
    if (!found) return;
    Call->Channel.store(nullptr);
    Call->CallID.store(0);
    Call->EngineCallId.store(0);
    if (wasCurrent) SET_CURRENT_CALL(nullptr);
    Call.reset();
    LOG(5, "", {"REMOVE_CALL", description, "OUT"});
  } catch (...) {
    LOG(0, "", {"REMOVE_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

TVKR_CallRef TVKR_Channel::FindLastCall(const std::function<bool(const TVKR_Call&)>& Pred) const {
  return calls_.FindLast(Pred);
}

bool TVKR_Channel::FIND_ENGINE_CALL(int32_t EngineCallId, TVKR_CallRef& Call) {
  // An argument of -1 finds the first listed call whose EngineCallId still has its initial value.
  Call = calls_.FindFirst([EngineCallId](const TVKR_Call& c) { return c.EngineCallId == EngineCallId; });
  return Call != nullptr;
}

bool TVKR_Channel::FIND_OPERATION_CALL_GUID(std::string_view GUID, TVKR_CallRef& Call) {
  Call.reset();
  // CallGUID is stored in upper case, so a GUID given in lower case or with blanks around it has
  // to be normalized before the exact comparison can match.
  std::string wanted = base::UpperCase(base::Trim(GUID));
  if (wanted.empty()) return false;
  Call = calls_.FindFirst([&wanted](const TVKR_Call& c) { return c.CallGUID == wanted; });
  if (!Call) LOG(1, "", {"FIND_OPERATION_CALL_GUID", "WARNING", "CallGUID: " + std::string(GUID), "FIND_FAILED"});
  return Call != nullptr;
}

TVKR_CallRef TVKR_Channel::FindCallById(uint32_t CallID) const {
  return calls_.FindFirst([CallID](const TVKR_Call& c) { return c.CallID == CallID; });
}

bool TVKR_Channel::FIND_OPERATION_ID(uint32_t CallID, TVKR_CallRef& Call) {
  Call = FindCallById(CallID);
  if (!Call) LOG(1, "", {"FIND_OPERATION_ID", "WARNING", "CallID: " + base::IntToHex(CallID, 8), "FIND_FAILED"});
  return Call != nullptr;
}

void TVKR_Channel::SET_CURRENT_CALL(const TVKR_CallRef& Call) {
  TVKR_CallRef old = calls_.SetCurrent(Call);
  LOG(5, "", {"SET_CURRENT_CALL", base::ObjectDescription(Call.get()), base::ObjectDescription(old.get())});
}

TVKR_CallRef TVKR_Channel::CurrentCall() const {
  return calls_.Current();
}

void TVKR_Channel::FILL_EVENT_ADDRESSES(TVKR_Event& Event, const TVKR_Call* Call) {
  if (Call == nullptr) return;
  WriteShortText(Event.CALLING_PARTY_ADDRESS, Call->LocalAddress);
  WriteShortText(Event.CallingPartyDisplay, Call->LocalDisplay);
  WriteShortText(Event.CALLED_PARTY_ADDRESS, Call->RemoteAddress);
  WriteShortText(Event.CalledPartyDisplay, Call->RemoteDisplay);
}

void TVKR_Channel::SEND_DATA(const TVKR_Call* Call, const void* Data, uint32_t Size) {
  try {
    if (Call == nullptr || Data == nullptr || Destroying()) return;
    HandlerState handler = Handler();
    if (handler.Handler == nullptr) return;
    TVKR_DataRecord record;
    // The handler is told the full record size whatever the data's length, so the bytes after the
    // data must be zeros and not leftovers from the stack.
    std::memset(&record, 0, sizeof(record));
    record.Channel = handle_;
    record.RecordId = VKE_DATA_IND;
    record.CallID = Call->CallID;
    // Data beyond VKR_DATA_MAX is dropped. The limit is applied before the narrowing: a Size of
    // 65546 narrowed first would become 10.
    record.Length = static_cast<uint16_t>(std::min<uint32_t>(Size, VKR_DATA_MAX));
    std::memcpy(record.Data, Data, record.Length);
    // The record lives in this stack frame, so the handler has to copy what it wants to keep.
    handler.Handler(&record, VKR_DATA_RECORD_SIZE, handler.UserValue);
  } catch (...) {
    LOG(0, "", {"SEND_DATA", "EXCEPTION", base::ObjectDescription(Call), base::ExceptionMessage(std::current_exception())});
  }
}

bool TVKR_Channel::POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char* Text) {
  return PostEventMessage(Call, EventId, Template, Text != nullptr ? std::string_view(Text) : std::string_view(), {});
}

bool TVKR_Channel::POST_MESSAGE_TEXT(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template,
                                     std::string_view Text, bool Whole) {
  TVKR_Event event{};
  if (Template != nullptr) event = *Template;
  // The empty test comes first because an empty view may have a null data pointer. A zero byte
  // inside the text counts as not fitting, since a reader of zero-terminated text would stop
  // there.
  const bool fits =
      Text.empty() || (Text.size() <= VKR_MESSAGE_TEXT_MAX && std::memchr(Text.data(), 0, Text.size()) == nullptr);
  // 0 means that the event itself carries everything. "abc" gives 0 when Whole, and 3 with TextCut
  // 1 when not; a text that does not fit gives its full length either way, capped at UINT32_MAX.
  event.TextLength = fits && Whole ? 0 : static_cast<uint32_t>(std::min<size_t>(Text.size(), UINT32_MAX));
  event.TextId = 0;
  event.TextCut = Whole ? 0 : 1;
  // Only a text that does not fit is handed over in full as well, for GET_MESSAGE_TEXT to read
  // from the message thread by id.
  return PostEventMessage(Call, EventId, &event, Text, fits ? std::string() : std::string(Text));
}

int32_t TVKR_Channel::GET_MESSAGE_TEXT(uint32_t TextId, char* Buffer, int32_t Size) const {
  return messageThread_ ? messageThread_->CopyWholeText(TextId, Buffer, Size) : -1;
}

bool TVKR_Channel::PostEventMessage(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template,
                                    std::string_view Text, std::string WholeText) {
  bool result = false;
  try {
    if (Destroying() || !messageThread_ || Handler().Handler == nullptr) return false;
    auto message = std::make_unique<TVKR_EventMessage>();
    InitEventMessage(*message);
    // Copies the whole event, so the event id, call and channel fields are written after it; what
    // Template holds in them has no effect, even when Call is null.
    if (Template != nullptr) message->Event = *Template;
    message->Event.EventId = EventId;
    if (Call != nullptr) {
      message->Event.CallID = Call->CallID;
      WriteShortText(message->Event.CALL_GUID, Call->CallGUID);
    } else {
      message->Event.CallID = 0;
      WriteShortText(message->Event.CALL_GUID, "");
    }
    message->Event.Channel = handle_;
    if (!Text.empty()) WriteMessageText(*message, Text);
    LOG(5, "", {"POST_MESSAGE", base::IntToHex(EventId, 8), base::IntToHex(message->Event.CallID, 8),
                ReadShortText(message->Event.CALL_GUID)});
    if (Call != nullptr) {
      // Has its own catch so that a failing hook does not lose the message. The hook must run
      // before PostEvent: it may change the message, and ownership is given away there.
      try {
        Call->PRE_POST_MESSAGE_HANDLER(*message);
      } catch (...) {
        LOG(0, "", {"POST_MESSAGE", "EXCEPTION", Call->Description(), "PRE_POST_MESSAGE_HANDLER",
                    base::ExceptionMessage(std::current_exception())});
      }
    }
    result = messageThread_->PostEvent(std::move(message), std::move(WholeText));
  } catch (...) {
    LOG(0, "", {"POST_MESSAGE", "EXCEPTION", base::ObjectDescription(Call), base::IntToHex(EventId, 8),
                base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

uint32_t TVKR_Channel::GUIDToCallID(std::string_view GUID) {
  TVKR_CallRef call;
  if (!FIND_OPERATION_CALL_GUID(GUID, call)) return 0;
  // Read after the lookup let go of the list's lock: a call removed in between can give 0, the
  // same answer as an unknown GUID.
  return call->CallID;
}

bool TVKR_Channel::CallIDToGUID(uint32_t CallID, std::string& GUID) {
  GUID.clear();
  // 0 stands for no call and must not be searched for: it could match a listed call whose CallID
  // is not set yet.
  if (CallID == 0) return false;
  TVKR_CallRef call;
  if (!FIND_OPERATION_ID(CallID, call)) return false;
  GUID = call->CallGUID;
  return true;
}

void TVKR_Channel::LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const {
  try {
    std::vector<base::FieldValue> fields;
    fields.reserve(Items.size() + 1);
    fields.emplace_back(Description());
    fields.insert(fields.end(), Items.begin(), Items.end());
    base::LogMessage(Level, Module.empty() ? std::string("CHANNEL") : std::string(Module),
                     base::JoinLogFields(fields));
  } catch (...) {
    // A log line is never worth an error of its caller.
  }
}

std::string TVKR_Channel::Description() const { return base::ObjectDescription(this); }

std::string TVKR_Channel::DefaultNumber() const {
  platform::Lock hold(numberLock_);
  return defaultNumber_;
}

// Apart from SET_DEFAULT_NUMBER, the operations from here on are not carried out by this class.
// Those that hand out a new call id set it to 0, so a caller that overlooks the result does not go
// on with an old id; the volume getters leave their argument unchanged.
bool TVKR_Channel::INITIALIZE_EX(TVKR_EventHandler, uint32_t) { return false; }
bool TVKR_Channel::INITIALIZE_ACCOUNT(int32_t, int32_t) { return false; }

uint32_t TVKR_Channel::SETUP(const std::string&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, int32_t, uint32_t& CallID) {
  CallID = 0;
  return VKR_RESULT_NOT_IMPLEMENTED;
}

uint32_t TVKR_Channel::CONSULTATION(uint32_t, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, uint32_t& NewCallID) {
  NewCallID = 0;
  return VKR_RESULT_NOT_IMPLEMENTED;
}

uint32_t TVKR_Channel::CONFERENCE_MAKE(uint32_t, uint32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::CONFERENCE_SPLIT(uint32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::DEFLECT(uint32_t, const std::string&) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::SET_SPEAKER_VOLUME(int32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::SET_MICROPHONE_VOLUME(int32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::SET_MICROPHONE_MUTE(int32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::GET_SPEAKER_VOLUME(int32_t&) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::GET_MICROPHONE_VOLUME(int32_t&) { return VKR_RESULT_NOT_IMPLEMENTED; }

uint32_t TVKR_Channel::SET_DEFAULT_NUMBER(const std::string& Text) {
  platform::Lock hold(numberLock_);
  defaultNumber_ = Text;
  return VKR_RESULT_OK;
}

uint32_t TVKR_Channel::DIAL_TOUCH_TONES(uint32_t, const std::string&) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::CONFERENCE_ADD_USER(uint32_t, uint32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }
uint32_t TVKR_Channel::CONFERENCE_DELETE_USER(uint32_t, uint32_t) { return VKR_RESULT_NOT_IMPLEMENTED; }

}  // namespace callcontrol
