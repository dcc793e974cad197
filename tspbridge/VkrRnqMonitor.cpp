/*
 * Connects one device callback with the monitor servers and with the telephony provider on this
 * machine. Outward, DEVICE_EVENT_HANDLER turns an event record into a coded text for the servers
 * and a sealed property list for the provider. Inward, texts from either side meet in
 * SYSTEM_STRING_RECEIVE_HANDLER, which builds a record and hands it to the callback. Execute keeps
 * the provider's request listener alive around the base class's run, and providerLinked_ tells the
 * event path whether to send to the provider. The link state and its reason change together under
 * providerLock_.
 */
#include "tspbridge/VkrRnqMonitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/props/PropertyList.h"
#include "framework/monitor/RnqMessage.h"
#include "framework/net/LocalDatagram.h"

namespace framework::tspbridge {

using monitor::BuildUdpMessage;

namespace {

constexpr const char* kProviderService = "JTQ_TSP";
constexpr const char* kLoopback = "127.0.0.1";

// One datagram from a port the system picks to 127.0.0.1:Port, whatever its length: the provider reads each
// event from one datagram and does not put chunks together.
// Sealed with this user's key, and only when no other account holds the port (see framework/net/LocalDatagram.h).
void sendLoopbackDatagram(uint16_t Port, const std::string& Plain) {
  // Thrown before anything is sealed or sent. DEVICE_EVENT_HANDLER logs it, so this one event is
  // lost and the caller carries on.
  if (LoopbackUdpPortHeldByAnotherUser(Port))
    throw std::runtime_error("port " + std::to_string(Port) + " is held by another user");
  const std::string Text = SealLocalDatagram(Plain);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  inet_pton(AF_INET, kLoopback, &to.sin_addr);
  const ssize_t sent = ::sendto(fd, Text.data(), Text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(Text.size())) throw std::runtime_error(std::string("sendto: ") + std::strerror(error));
}

// Names a request for the log only. Both make-call codes take the default branch; unknown codes
// never get here because the handler returns on them first.
std::string requestName(uint16_t Code) {
  switch (Code) {
    case TSPI_MSG_ANSWER:
      return "ANSWER_CALL";
    case TSPI_MSG_DROP:
      return "RELEASE_CALL";
    default:
      return "MAKE_PREDICTIVE_CALL";
  }
}

}  // namespace

// The base is built before vkrOptions_, so Options.Monitor is read before Options is moved from.
TVKR_RNQ_Monitor::TVKR_RNQ_Monitor(TVkrMonitorOptions Options)
    : monitor::TRNQ_Monitor(Options.Monitor), vkrOptions_(std::move(Options)) {}

// Done here and not left to the base destructor, by which time the members and overrides that
// Execute and the handlers use would be gone.
TVKR_RNQ_Monitor::~TVKR_RNQ_Monitor() { Shutdown(); }

bool TVKR_RNQ_Monitor::INITIALIZE(const std::string& Host, const std::string& DeviceId, uint32_t Options,
                                  void* Callback, void* Reserved) {
  // A repeated call succeeds but keeps the first device and callback; the new arguments are
  // ignored.
  if (Initialized()) return true;
  // Stored before the thread starts, so that its first request finds it.
  callback_ = reinterpret_cast<TRNQ_DeviceCallback>(Callback);
  const bool ok = monitor::TRNQ_Monitor::INITIALIZE(Host, DeviceId, Options, Callback, Reserved);
  // Texts that still arrive after a failed start then find no callback and are ignored.
  if (!ok) callback_ = nullptr;
  return ok;
}

// A provider that cannot be installed or listened for does not stop the monitor: the listener is
// dropped and the base class's Execute runs all the same.
void TVKR_RNQ_Monitor::Execute() {
  std::unique_ptr<TRNQ_TSPI_Client> listener;
  try {
    // The order matters: installation is tried only when the option asks for it and a function for
    // it was supplied.
    if ((Options() & kRnqOptionTelephonyProvider) && vkrOptions_.InstallProvider && vkrOptions_.InstallProvider()) {
      listener = std::make_unique<TRNQ_TSPI_Client>();
      // Requests make, answer and drop calls: only this machine may send them, and only to the one port the
      // provider knows; while another socket holds it the listener waits for it rather than moving on.
      listener->SetBindAddress(kLoopback);
      listener->SetAllowedSenders({kLoopback});
      listener->SetReuseAddress(false);
      listener->SetKeepPort(true);
      listener->SetRetryWaitMs(vkrOptions_.RequestRetryWaitMs);
      listener->SetPort(vkrOptions_.RequestPort);
      listener->SetBindHandler([this](uint16_t Port, int Error) { ProviderPortBound(Port, Error); });
      // Only this user's provider may ask: a datagram not sealed with this user's key is dropped unanswered.
      listener->SetMessageHandler([this](wqm::TWQM_NET_ListenThread* Sender, const std::string& Host, int Port,
                                         const std::string& Datagram, std::string& Reply) {
        Reply.clear();
        const std::optional<std::string> text = OpenLocalDatagram(Datagram);
        if (!text) {
          LOG(1, "", base::JoinTabFields({"TSPI_REQUEST_HANDLER", "WARNING", "NOT_FROM_THIS_USER", Host,
                                          std::to_string(Port)}));
          return false;
        }
        // Answer and drop requests are carried out but leave Reply empty, so they end here with no
        // datagram sent back. Only a make-call request that the callback accepted has something to
        // return.
        if (!TSPI_REQUEST_HANDLER(Sender, Host, Port, *text, Reply) || Reply.empty()) return false;
        try {
          // If sealing fails the reply is withheld; it is never sent in plain form.
          Reply = SealLocalDatagram(Reply);
          return true;
        } catch (const std::exception& e) {
          LOG(0, "", base::JoinTabFields({"TSPI_REQUEST_HANDLER", "EXCEPTION", base::ExceptionMessage(e)}));
          return false;
        }
      });
      if (!listener->Initialize("", kProviderService, 0)) {
        LOG(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "TELEPHONY_SERVICE_PROVIDER", "LISTEN_FAILED"}));
        listener.reset();
      } else {
        // Depends on the listener having started, not on ProviderPortBound: events go to
        // ProviderPort, which is separate from the request port the listener binds.
        providerLinked_ = true;
      }
    }
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXECUTE", "EXCEPTION", "TELEPHONY_SERVICE_PROVIDER", base::ExceptionMessage(e)}));
    listener.reset();
  }
  if (listener) {
    // The port is known once the listener has bound it.
    requestPort_ = listener->GetPort();
  }
  monitor::TRNQ_Monitor::Execute();
  // Cleared before the listener goes, so that DEVICE_EVENT_HANDLER stops sending to the provider
  // first.
  providerLinked_ = false;
  requestPort_ = 0;
  listener.reset();
  // Comes after the listener is destroyed, so that a late bind report cannot replace None.
  SetProviderLink(TProviderLink::None, "");
}

// State and reason are read under one lock, so they belong to the same report. Why may be null
// when only the state is wanted.
TVKR_RNQ_Monitor::TProviderLink TVKR_RNQ_Monitor::ProviderLink(std::string* Why) const {
  platform::Lock hold(providerLock_);
  if (Why) *Why = providerWhy_;
  return providerLink_;
}

void TVKR_RNQ_Monitor::ProviderPortBound(uint16_t Port, int Error) {
  if (Error == 0) {
    requestPort_ = Port;
    SetProviderLink(TProviderLink::Available, "");
    return;
  }
  const std::string port = "UDP port " + std::to_string(Port) + " of 127.0.0.1";
  std::string why;
  if (Error == EADDRINUSE)
    why = port + (LoopbackUdpPortHeldByAnotherUser(Port) ? " is in use by a program of another user"
                                                         : " is in use by another program");
  else
    why = port + " cannot be used: " + std::strerror(Error);
  SetProviderLink(TProviderLink::Unavailable, why);
}

void TVKR_RNQ_Monitor::SetProviderLink(TProviderLink Link, const std::string& Why) {
  TProviderLink was;
  {
    platform::Lock hold(providerLock_);
    was = providerLink_;
    // Repeated bind attempts that fail for the same reason are logged once. A new reason with the
    // same state passes and is logged again.
    if (was == Link && providerWhy_ == Why) return;
    providerLink_ = Link;
    providerWhy_ = Why;
  }
  // Logging happens after the lock is released. Going from None straight to Available is silent;
  // None, Unavailable, Available gives one warning and then one notice that the provider is back.
  if (Link == TProviderLink::Unavailable)
    LOG(1, "", base::JoinTabFields({"EXECUTE", "WARNING", "TELEPHONY_SERVICE_PROVIDER", "NOT_AVAILABLE",
                                    "the telephony provider is not available: " + Why +
                                        "; other programs cannot make or take calls through it until it is free"}));
  else if (Link == TProviderLink::Available && was == TProviderLink::Unavailable)
    LOG(3, "", base::JoinTabFields({"EXECUTE", "TELEPHONY_SERVICE_PROVIDER", "AVAILABLE", "the telephony provider "
                                    "is available again"}));
}

void TVKR_RNQ_Monitor::HANDLE_STRING_MESSAGE(const std::string& Text, const std::string&) {
  // Reports go to every assigned server, whichever one the post named.
  monitor::TRNQ_Monitor::HANDLE_STRING_MESSAGE(Text, {});
}

void TVKR_RNQ_Monitor::SERVER_STRING_RECEIVE_HANDLER(monitor::TRNQ_Server& Server, const std::string& Text,
                                                     uint32_t) {
  if (Text.empty()) return;
  std::string reply;
  // The reply is discarded: a server's make-call request reaches the callback, but the new call's
  // id is not sent back.
  SYSTEM_STRING_RECEIVE_HANDLER(Server.Address(), Text, reply);
}

bool TVKR_RNQ_Monitor::TSPI_REQUEST_HANDLER(wqm::TWQM_NET_ListenThread*, const std::string&, int,
                                            const std::string& Text, std::string& Reply) {
  Reply.clear();
  // "TSPI" stands where a server's address would, as the source given to the event record. True
  // means that the callback returned something other than 0.
  return SYSTEM_STRING_RECEIVE_HANDLER("TSPI", Text, Reply) != 0;
}

// Returns the callback's result, or 0 when the text is empty, no callback is set, the code is
// unknown or the work fails before the callback returns.
int32_t TVKR_RNQ_Monitor::SYSTEM_STRING_RECEIVE_HANDLER(const std::string& Source, const std::string& Text,
                                                        std::string& Reply) {
  Reply.clear();
  // Loaded once, so that the pointer tested is the one called even if INITIALIZE changes callback_
  // meanwhile.
  const TRNQ_DeviceCallback callback = callback_.load();
  if (Text.empty() || !callback) return 0;
  int32_t result = 0;
  uint16_t code = 0;
  try {
    auto message = std::make_unique<TVKR_EventMessage>();
    InitEventMessage(*message, Source);
    std::string fields;
    const char d = monitor::ParseUdpMessage(Text, code, fields);
    auto field = [&](int i) { return monitor::GetUdpMessageField(fields, i, d); };
    TVKR_Event& event = message->Event;
    switch (code) {
      case TSPI_MSG_MAKE_CALL:
      case TSPI_MSG_MAKE_CALL_ALT:
        event.EventId = VKR_MAKE_PREDICTIVE_CALL;
        WriteShortText(event.CALLED_PARTY_ADDRESS, field(0));
        WriteShortText(event.CALLING_PARTY_ADDRESS, field(1));
        WriteShortText(event.InformationText, field(2));
        break;
      case TSPI_MSG_ANSWER:
      case TSPI_MSG_DROP:
        event.EventId = code == TSPI_MSG_ANSWER ? VKR_ANSWER_CALL : VKR_RELEASE_CALL;
        WriteShortText(event.CALL_GUID, field(0));
        // Field 1 is skipped for answer and drop; the information text keeps index 2, as in a
        // make-call request.
        WriteShortText(event.InformationText, field(2));
        break;
      default:
        LOG(1, "", base::JoinTabFields({"SYSTEM_STRING_RECEIVE_HANDLER", "WARNING", "UNKNOWN_MESSAGE", Text}));
        return 0;
    }
    try {
      // The callback works on the record itself: for a make-call request it is expected to leave
      // the new call's id in CALL_GUID, which is read back below. Both make-call codes are
      // answered with TSPI_MSG_MAKE_CALL.
      result = callback(message.get(), VKR_EVENT_MESSAGE_SIZE, 0);
      if (result != 0 && (code == TSPI_MSG_MAKE_CALL || code == TSPI_MSG_MAKE_CALL_ALT))
        Reply = BuildUdpMessage(TSPI_MSG_MAKE_CALL, {ReadShortText(message->Event.CALL_GUID)});
    } catch (const std::exception& e) {
      LOG(0, "", base::JoinTabFields({"SYSTEM_STRING_RECEIVE_HANDLER", "EXCEPTION", requestName(code),
                                      base::ExceptionMessage(e)}));
    }
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"SYSTEM_STRING_RECEIVE_HANDLER", "EXCEPTION", base::ExceptionMessage(e)}));
  }
  return result;
}

// Returns an empty text for events that servers are not told about, and DEVICE_EVENT_HANDLER then
// posts nothing.
std::string TVKR_RNQ_Monitor::BuildServerMessage(const TVKR_EventMessage& Message, const std::string& InstanceId,
                                                 const std::string& DeviceId) {
  const TVKR_Event& e = Message.Event;
  const std::string called = ReadShortText(e.CALLED_PARTY_ADDRESS);
  const std::string calling = ReadShortText(e.CALLING_PARTY_ADDRESS);
  // These six fields open each message, the last three blank, so what an event adds starts at
  // index 6. A hold or retrieve message adds nothing and has just these six.
  std::vector<std::string> fields{InstanceId, ReadShortText(e.CALL_GUID), DeviceId, "", "", ""};
  uint16_t code = 0;
  switch (e.EventId) {
    case VKE_SETUP_IND:
      code = 0xAE00;
      fields.insert(fields.end(), {called, calling, called, ReadShortText(e.RedirectionAddress)});
      break;
    case 513:
    case VKE_PROCEEDING_IND:
      code = 0xAE06;
      fields.insert(fields.end(), {calling, called});
      break;
    case VKE_CONNECT_IND:
    case VKE_CONNECT_ACK:
      code = 0xAE01;
      fields.insert(fields.end(), {calling, called, calling});
      break;
    case VKE_RELEASE_IND:
    case VKE_DISCONNECT_IND:
      code = 0xAE03;
      // A release without a calling number carries only the device id at index 6. A disconnect
      // without one still adds all three fields, two of them empty.
      if (e.EventId == VKE_RELEASE_IND && calling.empty())
        fields.push_back(DeviceId);
      else
        fields.insert(fields.end(), {calling, called, calling});
      break;
    case VKE_HOLD_ACK:
      code = 0xAE07;
      break;
    case VKE_RETRIEVE_ACK:
      code = 0xAE04;
      break;
    case 520:
      code = 0xAE08;
      // Shares code 0xAE08 with VKE_INFO_USER below; index 6 holds a number in decimal here and
      // text there.
      fields.push_back(std::to_string(e.Value520));
      break;
    case VKE_INFO_USER: {
      code = 0xAE08;
      // The call-control library writes the user information into the message text; a record that carries
      // it in the info field is read from there.
      std::string info = ReadShortText(e.InformationText);
      // Cut so that the fallback text is no longer than VKR_SHORT_TEXT_MAX.
      if (info.empty()) info = ReadMessageText(Message).substr(0, VKR_SHORT_TEXT_MAX);
      fields.push_back(info);
      break;
    }
    default:
      return {};
  }
  return BuildUdpMessage(code, fields);
}

// Has no filter on the event id, so the provider also gets events for which BuildServerMessage
// returns an empty text.
std::string TVKR_RNQ_Monitor::BuildProviderDatagram(const TVKR_EventMessage& Message) {
  base::TZNB_PropertyList list({}, true);
  list.SetInt64("MESSAGE_ID", Message.Event.EventId);
  list.SetValue("CALL_GUID", ReadShortText(Message.Event.CALL_GUID), true);
  list.SetValue("CALLED_PARTY_ADDRESS", ReadShortText(Message.Event.CALLED_PARTY_ADDRESS), true);
  list.SetValue("CALLING_PARTY_ADDRESS", ReadShortText(Message.Event.CALLING_PARTY_ADDRESS), true);
  return list.GetText();
}

void TVKR_RNQ_Monitor::DEVICE_EVENT_HANDLER(const TVKR_EventMessage& Record) {
  auto copy = std::make_unique<TVKR_EventMessage>();
  // Copies the full structure before Tag and Size are checked, so the caller must pass a whole
  // TVKR_EventMessage even if its Size says less.
  std::memcpy(copy.get(), &Record, sizeof(TVKR_EventMessage));
  // A record with another tag or too small a size is dropped without a log entry; a larger size is
  // accepted.
  if (copy->Tag != VKR_EVENT_MESSAGE_TAG || copy->Size < VKR_EVENT_MESSAGE_SIZE) return;
  try {
    if (Options() & kRnqOptionReportToServers) {
      const std::string text = BuildServerMessage(*copy, InstanceId(), DeviceId());
      if (!text.empty()) POST_MESSAGE(text);
    }
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"DEVICE_EVENT_HANDLER", "EXCEPTION", base::ExceptionMessage(e)}));
  }
  // The two deliveries have separate try blocks, so a failed post to the servers does not keep the
  // event from the provider.
  if (!providerLinked_) return;
  try {
    sendLoopbackDatagram(vkrOptions_.ProviderPort, BuildProviderDatagram(*copy));
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"DEVICE_EVENT_HANDLER", "EXCEPTION", "POST_DATA", base::ExceptionMessage(e)}));
  }
}

}  // namespace framework::tspbridge
