/*
 * Keeps a list of linked servers, keyed by address, that follows announcements from the network.
 * An announcement arrives on the listener's thread, is checked against the allowed hosts and
 * becomes a queued text. HandleStringMessage later receives that text and adds or removes a
 * server, or passes other texts on to servers in the assigned state. INITIALIZE has to succeed
 * before the thread is resumed, and it refuses once Shutdown has begun. Each list entry holds one
 * reference to its server; code that uses a server outside the list lock takes a reference of its
 * own first.
 */
#include "framework/monitor/RnqMonitor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "framework/monitor/RnqMessage.h"
#include "framework/net/LocalDatagram.h"
#include "platform/Network.h"
#include "platform/Random.h"
#include "platform/ThreadSafety.h"

namespace framework::monitor {

namespace {

// Codes the monitor posts to itself. HANDLE_STRING_MESSAGE consumes both, so a text with either
// code is not forwarded to a server.
constexpr uint16_t kRegisterServer = 0xE001;
constexpr uint16_t kUnregisterServer = 0xE002;

bool isLocalHostName(const std::string& Host) {
  const std::string h = base::Trim(Host);
  return h.empty() || base::SameText(h, "LOCALHOST");
}

// The dotted IPv4 addresses of Host; loopback for this machine. Empty when the name does not resolve.
std::vector<std::string> resolveHost(const std::string& Host) {
  if (isLocalHostName(Host)) return {"127.0.0.1"};
  addrinfo hints{};
  // IPv4 only, because the results are later compared as dotted text with an announced host, which
  // is cut at the first ':'.
  hints.ai_family = AF_INET;
  // Fixing the socket type keeps the resolver from listing one address once per type; the find
  // below drops repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(base::Trim(Host).c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
        std::find(out.begin(), out.end(), text) == out.end())
      out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

TRNQ_Monitor::TRNQ_Monitor(TRnqMonitorOptions Settings)
    : base::tQelThread(true), settings_(std::move(Settings)), instanceId_(platform::NewGuidHex()) {
  LOG(5, "", base::JoinTabFields({"CONSTRUCTOR", "IN"}));
  // Letter case does not matter and repeats are ignored, so "HOST:1" and "host:1" name one entry.
  servers_.SetCaseSensitive(false);
  servers_.SetDuplicates(base::TDuplicates::dupIgnore);
  servers_.SetSorted(true);
  LOG(5, "", base::JoinTabFields({"CONSTRUCTOR", "OUT"}));
}

TRNQ_Monitor::~TRNQ_Monitor() {
  LOG(5, "", base::JoinTabFields({"DESTRUCTOR", "IN"}));
  Shutdown();
  LOG(5, "", base::JoinTabFields({"DESTRUCTOR", "OUT"}));
}

// The exchange lets only the first caller through, so the destructor may run after a subclass has
// already called this. A second caller returns at once, even while the first is still at work.
void TRNQ_Monitor::Shutdown() {
  if (shutDown_.exchange(true)) return;
  // No announcement queues work any more, then the thread that walks the list ends, then the list goes.
  std::unique_ptr<wqm::TWQM_NET_Class> serviceClass;
  {
    // Moved out under the lock but destroyed after it: the listener's handler takes fieldLock_
    // itself in announcedHostAllowed, so waiting for that thread with the lock held could
    // deadlock.
    platform::Lock guard(fieldLock_);
    serviceClass = std::move(serviceClass_);
  }
  serviceClass.reset();
  Terminate();
  Stop();
  // Runs after the thread has stopped, so a queued E001 can no longer add a server to the emptied
  // list.
  FINALIZE();
  // Texts that were never handled still have their addresses in the map.
  platform::Lock guard(targetLock_);
  targets_.clear();
}

bool TRNQ_Monitor::INITIALIZE_INTERNALS(const std::string& Host, const std::string& DeviceId, uint32_t Options) {
  try {
    {
      platform::Lock guard(fieldLock_);
      if (serviceClass_) return true;
    }
    // Resolved without holding a lock: a name may take the resolver a while.
    std::vector<std::string> allowed = resolveHost(Host);
    if (allowed.empty()) {
      LOG(1, "", base::JoinTabFields({"INITIALIZE_INTERNALS", "WARNING", "UNKNOWN_HOST", Host}));
      return false;
    }
    {
      platform::Lock guard(fieldLock_);
      // Tested again because the lock was free during resolving, and another caller may have
      // finished in the meantime.
      if (serviceClass_) return true;
      // Stored before the listener exists, so that its handler finds the host and the allowed
      // addresses filled in from its first call.
      deviceId_ = DeviceId;
      options_ = Options;
      host_ = Host;
      allowedHosts_ = allowed;
    }
    auto serviceClass = std::make_unique<wqm::TWQM_NET_Class>();
    serviceClass->SetPort(settings_.AnnouncementPort);
    // The same addresses serve twice: here they limit who may send, and in announcedHostAllowed
    // they limit which server may be named.
    serviceClass->SetAllowedSenders(allowed);
    // Announcements that only this machine may send need no listener on the network's addresses.
    if (std::all_of(allowed.begin(), allowed.end(), [](const std::string& a) { return a.rfind("127.", 0) == 0; }))
      serviceClass->SetBindAddress("127.0.0.1");
    // On failure the settings above stay stored but serviceClass_ stays null, so Initialized() is
    // false and a later call tries again.
    if (!serviceClass->Initialize(Host, "", "", "", "", false, kMonitorServerService)) return false;
    // The handler keeps a raw this, so the listener has to be gone before this object is; Shutdown
    // therefore frees it first.
    serviceClass->SetServiceRegisterHandler([this](wqm::TWQM_NET_ListenThread*, const std::string&,
                                                   const std::string& Address, const std::string& Payload,
                                                   bool Register, uint32_t) {
      SERVICE_REGISTER_HANDLER(Payload, Address, Register);
    });
    platform::Lock guard(fieldLock_);
    serviceClass_ = std::move(serviceClass);
    return true;
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"INITIALIZE_INTERNALS", "EXCEPTION", base::ExceptionMessage(e)}));
    return false;
  }
}

bool TRNQ_Monitor::INITIALIZE(const std::string& Host, const std::string& DeviceId, uint32_t Options, void*, void*) {
  LOG(5, "", base::JoinTabFields({"INITIALIZE", "IN", Host, DeviceId, base::UIntToHex(Options, 8)}));
  if (shutDown_) return false;
  bool ok = INITIALIZE_INTERNALS(Host, DeviceId, Options);
  if (ok) {
    bool start = false;
    {
      platform::Lock guard(fieldLock_);
      // Of several callers only the first sees start as true. The flag stays set after FINALIZE,
      // so initializing again brings up a new listener without resuming the thread a second time.
      start = !started_;
      started_ = true;
    }
    if (start) {
      AfterConstruction();
      Resume();
    }
  }
  LOG(5, "", base::JoinTabFields({"INITIALIZE", "OUT"}));
  return ok;
}

void TRNQ_Monitor::FINALIZE() {
  // The listener goes first, so that no new announcement queues a server while the list is being
  // emptied.
  std::unique_ptr<wqm::TWQM_NET_Class> serviceClass;
  {
    platform::Lock guard(fieldLock_);
    serviceClass = std::move(serviceClass_);
  }
  serviceClass.reset();
  // Out of the list under its lock, freed outside it: freeing joins each server's client threads.
  std::vector<TRNQ_Server*> taken;
  {
    base::ListWriteLock hold(servers_);
    for (int i = 0; i < servers_.List().Count(); ++i)
      taken.push_back(static_cast<TRNQ_Server*>(servers_.List().Objects(i)));
    // The references held by the list pass to taken here and are given up by the Release calls
    // below.
    servers_.List().Clear();
  }
  for (TRNQ_Server* server : taken) {
    // Shut down before the release, since another thread may still hold a reference; the server
    // then outlives this loop with its client already stopped.
    server->Shutdown();
    server->Release();
  }
}

bool TRNQ_Monitor::POST_MESSAGE(const std::string& Text, const std::string& ServerAddress) {
  if (Text.empty()) return false;
  LOG(5, "", base::JoinTabFields({"POST_MESSAGE", Text, ServerAddress}));
  // The queue carries a text and one pointer, so the address is parked in targets_ and its id
  // travels as the pointer value. Ids start at 1, which leaves null to mean "every assigned
  // server": the first post for "h:5" stores targets_[1] and passes 1.
  uintptr_t target = 0;
  if (!ServerAddress.empty()) {
    platform::Lock guard(targetLock_);
    target = nextTarget_++;
    targets_[target] = ServerAddress;
  }
  PostStringMessage(Text, reinterpret_cast<void*>(target));
  return true;
}

void TRNQ_Monitor::HandleStringMessage(const std::string& Text, void* Obj) {
  std::string address;
  if (const auto target = reinterpret_cast<uintptr_t>(Obj)) {
    platform::Lock guard(targetLock_);
    auto it = targets_.find(target);
    // An id without an entry ends here. Going on with an empty address would send the text to
    // every assigned server.
    if (it == targets_.end()) return;
    address = std::move(it->second);
    targets_.erase(it);
  }
  HANDLE_STRING_MESSAGE(Text, address);
}

void TRNQ_Monitor::HANDLE_STRING_MESSAGE(const std::string& Text, const std::string& ServerAddress) {
  if (Text.empty()) return;
  try {
    uint16_t code = 0;
    std::string fields;
    const char d = ParseUdpMessage(Text, code, fields);
    LOG(5, "", base::JoinTabFields({"HANDLE_STRING_MESSAGE", Text}));
    // "E001;n;h:5" becomes REGISTER_SERVER("n", "h:5"): field 0 is the name, field 1 the address.
    if (code == kRegisterServer) {
      REGISTER_SERVER(GetUdpMessageField(fields, 0, d), GetUdpMessageField(fields, 1, d));
      return;
    }
    if (code == kUnregisterServer) {
      UNREGISTER_SERVER(GetUdpMessageField(fields, 0, d), GetUdpMessageField(fields, 1, d));
      return;
    }
    // The receivers are chosen under the read lock and sent to outside it, each held by a reference.
    std::vector<TRNQ_Server*> receivers;
    if (!ServerAddress.empty()) {
      if (TRNQ_Server* server = acquireServer(ServerAddress)) receivers.push_back(server);
    } else {
      base::ListReadLock hold(servers_);
      for (int i = 0; i < servers_.List().Count(); ++i) {
        auto* server = static_cast<TRNQ_Server*>(servers_.List().Objects(i));
        // Keeps the server alive if it is taken off the list between this loop and the send.
        server->AddRef();
        receivers.push_back(server);
      }
    }
    for (TRNQ_Server* server : receivers) {
      // The state is read at the moment of sending. A text for a server that is not assigned is
      // dropped, not kept for later.
      if (server->GetState() == RNQ_SERVER_STATE_ASSIGNED) server->POST_STRING(Text);
      server->Release();
    }
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"HANDLE_STRING_MESSAGE", "EXCEPTION", base::ExceptionMessage(e)}));
  }
}

bool TRNQ_Monitor::announcedHostAllowed(const std::string& Address) const {
  // Without a ':' find returns npos, and substr then takes the whole text as the host.
  const std::string host = base::Trim(Address.substr(0, Address.find(':')));
  bool allowed;
  {
    platform::Lock guard(fieldLock_);
    allowed = std::find(allowedHosts_.begin(), allowedHosts_.end(), host) != allowedHosts_.end() ||
              (isLocalHostName(host_) ? base::SameText(host, "localhost") : base::SameText(host, base::Trim(host_)));
  }
  if (!allowed) return false;
  // Any account on this machine can send an announcement from it: a server here must be this user's (or nobody's
  // yet), so that the calls are not reported to a listener another account has put up.
  in_addr address{};
  // A host name does not parse and leaves address at zero; dotted keeps that zero from being read
  // as an address.
  const bool dotted = inet_pton(AF_INET, host.c_str(), &address) == 1;
  const std::vector<std::string> own = platform::LocalIPv4Addresses();
  const bool here = base::SameText(host, "localhost") || (dotted && (ntohl(address.s_addr) >> 24) == 127) ||
                    std::find(own.begin(), own.end(), host) != own.end();
  // The owner of a listener is looked up on this machine only; for a server elsewhere the host
  // match above decides alone.
  if (!here) return true;
  const std::string port = base::Trim(Address.substr(std::min(Address.size(), Address.find(':') + 1)));
  const long number = std::strtol(port.c_str(), nullptr, 10);
  return number <= 0 || number > 65535 || !LoopbackTcpListenerOfAnotherUser(static_cast<uint16_t>(number));
}

void TRNQ_Monitor::SERVICE_REGISTER_HANDLER(const std::string& Name, const std::string& Address, bool Register) {
  if (Address.empty()) return;
  LOG(5, "", base::JoinTabFields({"SERVICE_REGISTER_HANDLER", Name, Address, Register}));
  if (!announcedHostAllowed(Address)) {
    LOG(1, "", base::JoinTabFields({"SERVICE_REGISTER_HANDLER", "WARNING", "REFUSED_ADDRESS", Name, Address}));
    return;
  }
  // Queued instead of done here, so the list changes on the monitor thread and the listener does
  // not wait for a server to start or stop. No target address is passed, because the message is
  // for the monitor itself.
  POST_MESSAGE(BuildUdpMessage(Register ? kRegisterServer : kUnregisterServer, {Name, Address}));
}

void TRNQ_Monitor::SERVER_STRING_RECEIVE_HANDLER(TRNQ_Server&, const std::string&, uint32_t) {}

void TRNQ_Monitor::SERVER_STATE_CHANGE_HANDLER(const std::string& Address, int32_t NewState) {
  if (Address.empty() || NewState != RNQ_SERVER_STATE_FAILED) return;
  LOG(1, "", base::JoinTabFields({"SERVER_STATE_CHANGE_HANDLER", "WARNING", "FAILURE", Address}));
  // Queued because this call can come from one of the server's own client threads. Removing the
  // server here would make that thread wait for its own end, as shutting the client down joins it.
  // The name stays empty since UNREGISTER_SERVER finds the server by address alone.
  POST_MESSAGE(BuildUdpMessage(kUnregisterServer, {"", Address}));
}

bool TRNQ_Monitor::REGISTER_SERVER(const std::string& Name, const std::string& Address) {
  // An early exit that spares building a server for a known address; the test under the write lock
  // below is the one that decides.
  if (Address.empty() || servers_.IndexOf(Address) >= 0) return false;
  TRNQ_Server* server = nullptr;
  try {
    server = new TRNQ_Server(this, Options(), DeviceId(), Address, Name, instanceId_, settings_);
    bool added = false;
    {
      base::ListWriteLock hold(servers_);
      // Another caller may have added the same address since the first test, while this server was
      // being built.
      if (servers_.List().IndexOf(Address) < 0) {
        servers_.List().AddObject(Address, server);
        server->AddRef();
        added = true;
      }
    }
    if (!added) {
      // Neither listed nor started, and no reference was taken, so it is deleted directly instead
      // of through Release.
      delete server;
      return false;
    }
    // Started after the write lock is released, so that connecting does not hold up users of the
    // list.
    server->Start();
    return true;
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "REGISTER_SERVER", "ADD_OBJECT", Name, Address,
                                    base::ExceptionMessage(e)}));
    // A count of zero means the list has not taken its reference and the server still belongs to
    // this method. After AddRef the list owns it, even when Start was what threw.
    if (server && server->RefCount() == 0) delete server;
    return false;
  }
}

void TRNQ_Monitor::UNREGISTER_SERVER(const std::string&, const std::string& Address) {
  if (Address.empty()) return;
  TRNQ_Server* server = nullptr;
  {
    base::ListWriteLock hold(servers_);
    const int index = servers_.List().IndexOf(Address);
    if (index >= 0) {
      server = static_cast<TRNQ_Server*>(servers_.List().Objects(index));
      servers_.List().Delete(index);
    }
  }
  if (!server) return;
  // Done outside the list lock: this waits for client threads, and one of them may be in a handler
  // that needs the list, for example through REPLY_TO_SERVER.
  server->Shutdown();
  server->Release();
}

TRNQ_Server* TRNQ_Monitor::acquireServer(const std::string& Address) const {
  base::ListReadLock hold(servers_);
  const int index = servers_.List().IndexOf(Address);
  if (index < 0) return nullptr;
  auto* server = static_cast<TRNQ_Server*>(servers_.List().Objects(index));
  // Taken while the read lock still protects the entry; after that the list's own reference may go
  // at any time. Every caller has to pair this with Release.
  server->AddRef();
  return server;
}

bool TRNQ_Monitor::REPLY_TO_SERVER(const std::string& Address, const std::string& Text, uint32_t RequestId) {
  TRNQ_Server* server = acquireServer(Address);
  if (!server) return false;
  const bool result = server->REPLY_STRING(Text, RequestId);
  server->Release();
  return result;
}

std::string TRNQ_Monitor::GET_RANDOM_SERVER() {
  base::ListReadLock hold(servers_);
  const int count = servers_.List().Count();
  if (count == 0) return {};
  uint32_t pick = 0;
  platform::RandomBytes(&pick, sizeof pick);
  // With 3 servers a pick of 7 gives index 1. The unsigned modulo keeps the index from being
  // negative, and the test above rules out a division by zero.
  return servers_.List().Strings(static_cast<int>(pick % static_cast<uint32_t>(count)));
}

int32_t TRNQ_Monitor::GET_SERVER_STATE(const std::string& Address) {
  TRNQ_Server* server = acquireServer(Address);
  if (!server) return 0;
  const int32_t state = server->GetState();
  server->Release();
  return state;
}

int32_t TRNQ_Monitor::GET_CONNECTED_SERVER_COUNT(const std::set<int32_t>& States) {
  int32_t count = 0;
  base::ListReadLock hold(servers_);
  for (int i = 0; i < servers_.List().Count(); ++i) {
    // GetState takes the server's lock while the list lock is held. Code holding a server's lock
    // must therefore not reach for the list, or the two orders could deadlock.
    if (States.count(static_cast<TRNQ_Server*>(servers_.List().Objects(i))->GetState())) ++count;
  }
  return count;
}

std::vector<std::string> TRNQ_Monitor::ServerAddresses() const {
  std::vector<std::string> out;
  base::ListReadLock hold(servers_);
  for (int i = 0; i < servers_.List().Count(); ++i) out.push_back(servers_.List().Strings(i));
  return out;
}

void TRNQ_Monitor::LOG(int32_t Level, const std::string& Module, const std::string& Fields) const {
  base::LogMessage(Level, Module.empty() ? std::string("RNQ_MONITOR") : Module,
                   base::JoinTabFields({base::NamedObjectDescription(this, "TRNQ_Monitor"), instanceId_, Fields}));
}

// Returned as a copy made under the lock; a reference would be read after the lock is gone, while
// INITIALIZE_INTERNALS may be writing the field.
std::string TRNQ_Monitor::DeviceId() const {
  platform::Lock guard(fieldLock_);
  return deviceId_;
}

uint32_t TRNQ_Monitor::Options() const {
  platform::Lock guard(fieldLock_);
  return options_;
}

std::string TRNQ_Monitor::Host() const {
  platform::Lock guard(fieldLock_);
  return host_;
}

bool TRNQ_Monitor::Initialized() const {
  platform::Lock guard(fieldLock_);
  return serviceClass_ != nullptr;
}

uint16_t TRNQ_Monitor::AnnouncementPort() const {
  platform::Lock guard(fieldLock_);
  return serviceClass_ && serviceClass_->Listener() ? serviceClass_->Listener()->GetPort() : 0;
}

}  // namespace framework::monitor
