// Registration, calls, subscriptions and messages of the SIP user agent.
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/SipUaApi.h"
#include "engine/sip/Guard.h"
#include "engine/sip/MessageEdit.h"
#include "engine/sip/SipTexts.h"
#include "engine/sip/SipUa.h"

namespace engine::sip {
namespace {

constexpr int32_t kUndefined = -1;     // OSIP_UNDEFINED_ERROR
constexpr int32_t kBadParameter = -2;  // OSIP_BADPARAMETER

sipua::Stack& stack() { return SipUa::instance().stack(); }

// Holds the stack lock for one operation, so that its build and send steps are not interleaved with others.
class StackLock {
 public:
  // The destructor gives the lock back on each way out of an operation, including the early
  // returns after a failed build.
  StackLock() { stack().lock(); }
  ~StackLock() { stack().unlock(); }
  StackLock(const StackLock&) = delete;
  StackLock& operator=(const StackLock&) = delete;
};

// Turns an empty text into null, the form in which an absent route or subject is passed to the
// stack.
const char* orNull(const char* text) { return given(text) ? text : nullptr; }

}  // namespace
}  // namespace engine::sip

using namespace engine::sip;

// ---- Registration ----

SIP_UA_API int32_t _SIP_UA_RegisterInitiate(const char* displayName, const char* address, const char* authUser,
                                            const char* password, const char* registrarHost, const char* realm,
                                            int32_t expires) {
  return guarded("UA_REGISTER_INITIATE", kUndefined, [&]() -> int32_t {
    StackLock lock;
    // The credentials are stored before the request is built and sent, so that they are there when
    // the registrar asks for them. Without a separate user name the address serves as one; without
    // an address or a password nothing is stored.
    if (given(address) && given(password))
      stack().add_authentication_info(address, given(authUser) ? authUser : address, password, nullptr,
                                      given(realm) ? realm : "");
    // Display name "Ann", address "100@pbx" and registrar host "pbx" give the identity "Ann"
    // <sip:100@pbx> and the registrar sip:pbx.
    std::string identity = sipIdentity(given(displayName) ? displayName : "", given(address) ? address : "");
    std::string registrar = std::string("sip:") + (given(registrarHost) ? registrarHost : "");
    osip_message_t* reg = nullptr;
    int rid = stack().register_build_initial_register(identity.c_str(), registrar.c_str(), nullptr, expires, &reg);
    // A negative value is the stack's error code. Otherwise rid is the handle that the client
    // passes to _SIP_UA_RegisterUpdate and _SIP_UA_RegisterRemove.
    if (rid < 0) return rid;
    stack().register_send_register(rid, reg);  // a send failure shows later as a registration failure
    return rid;
  });
}

SIP_UA_API int32_t _SIP_UA_RegisterUpdate(int32_t rid, int32_t expires) {
  return guarded("UA_REGISTER_UPDATE", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* reg = nullptr;
    int result = stack().register_build_register(rid, expires, &reg);
    if (result != 0) return result;
    stack().register_send_register(rid, reg);
    // Means that the request was built, not that it was sent or accepted; the send result is not
    // looked at.
    return 0;
  });
}

SIP_UA_API int32_t _SIP_UA_RegisterRemove(int32_t rid) {
  return guarded("UA_REGISTER_REMOVE", kUndefined, [&]() -> int32_t {
    // Only positive ids reach the stack. There is no StackLock, as this is a single stack call
    // with no separate build and send steps to hold together.
    if (rid <= 0) return kBadParameter;
    return stack().register_remove(rid);
  });
}

// ---- Calls ----

SIP_UA_API int32_t _SIP_UA_Invite(const char* to, const char* from, const char* subject, const char* route,
                                  const char* contentType, const char* body) {
  return guarded("UA_INVITE", kUndefined, [&]() -> int32_t {
    if (!given(to)) return kUndefined;
    StackLock lock;
    osip_message_t* invite = nullptr;
    // A failed build is reported as -1, whatever code the stack gave. Route and subject are
    // optional, and a missing sender goes to the stack as an empty text.
    if (stack().call_build_initial_invite(&invite, to, given(from) ? from : "", orNull(route), orNull(subject)) != 0 ||
        invite == nullptr)
      return kUndefined;
    // A body without a stated type is taken to be SDP. Without a body the INVITE carries no offer.
    if (given(body)) setBody(invite, given(contentType) ? contentType : "application/sdp", body);
    // Tells the peer that the Replaces header is understood, which attended transfers use to put
    // one call in the place of another.
    setHeader(invite, "Supported", "replaces");
    return stack().call_send_initial_invite(invite);
  });
}

SIP_UA_API int32_t _SIP_UA_ReInvite(int32_t did, const char* sdp) {
  return guarded("UA_RE-INVITE", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* invite = nullptr;
    if (stack().call_build_request(did, "INVITE", &invite) != 0 || invite == nullptr) return kUndefined;
    // Without SDP the request goes out with no body, which in SIP asks the peer to make the offer
    // in its answer.
    if (given(sdp)) setBody(invite, "application/sdp", sdp);
    return stack().call_send_request(did, invite);
  });
}

// Takes a call off hold by offering the dialog's own SDP again with its one-way directions turned
// into "sendrecv". Ports, codecs and other attributes stay as they were. The result is unsigned,
// so an error of -1 arrives as 4294967295.
uint32_t _SIP_UA_UnHold(uint32_t did) {
  return static_cast<uint32_t>(guarded("UA_UNHOLD", kUndefined, [&]() -> int32_t {
    StackLock lock;
    int dialog = static_cast<int>(did);
    sdp_message_t* sdp = stack().get_local_sdp(dialog);
    if (sdp == nullptr) return kUndefined;
    osip_message_t* invite = nullptr;
    if (stack().call_build_request(dialog, "INVITE", &invite) != 0 || invite == nullptr) {
      // The SDP is this function's to free, so each path after get_local_sdp() has to release it,
      // including this early return.
      sdp_message_free(sdp);
      return kUndefined;
    }
    setHeader(invite, "Supported", "100rel");
    makeSendRecv(sdp);
    char* text = nullptr;
    int printed = sdp_message_to_str(sdp, &text);
    sdp_message_free(sdp);
    if (printed != 0 || text == nullptr) {
      // The INVITE has not been handed to the stack yet, so it is freed here; on the normal path
      // it goes to call_send_request().
      osip_message_free(invite);
      return kUndefined;
    }
    setBody(invite, "application/sdp", text);
    // The text came from osip's allocator and goes back to it. It is freed before the send, so
    // setBody() must not keep a pointer to it.
    osip_free(text);
    return stack().call_send_request(dialog, invite);
  }));
}

SIP_UA_API int32_t _SIP_UA_CallAcknowledge(int32_t did) {
  return guarded("UA_ACKNOWLEDGE", kUndefined, [&]() -> int32_t { return stack().call_send_ack(did, nullptr); });
}

SIP_UA_API int32_t _SIP_UA_CallAnswer(int32_t tid, int32_t status, const char* contentType, const char* body) {
  return guarded("UA_CALL_ANSWER", kUndefined, [&]() -> int32_t {
    StackLock lock;
    // Uses the same path as the automatic answers, so a forced Contact applies here too, and an
    // answer that cannot be built goes out as 400 instead of the given status.
    return SipUa::instance().sendCallAnswer(tid, status, contentType, body);
  });
}

SIP_UA_API int32_t _SIP_UA_CallRefuse(int32_t tid, int32_t status, const char* warning) {
  return guarded("UA_CALL_REFUSE", kUndefined, [&]() -> int32_t {
    // Only the final answers that refuse or redirect, 300 to 699, are let through. A 180 or 200
    // gives -1 and nothing is sent.
    if (status < 300 || status > 699) return kUndefined;
    StackLock lock;
    osip_message_t* answer = nullptr;
    // If no message can be built, the status is still sent, just without the Warning; the caller
    // stops ringing either way.
    if (stack().call_build_answer(tid, status, &answer) != 0 || answer == nullptr)
      return stack().call_send_answer(tid, status, nullptr);
    if (given(warning)) setHeader(answer, "Warning", warning);
    return stack().call_send_answer(tid, status, answer);
  });
}

SIP_UA_API int32_t _SIP_UA_CallDeflect(int32_t tid, const char* contact) {
  return guarded("UA_CALL_DEFLECT", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* answer = nullptr;
    // 302 (Moved Temporarily) asks the caller to try the address in Contact. When the answer
    // cannot be built, the bare 302 goes out without that address.
    if (stack().call_build_answer(tid, 302, &answer) != 0 || answer == nullptr)
      return stack().call_send_answer(tid, 302, nullptr);
    if (given(contact)) setContact(answer, contact, true);
    return stack().call_send_answer(tid, 302, answer);
  });
}

SIP_UA_API int32_t _SIP_UA_CallTerminate(int32_t cid, int32_t did) {
  return guarded("UA_TERMINATE", kUndefined, [&]() -> int32_t { return stack().call_terminate(cid, did); });
}

// The unsigned form of _SIP_UA_CallTerminate. The casts keep the bits, so an error of -1 comes
// back as 4294967295.
uint32_t _SIP_UA_Terminate(uint32_t cid, uint32_t did) {
  return static_cast<uint32_t>(_SIP_UA_CallTerminate(static_cast<int32_t>(cid), static_cast<int32_t>(did)));
}

SIP_UA_API int32_t _SIP_UA_CallTransfer(int32_t did, const char* referTo, const char* referredBy) {
  return guarded("UA_CALL_TRANSFER", kUndefined, [&]() -> int32_t {
    if (!given(referTo)) return kUndefined;
    StackLock lock;
    osip_message_t* refer = nullptr;
    int result = stack().call_build_refer(did, referTo, &refer);
    // Passes the stack's own error code on; a result of 0 without a message becomes -1, so that it
    // does not look like success.
    if (result != 0 || refer == nullptr) return result != 0 ? result : kUndefined;
    if (given(referredBy)) setHeader(refer, "Referred-By", referredBy);
    return stack().call_send_request(did, refer);
  });
}

SIP_UA_API int32_t _SIP_UA_InfoSend(int32_t did, const char* contentType, const char* body) {
  return guarded("UA_INFO_REQUEST", kUndefined, [&]() -> int32_t {
    // An INFO is sent only with both a type and a body, as the body is what it is for.
    if (!given(contentType) || !given(body)) return kUndefined;
    StackLock lock;
    osip_message_t* info = nullptr;
    int result = stack().call_build_info(did, &info);
    if (result != 0 || info == nullptr) return result != 0 ? result : kUndefined;
    setBody(info, contentType, body);
    SipUa& ua = SipUa::instance();
    // The order is route, Via, Contact, unlike that of ForcedAddress. All three are plain strings,
    // so a swap would compile unnoticed. A property that was not set is passed as an empty text.
    forceHosts(info, ua.forcedAddress(kForceRouteHost), ua.forcedAddress(kForceViaHost),
               ua.forcedAddress(kForceContactHost));
    return stack().call_send_request(did, info);
  });
}

SIP_UA_API int32_t _SIP_UA_GetMessageBody(int32_t did, char* buffer, int32_t size) {
  return guarded("UA_GET_MESSAGE_BODY", 0, [&]() -> int32_t {
    if (buffer == nullptr || size <= 0) return 0;
    sdp_message_t* sdp = stack().get_remote_sdp(did);
    if (sdp == nullptr) return 0;
    // One character is kept back for the terminating zero: a buffer of 256 gets at most 255
    // characters of text. The text describes the audio of the peer's SDP as a property list, not
    // the raw body. What does not fit is left out, and the result is still 1.
    std::string text = sdpPropertyText(sdp, static_cast<size_t>(size) - 1);
    sdp_message_free(sdp);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return 1;
  });
}

SIP_UA_API int32_t _SIP_UA_GetEventBody(int32_t bodyId, char* buffer, int32_t size) {
  // Works only from inside the event callback and on its thread, with the BodyId of the record
  // being delivered; otherwise it returns OSIP_NOTFOUND.
  return guarded("UA_GET_EVENT_BODY", OSIP_NOTFOUND,
                 [&]() -> int32_t { return SipUa::copyEventBody(bodyId, buffer, size); });
}

// ---- Presence and subscriptions ----

SIP_UA_API int32_t _SIP_UA_SubscribeInitiate(const char* from, const char* to, const char* route,
                                             const char* event, const char* accept, int32_t expires) {
  return guarded("UA_SUBSCRIBE_INITIATE", kUndefined, [&]() -> int32_t {
    if (!given(from) || !given(to) || !given(event) || !given(accept)) return kUndefined;
    StackLock lock;
    osip_message_t* subscribe = nullptr;
    // The stack takes the target before the sender, the reverse of this function's own parameters;
    // both are plain texts, so a mix-up would not be caught by the compiler.
    if (stack().subscribe_build_initial_request(&subscribe, to, from, orNull(route), event, expires) != 0 ||
        subscribe == nullptr)
      return kUndefined;
    setHeader(subscribe, "Accept", accept);
    return stack().subscribe_send_initial_request(subscribe);
  });
}

SIP_UA_API int32_t _SIP_UA_SubscribeRefresh(int32_t did) {
  return guarded("UA_SUBSCRIBE_REFRESH", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* subscribe = nullptr;
    int result = stack().subscribe_build_refresh_request(did, &subscribe);
    if (result != 0 || subscribe == nullptr) return result != 0 ? result : kUndefined;
    // The refresh keeps the subscription's own Event and Accept; presence is the fallback.
    osip_header_t* header = nullptr;
    // A negative result means that the header is absent.
    if (osip_message_header_get_byname(subscribe, "event", 0, &header) < 0) setHeader(subscribe, "Event", "presence");
    // An Accept can sit in the message's parsed list or among its general headers, so both are
    // looked at before the fallback is added.
    if (osip_list_size(&subscribe->accepts) == 0 && osip_message_header_get_byname(subscribe, "accept", 0, &header) < 0)
      setHeader(subscribe, "Accept", "application/xpidf+xml");
    // Each refresh asks for 900 seconds, whatever time the first request asked for.
    setHeader(subscribe, "Expires", "900");
    return stack().subscribe_send_refresh_request(did, subscribe);
  });
}

// The first parameter is ignored; the dialog id alone selects the subscription.
SIP_UA_API int32_t _SIP_UA_SubscribeRemove(int32_t, int32_t did) {
  return guarded("UA_SUBSCRIBE_REMOVE", kUndefined, [&]() -> int32_t { return stack().subscribe_remove(did); });
}

SIP_UA_API int32_t _SIP_UA_SubscribeAnswer(int32_t tid, int32_t status) {
  return guarded("UA_SUBSCRIBE_ANSWER", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* answer = nullptr;
    int result = stack().insubscription_build_answer(tid, status, &answer);
    // With a build error nothing is sent and the stack's code is returned.
    if (result != 0) return result;
    return stack().insubscription_send_answer(tid, status, answer);
  });
}

SIP_UA_API int32_t _SIP_UA_SubscribeNotify(int32_t did, int32_t state, int32_t reason, const char* event,
                                           const char* contentType, const char* body) {
  return guarded("UA_SUBSCRIBE_NOTIFY", kUndefined, [&]() -> int32_t {
    StackLock lock;
    osip_message_t* notify = nullptr;
    int result = stack().insubscription_build_notify(did, state, reason, &notify);
    if (result != 0 || notify == nullptr) return result != 0 ? result : kUndefined;
    if (given(contentType) && given(body)) setBody(notify, contentType, body);
    // Without an event the header stays as the stack built it from the dialog. The body, too, is
    // optional and needs its content type.
    if (given(event)) setHeader(notify, "Event", event);
    return stack().insubscription_send_request(did, notify);
  });
}

// ---- Instant messages ----

SIP_UA_API int32_t _SIP_UA_MessageSend(const char* from, const char* to, const char* route,
                                       const char* contentType, const char* body) {
  return guarded("UA_MESSAGE_REQUEST", kUndefined, [&]() -> int32_t {
    // An empty message is turned down before anything is built.
    if (!given(body)) return kUndefined;
    // Trimmed copies: the caller's texts stay as they are.
    std::string fromText = trimBlanks(from ? from : "");
    std::string toText = trimBlanks(to ? to : "");
    std::string routeText = trimBlanks(route ? route : "");
    StackLock lock;
    osip_message_t* message = nullptr;
    // Here too the target comes before the sender. A route of blanks alone was trimmed to nothing
    // and is passed as null, so it counts as absent.
    if (stack().message_build_request(&message, "MESSAGE", toText.c_str(), fromText.c_str(),
                                      routeText.empty() ? nullptr : routeText.c_str()) != 0 ||
        message == nullptr)
      return kUndefined;
    // In a MESSAGE this limits how long the text is worth delivering, here 120 seconds.
    setHeader(message, "Expires", "120");
    setBody(message, given(contentType) ? contentType : "text/plain", body);
    return stack().message_send_request(message);
  });
}

// The answer to a request reported as EVENT_MESSAGE_NEW, which the event thread leaves open. Until
// it comes, the sender's transaction stays pending and over UDP the request is repeated.
SIP_UA_API int32_t _SIP_UA_MessageAcknowledge(int32_t tid, int32_t status) {
  return guarded("UA_MESSAGE_ANSWER", kUndefined,
                 [&]() -> int32_t { return stack().message_send_answer(tid, status, nullptr); });
}
