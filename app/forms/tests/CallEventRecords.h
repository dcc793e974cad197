#pragma once
// A call-control event record as the library posts it, built field by field: the whole message made by
// InitEventMessage, channel 7 (the fake library's), the short texts and the message text written through the
// record's own setters.
#include <cstring>
#include <memory>
#include <string>

#include "app/records/CallEventTexts.h"
#include "callcontrol/EventRecord.h"

namespace callevents_test {

class EventRecord {
 public:
  explicit EventRecord(uint16_t Id) : m_(std::make_unique<TVKR_EventMessage>()) {
    InitEventMessage(*m_);
    m_->Event.Channel = 7;
    m_->Event.EventId = Id;
  }
  EventRecord& Channel(TVKR_ChannelHandle Value) {
    m_->Event.Channel = Value;
    return *this;
  }
  EventRecord& Guid(const std::string& Value) {
    WriteShortText(m_->Event.CALL_GUID, Value);
    return *this;
  }
  EventRecord& Calling(const std::string& Address, const std::string& Name = {}) {
    WriteShortText(m_->Event.CALLING_PARTY_ADDRESS, Address);
    WriteShortText(m_->Event.CallingPartyDisplay, Name);
    return *this;
  }
  EventRecord& Called(const std::string& Address, const std::string& Name = {}) {
    WriteShortText(m_->Event.CALLED_PARTY_ADDRESS, Address);
    WriteShortText(m_->Event.CalledPartyDisplay, Name);
    return *this;
  }
  EventRecord& Info(const std::string& Value) {
    WriteShortText(m_->Event.InformationText, Value);
    return *this;
  }
  EventRecord& Display(const std::string& Value) {
    WriteShortText(m_->Event.DisplayText, Value);
    return *this;
  }
  EventRecord& Redirection(const std::string& Value) {
    WriteShortText(m_->Event.RedirectionAddress, Value);
    return *this;
  }
  EventRecord& Text(const std::string& Value) {
    WriteMessageText(*m_, Value);
    return *this;
  }
  // The request's identity of an instant message.
  EventRecord& Key(const std::string& Value) {
    WriteShortText(m_->Event.MessageKey, Value);
    return *this;
  }
  // A text longer than the text field holds, of which the library has nothing more to give.
  EventRecord& TextLength(uint32_t Length, bool CutBefore) {
    m_->Event.TextLength = Length;
    m_->Event.TextCut = CutBefore ? 1 : 0;
    return *this;
  }
  EventRecord& Cause(uint16_t Value) {
    m_->Event.Cause = Value;
    return *this;
  }
  EventRecord& Flags(uint32_t Value) {
    app::SetEventCallFlags(m_->Event, Value);
    return *this;
  }
  const TVKR_EventMessage& get() const { return *m_; }
  TVKR_EventMessage& get() { return *m_; }

 private:
  std::unique_ptr<TVKR_EventMessage> m_;
};

}  // namespace callevents_test
