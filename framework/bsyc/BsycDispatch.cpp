// How TBlockSyncSock hands a received body on: answers to the waiting request, invokes and string events to the
// handlers, everything else to the data handler.
#include <algorithm>
#include <string_view>
#include <thread>

#include "base/SysUtils.h"

#include "base/log/LogHook.h"
#include "framework/asn/Rose.h"
#include "framework/bsyc/BlockSyncSock.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

std::string_view View(const uint8_t* data, uint32_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// The text of an operation-99 result; false when the answer is none.
bool ResultText(const TASN_Abstract* answer, std::string& text) {
  // The cast gives null for a null answer or another type, such as a decoded error; text is then
  // left as the caller had it.
  auto* result = dynamic_cast<const TASN_ROSE_ResultRequest*>(answer);
  if (!result || !result->Result || result->Result->Operation->Value != ROSE_OPERATION_TEXT) return false;
  auto* value = dynamic_cast<const TASN_Octet_String*>(result->Result->Result.get());
  if (!value) return false;
  text = value->Value;
  return true;
}

}  // namespace

// Finds a request even when it has already been signalled; storeAnswer is the stricter check that
// takes just the first answer.
bool TBlockSyncSock::isPending(uint32_t invokeId) const {
  platform::Lock lock(pendingLock_);
  return std::any_of(pending_.begin(), pending_.end(), [&](const TBSYC_ReqRec* e) { return e->InvokeID == invokeId; });
}

// Fills in the waiting request's record and wakes its waiter. The answer is moved out only on a
// match; on false the caller still owns it. Records already signalled are skipped, so a second
// answer with the same id cannot overwrite the first.
bool TBlockSyncSock::storeAnswer(uint32_t invokeId, uint8_t kind, std::unique_ptr<TASN_Abstract>& answer,
                                 const std::string& text) {
  {
    // All four fields change under one lock, with Signalled last, so a waiter that sees it under
    // this lock also sees the complete answer.
    platform::Lock lock(pendingLock_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const TBSYC_ReqRec* e) { return e->InvokeID == invokeId && !e->Signalled; });
    if (it == pending_.end()) return false;
    (*it)->Kind = kind;
    (*it)->Answer = std::move(answer);
    (*it)->Text = text;
    (*it)->Signalled = true;
  }
  // Requests share this one signal, so all waiters are woken and each has to look at its own
  // record; waking just one could pick the wrong thread.
  pendingSignal_.notify_all();
  return true;
}

void TBlockSyncSock::giveData(const uint8_t* data, uint32_t length) {
  if (!OnBSYC_DataReceived) return;
  try {
    // An exception from the handler ends here, so it cannot unwind into the code that delivers
    // blocks.
    OnBSYC_DataReceived(*this, data, static_cast<int32_t>(length));
  } catch (...) {
    base::LogCaughtException("BSYC", "OnBSYC_DataReceived");
  }
}

// Decodes first, because the invoke id sits inside the APDU. A body that fails to decode goes
// whole to the data handler, and matched stays false.
void TBlockSyncSock::handleAnswer(const uint8_t* body, uint32_t length, bool& matched) {
  std::unique_ptr<TASN_Abstract> answer;
  std::string r;
  uint32_t invokeId = 0;
  try {
    if (body[0] == ROSE_RETURN_ERROR) {
      auto error = std::make_unique<TASN_ROSE_Error>();
      BER_DecodeFromString(*error, View(body, length));
      invokeId = static_cast<uint32_t>(error->InvokeID->Value);
      answer = std::move(error);
    } else {
      auto result = std::make_unique<TASN_ROSE_ResultRequest>();
      BER_DecodeFromString(*result, View(body, length));
      // The id is optional in this type, which also serves rejects; a missing one becomes 0 and so
      // counts as naming no request.
      invokeId = result->InvokeIDPresent ? static_cast<uint32_t>(result->InvokeID->Value) : 0;
      answer = std::move(result);
    }
  } catch (const std::exception& e) {
    if (!OnBSYC_DataReceived) return;
    log(3, base::Format("%s.BSYC_PacketIn\tResponse exception\tlen=%u\t%s\t%s\tr=", ClassName().c_str(), length,
                        base::ExceptionClassName(e).c_str(), base::ExceptionMessage(e).c_str()));
    giveData(body, length);
    return;
  }
  // The text is taken out here because storeAnswer later moves the answer away; for errors and
  // results without text, r stays empty.
  const bool isText = ResultText(answer.get(), r);

  if (isPending(invokeId)) {
    // The handlers run without the pending list's lock, so that they may send.
    if (OnBSYC_StringResponseReceived && body[0] == ROSE_RETURN_RESULT && isText) {
      try {
        OnBSYC_StringResponseReceived(*this, r);
      } catch (...) {
        base::LogCaughtException("BSYC", "OnBSYC_StringResponseReceived");
      }
    }
    if (OnBSYC_AsnResponseReceived) {
      try {
        OnBSYC_AsnResponseReceived(*this, *answer);
      } catch (...) {
        base::LogCaughtException("BSYC", "OnBSYC_AsnResponseReceived");
      }
    }
    // Comes after the handlers, which still need the answer object; the waiter therefore wakes
    // only once they return. If the request has left the list meanwhile, matched becomes false.
    matched = storeAnswer(invokeId, body[0], answer, r);
    return;
  }
  if (invokeId == 0) return;  // an answer that names no request: dropped
  log(3, base::Format("%s.BSYC_PacketIn\tWARNING\tResponse not found\tlen=%u\tinvokeID=%u\tpending=%zu\tr=%s",
                      ClassName().c_str(), length, invokeId, PendingCount(), r.c_str()));
  if (options_.UnmatchedAnswersAsData) giveData(body, length);
}

// The first handler wins when both are set: it fills in a text that is sent back here, even after
// it threw. The Ex handler gets the invoke id instead and has to reply itself. With neither set,
// handled is left alone.
void TBlockSyncSock::handleText(const std::string& text, uint32_t invokeId, bool& handled) {
  if (OnBSYC_StringEventReceived) {
    std::string answer;
    try {
      OnBSYC_StringEventReceived(*this, text, answer);
    } catch (...) {
      base::LogCaughtException("BSYC", "OnBSYC_StringEventReceived");
    }
    if (invokeId != 0) BSYC_ReplyString(answer, invokeId);
    handled = true;
  } else if (OnBSYC_StringEventReceivedEx) {
    try {
      OnBSYC_StringEventReceivedEx(*this, text, invokeId);
    } catch (...) {
      base::LogCaughtException("BSYC", "OnBSYC_StringEventReceivedEx");
    }
    handled = true;
  }
}

void TBlockSyncSock::handleInvoke(const uint8_t* body, uint32_t length) {
  TASN_ROSE_InvokeIndication invoke;
  try {
    BER_DecodeFromString(invoke, View(body, length));
  } catch (...) {
    giveData(body, length);
    return;
  }
  const uint32_t invokeId = static_cast<uint32_t>(invoke.InvokeID->Value);
  // The previous block answered a request, so its woken waiter gets a chance to run before this
  // event's handlers do.
  if (lastBlockAnswered_) std::this_thread::yield();
  bool handled = false;
  if (invoke.Operation->Value == ROSE_OPERATION_TEXT && invoke.Argument) {
    // An argument of another type leaves handled false, and the invoke falls through to the ASN
    // handler.
    if (auto* text = dynamic_cast<TASN_Octet_String*>(invoke.Argument.get())) handleText(text->Value, invokeId, handled);
  }
  if (!handled && OnBSYC_AsnEventReceived) {
    base::TMemoryStream answer;
    try {
      OnBSYC_AsnEventReceived(*this, invoke, answer);
    } catch (...) {
      base::LogCaughtException("BSYC", "OnBSYC_AsnEventReceived");
    }
    // The stream goes out as the block's body, so the handler must write the whole encoded answer,
    // not just its value.
    if (invokeId != 0) BSYC_SendBlock(answer.Memory(), static_cast<int32_t>(answer.Size()));
    handled = true;
  }
  if (!handled && invokeId != 0 && options_.AnswerUnhandledInvokes) BSYC_ReplyString("", invokeId);
}

void TBlockSyncSock::handleStringEvent(const uint8_t* body, uint32_t length) {
  const std::string_view view = View(body, length);
  const uint32_t invokeId = BSYC_ReadStringHeader(view).InvokeID;
  const std::string text = BSYC_ReadStringText(view);
  if (lastBlockAnswered_) std::this_thread::yield();
  bool handled = false;
  handleText(text, invokeId, handled);
  if (handled) return;
  // The data handler gets the full frame, header included. The empty reply after it does not
  // depend on AnswerUnhandledInvokes, unlike for invokes.
  giveData(body, length);
  if (invokeId != 0) BSYC_ReplyString("", invokeId);
}

void TBlockSyncSock::handleStringAnswer(const uint8_t* body, uint32_t length, bool& matched) {
  const std::string_view view = View(body, length);
  const uint32_t invokeId = BSYC_ReadStringHeader(view).InvokeID;
  const std::string text = BSYC_ReadStringText(view);
  if (isPending(invokeId)) {
    // Kinds 0xB3 and 0xB4 skip this handler and only complete the request.
    if (OnBSYC_StringResponseReceived && body[0] == BSYC_STRING_RESPONSE) {
      try {
        OnBSYC_StringResponseReceived(*this, text);
      } catch (...) {
        base::LogCaughtException("BSYC", "OnBSYC_StringResponseReceived");
      }
    }
    // String answers have no ASN object; the request gets a null Answer and reads Kind and Text.
    std::unique_ptr<TASN_Abstract> none;
    matched = storeAnswer(invokeId, body[0], none, text);
    return;
  }
  if (invokeId != 0 && options_.UnmatchedAnswersAsData) giveData(body, length);
}

void TBlockSyncSock::BSYC_PacketIn(const uint8_t* Body, uint32_t Length) {
  const uint32_t start = tick();
  // Set before the empty check, so that keep-alives also count as received traffic.
  lastReceive_.store(start);
  if (Length == 0) {
    emptyBlocks_.fetch_add(1);
    return;
  }
  bool matched = false;
  switch (Body[0]) {
    case ROSE_RETURN_RESULT:
    case ROSE_RETURN_ERROR:
    case ROSE_REJECT:
      handleAnswer(Body, Length, matched);
      break;
    case ROSE_INVOKE:
      handleInvoke(Body, Length);
      break;
    case BSYC_STRING_EVENT:
      handleStringEvent(Body, Length);
      break;
    case BSYC_STRING_RESPONSE:
    case BSYC_STRING_ANSWER_3:
    case BSYC_STRING_ANSWER_4:
      handleStringAnswer(Body, Length, matched);
      break;
    case BSYC_RAW_DATA:
      // The kind byte is cut off: 00 'a' 'b' 'c' arrives as "abc" with length 3, and a lone 00 as
      // length 0.
      giveData(Body + 1, Length - 1);
      break;
    default:
      giveData(Body, Length);
      break;
  }
  // Written after the dispatch, so handlers above see the previous block's value. Empty blocks
  // return earlier and leave it unchanged.
  lastBlockAnswered_ = matched;
  const uint32_t took = platform::TickDiff(tick(), start);
  if (took > options_.LongOperationMs)
    log(3, base::Format("%s.BSYC_PacketIn\tlong operation\tlen=%u\t%u ms", ClassName().c_str(), Length, took));
}

}  // namespace framework
