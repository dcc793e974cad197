// Building requests and answers.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

namespace sipua {

namespace {

// Goes into each request through addCommonHeaders and into 405 answers through newResponse.
const char* kAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY, SUBSCRIBE, MESSAGE, UPDATE";

// Only the presence of the parameter counts, not its value: "lr" and "lr=on" are both loose
// routing. A null url has no parameters.
bool hasParam(osip_uri_t* url, const char* name) {
  osip_uri_param_t* p = nullptr;
  return url && osip_uri_uparam_get_byname(url, const_cast<char*>(name), &p) == 0 && p;
}

// Walks from the end so that a removal does not shift entries still to be visited.
// osip_list_remove only unlinks the header, so it is freed here.
void removeHeader(osip_message_t* msg, const char* name) {
  for (int i = osip_list_size(&msg->headers) - 1; i >= 0; --i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg->headers, i));
    if (h && h->hname && strcasecmp(h->hname, name) == 0) {
      osip_list_remove(&msg->headers, i);
      osip_header_free(h);
    }
  }
}

}  // namespace

std::string Core::transportName() const { return transport_.reliable() ? "TCP" : "UDP"; }

// The local address the kernel would send from toward host:port. A name not yet resolved is looked up for the send
// that follows, and meanwhile the first address of an interface that is up stands in (the far end corrects Via by
// received/rport).
std::string Core::localIpFor(const std::string& host, int port) {
  // A listener bound to one address settles the question; only the wildcard needs the search
  // below.
  const std::string& bound = transport_.boundAddr();
  if (!bound.empty() && bound != "0.0.0.0") return bound;
  std::string ip;
  int p = 0;
  if (resolver_.lookup(host, port, transport_.reliable(), !opt_.disableSrv, &ip, &p) == Resolver::Answer::Ready) {
    // Connecting a UDP socket sends nothing. It makes the kernel choose a route and a source
    // address, which getsockname then writes over the destination in sa.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(p));
      inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
      std::string out;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
        socklen_t sl = sizeof(sa);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) == 0) {
          char buf[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof(buf));
          out = buf;
        }
      }
      ::close(fd);
      if (!out.empty() && out != "0.0.0.0") return out;
    }
    // The destination is known but the kernel offered no source address for it, for example
    // without a route.
    return "127.0.0.1";
  }
  std::string out = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // Interfaces without an address, non-IPv4 ones, those that are down and loopback are
      // skipped; the first one left is taken.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
          (i->ifa_flags & IFF_LOOPBACK))
        continue;
      char buf[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof(buf));
      out = buf;
      break;
    }
    freeifaddrs(list);
  }
  return out;
}

std::string Core::localIpToward(osip_message_t* req) {
  std::string host;
  int port = 0;
  // Without a usable next hop the loopback destination stands in, which gives the bound address or
  // 127.0.0.1.
  if (!nextHop(req, &host, &port)) return localIpFor("127.0.0.1", 5060);
  return localIpFor(host, port);
}

// Every call draws a new branch, and the branch identifies the transaction. The z9hG4bK prefix is
// the mark RFC 3261 requires; rport asks the far end to answer to the port it saw.
void Core::addVia(osip_message_t* msg, const std::string& localIp) {
  std::string via = "SIP/2.0/" + transportName() + " " + localIp + ":" + std::to_string(transport_.port()) +
                    ";rport;branch=z9hG4bK" + randomToken(10);
  osip_message_set_via(msg, via.c_str());
}

void Core::renewBranch(osip_message_t* msg) {
  // Only the topmost Via is ours to change. A request sent again with its old branch would be
  // taken for a retransmission of the old transaction.
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&msg->vias, 0));
  if (!via) return;
  osip_generic_param_t* b = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
  std::string branch = "z9hG4bK" + randomToken(10);
  if (b) {
    osip_free(b->gvalue);
    b->gvalue = osip_strdup(branch.c_str());
  } else {
    osip_via_set_branch(via, osip_strdup(branch.c_str()));
  }
  // libosip2 keeps the serialised text of a message; without this call the old text with the old
  // branch could go out.
  osip_message_force_update(msg);
}

void Core::addContact(osip_message_t* msg, const std::string& user, const std::string& localIp) {
  // The transport parameter goes inside the angle brackets, which makes it part of the URI that
  // the peer will send to, not a parameter of the header. An empty user leaves out the "@" too.
  std::string c = "<sip:" + (user.empty() ? std::string() : user + "@") + localIp + ":" +
                  std::to_string(transport_.port());
  if (transport_.reliable()) c += ";transport=tcp";
  c += ">";
  osip_message_set_contact(msg, c.c_str());
}

// Max-Forwards and User-Agent are removed before they are set, so a message that already has them
// does not end up with two. Responses get only the User-Agent here, which is why newResponse adds
// Allow to a 405 itself.
void Core::addCommonHeaders(osip_message_t* msg) {
  if (MSG_IS_REQUEST(msg)) {
    removeHeader(msg, "Max-Forwards");
    osip_message_set_max_forwards(msg, "70");
    removeHeader(msg, "Allow");
    osip_message_set_allow(msg, kAllow);
  }
  removeHeader(msg, "User-Agent");
  if (!userAgent_.empty()) osip_message_set_user_agent(msg, userAgent_.c_str());
}

// Builds a complete request outside a dialog except for Contact and body. *code stays
// OSIP_BADPARAMETER until the last step, so any early return reports it; err gets a text only for
// a part that did not parse. The caller owns the result.
osip_message_t* Core::newRequest(const char* method, const char* to, const char* from, const char* route,
                                 std::string* err, int* code) {
  *code = OSIP_BADPARAMETER;
  if (!method || !to || !from || !*to || !*from) return nullptr;
  osip_message_t* msg = nullptr;
  if (osip_message_init(&msg) != 0) return nullptr;
  // Frees msg with all that was attached so far; every failure after osip_message_init has to
  // leave through it.
  auto fail = [&](const char* why) -> osip_message_t* {
    if (err) *err = why;
    osip_message_free(msg);
    return nullptr;
  };
  osip_message_set_method(msg, osip_strdup(method));
  osip_message_set_version(msg, osip_strdup("SIP/2.0"));
  if (osip_message_set_to(msg, to) != 0 || !msg->to || !msg->to->url || !msg->to->url->host) return fail("bad To");
  if (osip_message_set_from(msg, from) != 0 || !msg->from || !msg->from->url || !msg->from->url->host)
    return fail("bad From");
  osip_from_set_tag(msg->from, osip_strdup(randomToken(6).c_str()));
  osip_uri_t* ruri = nullptr;
  if (route && *route) {
    // The outbound proxy is remembered as one of our servers. Without this, applyChallenge would
    // refuse to answer its 407.
    noteServer(route);
    osip_route_t* r = nullptr;
    osip_route_init(&r);
    if (osip_route_parse(r, route) != 0 || !r->url || !r->url->host) {
      osip_route_free(r);
      return fail("bad Route");
    }
    // With lr the proxy goes into Route and the To URI stays the Request-URI. The list now owns r,
    // so this branch must not free it.
    if (hasParam(r->url, "lr")) {
      osip_uri_clone(msg->to->url, &ruri);
      osip_list_add(&msg->routes, r, -1);
    } else {
      // strict route form: the proxy is the Request-URI and the destination goes in the Route
      osip_uri_clone(r->url, &ruri);
      osip_route_free(r);
      char* toUri = nullptr;
      osip_uri_to_str(msg->to->url, &toUri);
      std::string rt = std::string("<") + (toUri ? toUri : "") + ">";
      osip_free(toUri);
      osip_message_set_route(msg, rt.c_str());
    }
  } else {
    osip_uri_clone(msg->to->url, &ruri);
  }
  if (!ruri) return fail("bad Request-URI");
  osip_message_set_uri(msg, ruri);
  // Must follow the Request-URI and the routes, as localIpToward takes the next hop from them. The
  // address found goes into both Call-ID and Via.
  std::string localIp = localIpToward(msg);
  std::string callId = randomToken(12) + "@" + localIp;
  osip_message_set_call_id(msg, callId.c_str());
  // A new request starts at CSeq 1; nextInChain counts on from there when it is repeated after a
  // challenge or redirect.
  std::string cseq = std::string("1 ") + method;
  osip_message_set_cseq(msg, cseq.c_str());
  addVia(msg, localIp);
  addCommonHeaders(msg);
  *code = 0;
  return msg;
}

// Copies what the sender needs to match the answer: all Vias in their order, From, To, Call-ID and
// CSeq. Returns null without a request or memory; the caller owns the result.
osip_message_t* Core::newResponse(osip_message_t* req, int status, const char* toTag) {
  if (!req) return nullptr;
  osip_message_t* r = nullptr;
  if (osip_message_init(&r) != 0) return nullptr;
  osip_message_set_version(r, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(r, status);
  const char* reason = osip_message_get_reason(status);
  // Where the library has no phrase for a status, one is supplied by class: an unknown 299 becomes
  // "OK", an unknown 499 "Error".
  osip_message_set_reason_phrase(r, osip_strdup(reason ? reason : (status < 300 ? "OK" : "Error")));
  for (int i = 0; i < osip_list_size(&req->vias); ++i) {
    osip_via_t* v = nullptr;
    osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&req->vias, i)), &v);
    if (v) osip_list_add(&r->vias, v, -1);
  }
  if (req->from) osip_from_clone(req->from, &r->from);
  if (req->to) osip_to_clone(req->to, &r->to);
  if (req->call_id) osip_call_id_clone(req->call_id, &r->call_id);
  if (req->cseq) osip_cseq_clone(req->cseq, &r->cseq);
  // A 100 carries no tag of ours. A To tag already in the request is kept, since it names an
  // existing dialog; a second one would break the match.
  if (r->to && toTag && status > 100) {
    osip_generic_param_t* tag = nullptr;
    osip_to_get_tag(r->to, &tag);
    if (!tag) osip_to_set_tag(r->to, osip_strdup(toTag));
  }
  if (status > 100 && status < 300) {  // a dialog's answer carries the Record-Route of its request
    for (int i = 0; i < osip_list_size(&req->record_routes); ++i) {
      osip_record_route_t* rr = nullptr;
      osip_record_route_clone(static_cast<osip_record_route_t*>(osip_list_get(&req->record_routes, i)), &rr);
      if (rr) osip_list_add(&r->record_routes, rr, -1);
    }
  }
  if (status == 405) osip_message_set_allow(r, kAllow);
  addCommonHeaders(r);
  return r;
}

// Builds the next request of a dialog from its route set, target, tags and Call-ID. Except for ACK
// and CANCEL it also raises the dialog's local CSeq, so a request that is built but not sent
// leaves a gap in the numbers, which SIP allows. Returns null if the dialog or one of its URIs is
// not there.
osip_message_t* Core::dialogRequest(Dialog& dlg, const char* method) {
  osip_dialog_t* d = dlg.d.get();
  if (!d || !d->remote_uri || !d->local_uri) return nullptr;
  osip_message_t* msg = nullptr;
  if (osip_message_init(&msg) != 0) return nullptr;
  osip_message_set_method(msg, osip_strdup(method));
  osip_message_set_version(msg, osip_strdup("SIP/2.0"));
  osip_uri_t* target = nullptr;
  // The peer's Contact is the proper target; the URI of the peer stands in until a Contact is
  // known.
  if (d->remote_contact_uri && d->remote_contact_uri->url)
    osip_uri_clone(d->remote_contact_uri->url, &target);
  else
    osip_uri_clone(d->remote_uri->url, &target);
  osip_route_t* first = static_cast<osip_route_t*>(osip_list_get(&d->route_set, 0));
  int start = 0;
  // For a route set P1, P2 and target T, a strict P1 gives Request-URI P1 and Route P2, T. If P1
  // has lr, it gives Request-URI T and Route P1, P2.
  if (first && first->url && !hasParam(first->url, "lr")) {
    // strict first hop: it becomes the Request-URI and the remote target goes last
    osip_uri_t* ru = nullptr;
    osip_uri_clone(first->url, &ru);
    osip_message_set_uri(msg, ru);
    start = 1;
  } else {
    osip_message_set_uri(msg, target);
    // The message owns the target now. Null also tells the code below that no final Route entry is
    // needed.
    target = nullptr;
  }
  for (int i = start; i < osip_list_size(&d->route_set); ++i) {
    osip_route_t* r = nullptr;
    osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&d->route_set, i)), &r);
    if (r) osip_list_add(&msg->routes, r, -1);
  }
  if (target) {
    char* t = nullptr;
    osip_uri_to_str(target, &t);
    std::string rt = std::string("<") + (t ? t : "") + ">";
    osip_free(t);
    osip_message_set_route(msg, rt.c_str());
    osip_uri_free(target);
  }
  osip_from_clone(d->local_uri, &msg->from);
  osip_to_clone(d->remote_uri, &msg->to);
  osip_generic_param_t* tag = nullptr;
  // The tags are added only where the cloned headers lack them, so a header never gets two.
  if (msg->from && osip_from_get_tag(msg->from, &tag) != 0 && d->local_tag)
    osip_from_set_tag(msg->from, osip_strdup(d->local_tag));
  tag = nullptr;
  if (msg->to && osip_to_get_tag(msg->to, &tag) != 0 && d->remote_tag)
    osip_to_set_tag(msg->to, osip_strdup(d->remote_tag));
  osip_message_set_call_id(msg, d->call_id);
  if (strcmp(method, "ACK") != 0 && strcmp(method, "CANCEL") != 0) {
    // A dialog whose counter is still 0 sends its first request with 2, because 1 is taken as used
    // by the request that opened it. ACK and CANCEL leave the counter alone, as they are not new
    // requests in the sequence.
    if (d->local_cseq < 1) d->local_cseq = 1;
    d->local_cseq++;
  }
  std::string cseq = std::to_string(d->local_cseq) + " " + method;
  osip_message_set_cseq(msg, cseq.c_str());
  std::string localIp = localIpToward(msg);
  addVia(msg, localIp);
  std::string user = d->local_uri->url && d->local_uri->url->username ? d->local_uri->url->username : "";
  // ACK, BYE and CANCEL go without Contact; the others carry it so that the peer knows where to
  // reach us in the dialog.
  if (strcmp(method, "ACK") != 0 && strcmp(method, "BYE") != 0 && strcmp(method, "CANCEL") != 0)
    addContact(msg, user, localIp);
  addCommonHeaders(msg);
  return msg;
}

// The next request of a retry chain: the last one with CSeq+1 and a new branch.
osip_message_t* Core::nextInChain(RetryChain& chain) {
  // Leaves the chain as it is; the caller puts the result in with chain.reset() once the rest has
  // worked, or frees it. An empty chain gives null.
  if (!chain.request.get()) return nullptr;
  osip_message_t* next = nullptr;
  if (osip_message_clone(chain.request.get(), &next) != 0 || !next) return nullptr;
  if (next->cseq && next->cseq->number) {
    int n = atoi(next->cseq->number) + 1;
    osip_free(next->cseq->number);
    next->cseq->number = osip_strdup(std::to_string(n).c_str());
  }
  renewBranch(next);
  return next;
}

// Stores "host:port" with 5060 when no port is given, the same form isServer looks up. Text that
// does not parse as a route is ignored, and a repeated server changes nothing in the set.
void Core::noteServer(const char* uriText) {
  if (!uriText || !*uriText) return;
  osip_route_t* r = nullptr;
  osip_route_init(&r);
  if (osip_route_parse(r, uriText) == 0 && r->url && r->url->host)
    servers_.insert(std::string(r->url->host) + ":" + std::to_string(r->url->port ? atoi(r->url->port) : 5060));
  osip_route_free(r);
}

bool Core::isServer(const std::string& host, int port) {
  if (servers_.count(host + ":" + std::to_string(port > 0 ? port : 5060)) > 0) return true;
  // One server may be written by name in one place and by address in another: the addresses requests go to count.
  bool tcp = transport_.reliable(), srv = !opt_.disableSrv;
  std::string ip, serverIp;
  int ipPort = 0, serverPort = 0;
  // A name whose look-up is not ready counts as no server, so in doubt no credentials are sent.
  if (resolver_.lookup(host, port, tcp, srv, &ip, &ipPort) != Resolver::Answer::Ready) return false;
  for (const std::string& server : servers_) {
    // The port follows the last colon, as noteServer wrote it.
    size_t colon = server.rfind(':');
    if (colon == std::string::npos) continue;
    if (resolver_.lookup(server.substr(0, colon), atoi(server.c_str() + colon + 1), tcp, srv, &serverIp,
                         &serverPort) == Resolver::Answer::Ready &&
        serverIp == ip && serverPort == ipPort)
      return true;
  }
  return false;
}

// Prepares the answer to a 401 or 407. The checks come first and the chain changes only once the
// new request is authorised, so on false it still holds the old request. On true the caller sends
// a clone of chain.request, and keep holds the challenge for later requests.
bool Core::applyChallenge(RetryChain& chain, osip_message_t* resp, std::unique_ptr<Challenge>& keep) {
  // At most three challenges are answered per chain, which ends the exchange with a server that
  // keeps refusing the password.
  if (!chain.request.get() || chain.challenges >= 3) return false;
  auto ch = challengeFrom(resp);
  if (!ch) return false;
  std::string fromUser, fromAor;
  if (chain.request.get()->from && chain.request.get()->from->url) {
    osip_uri_t* u = chain.request.get()->from->url;
    fromUser = u->username ? u->username : "";
    fromAor = fromUser + "@" + (u->host ? u->host : "");
  }
  // The account's password answers only the servers the account was configured with, the registrar and the
  // outbound proxy: the request must have been sent to one of them. A peer reached directly is never answered, even
  // when it names the registrar's realm; the realm is only text that anyone can copy.
  std::string host;
  int port = 0;
  if (!nextHop(chain.request.get(), &host, &port) || !isServer(host, port)) {
    log(LogLevel::Info, "challenge in realm \"" + ch->realm + "\" from " + host + ":" + std::to_string(port) +
                            ", neither registrar nor outbound proxy: not answered");
    return false;
  }
  // A credential without realm answers only the realms of those servers: the registrar's, learnt from its challenge
  // to our REGISTER, and the proxy's, learnt from its 407 to a request that starts something through it. A peer
  // behind the proxy (a challenge to a BYE, say) gets no digest for another realm.
  bool serverRealm = serverRealms_.count(ch->realm) > 0;
  bool learns = !serverRealm &&
                (MSG_IS_REGISTER(chain.request.get()) || (ch->proxy && !hasToTag(chain.request.get())));
  const Credential* cred = chooseCredential(creds_, *ch, fromUser, fromAor, serverRealm || learns);
  if (!cred) {
    log(LogLevel::Info, "no credentials for realm \"" + ch->realm + "\"");
    return false;
  }
  // A realm is learnt only when a credential without realm was chosen; one that names its realm
  // does not need this permission.
  if (learns && cred->realm.empty()) serverRealms_.insert(ch->realm);
  osip_message_t* next = nextInChain(chain);
  if (!next) return false;
  if (!authorize(next, *ch, *cred)) {
    osip_message_free(next);
    return false;
  }
  chain.challenges++;
  // A proxy's challenge to a request outside a dialog is shared with later new requests through
  // addProxyAuthForNew, together with the hop that sent it. The copy has to be made before ch is
  // moved into keep below.
  if (ch->proxy && !hasToTag(chain.request.get())) {
    proxyChallenge_ = std::make_unique<Challenge>(*ch);
    proxyChallengeHop_ = host + ":" + std::to_string(port);
  }
  keep = std::move(ch);
  chain.reset(next);
  return true;
}

// Adds credentials for the last challenge answered, which saves a refused round trip. Without such
// a challenge, or without a matching credential, the message goes out unchanged.
void Core::addPreemptiveAuth(osip_message_t* msg, std::unique_ptr<Challenge>& keep) {
  if (!keep || !msg->from || !msg->from->url) return;
  osip_uri_t* u = msg->from->url;
  std::string fromUser = u->username ? u->username : "";
  std::string fromAor = fromUser + "@" + (u->host ? u->host : "");
  // the challenge was answered once already, so the server was accepted then; the dialog's target may have moved
  // since, to an address that is no server of ours
  std::string host;
  int port = 0;
  if (!nextHop(msg, &host, &port) || !isServer(host, port)) return;
  const Credential* cred = chooseCredential(creds_, *keep, fromUser, fromAor, true);
  if (cred) authorize(msg, *keep, *cred);
}

void Core::addProxyAuthForNew(osip_message_t* msg, std::unique_ptr<Challenge>& keep) {
  // A request that has a challenge of its own is left to addPreemptiveAuth.
  if (!proxyChallenge_ || keep || !msg->from || !msg->from->url) return;
  std::string host;
  int port = 0;
  // The shared challenge is used only toward the very hop that issued it, and only while that hop
  // still counts as a server.
  if (!nextHop(msg, &host, &port) || host + ":" + std::to_string(port) != proxyChallengeHop_ || !isServer(host, port))
    return;
  osip_uri_t* u = msg->from->url;
  const std::string fromUser = u->username ? u->username : "";
  const std::string fromAor = fromUser + "@" + (u->host ? u->host : "");
  const Credential* cred = chooseCredential(creds_, *proxyChallenge_, fromUser, fromAor, true);
  // The nonce count goes on from the shared challenge's, so that no two requests answer it with the same one.
  if (cred && authorize(msg, *proxyChallenge_, *cred)) keep = std::make_unique<Challenge>(*proxyChallenge_);
}

// Takes the first Contact of a 3xx that is usable and not yet tried, and makes it the Request-URI
// of the next request. If X was tried and a second 3xx lists X and Y, Y is taken. False leaves the
// chain unchanged, and the caller treats the 3xx as final.
bool Core::applyRedirect(RetryChain& chain, osip_message_t* resp) {
  // The limit of five ends a chain of servers that keep naming new targets; the tried set ends
  // loops among old ones.
  if (!chain.request.get() || chain.redirects >= 5) return false;
  for (int i = 0; i < osip_list_size(&resp->contacts); ++i) {
    auto* c = static_cast<osip_contact_t*>(osip_list_get(&resp->contacts, i));
    if (!c || !c->url || !c->url->scheme || !c->url->host) continue;
    if (strcasecmp(c->url->scheme, "sip") != 0 && strcasecmp(c->url->scheme, "sips") != 0) continue;
    char* t = nullptr;
    osip_uri_to_str(c->url, &t);
    std::string target = t ? t : "";
    osip_free(t);
    if (target.empty() || chain.tried.count(target)) continue;
    osip_message_t* next = nextInChain(chain);
    if (!next) return false;
    osip_uri_t* ru = nullptr;
    osip_uri_clone(c->url, &ru);
    // The clone's old Request-URI is freed first, as setting a new one only replaces the pointer.
    osip_uri_free(next->req_uri);
    next->req_uri = nullptr;
    osip_message_set_uri(next, ru);
    // a new target: no old route, no To tag
    while (osip_list_size(&next->routes) > 0) {
      auto* r = static_cast<osip_route_t*>(osip_list_get(&next->routes, 0));
      osip_list_remove(&next->routes, 0);
      osip_route_free(r);
    }
    if (next->to) {
      // Runs from the end, so a removal does not move parameters still to be checked. The old tag
      // came from the previous target and would make the new one look for a dialog it does not
      // have.
      for (int k = osip_list_size(&next->to->gen_params) - 1; k >= 0; --k) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&next->to->gen_params, k));
        if (p && p->gname && strcasecmp(p->gname, "tag") == 0) {
          osip_list_remove(&next->to->gen_params, k);
          osip_generic_param_free(p);
        }
      }
    }
    osip_message_force_update(next);
    chain.tried.insert(target);
    chain.redirects++;
    chain.reset(next);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- credentials

int Core::addAuth(const char* user, const char* userid, const char* pass, const char* realm) {
  // A null password is refused, an empty one is accepted.
  if (!user || !*user || !pass) return OSIP_BADPARAMETER;
  platform::Lock g(mu);
  Credential c;
  c.user = user;
  c.userid = userid && *userid ? userid : user;
  c.passwd = pass;
  c.realm = realm ? realm : "";
  // A realm may be given as it stands in a header: "home" with its quotes is stored as home. The
  // size check keeps a single quote character from being cut.
  if (c.realm.size() >= 2 && c.realm.front() == '"' && c.realm.back() == '"') c.realm = c.realm.substr(1, c.realm.size() - 2);
  // The same user and realm replace the old entry, so a changed password takes effect and no
  // outdated one stays in the list.
  for (auto& old : creds_)
    if (old.user == c.user && old.realm == c.realm) {
      old = c;
      return 0;
    }
  creds_.push_back(std::move(c));
  return 0;
}

int Core::clearAuth() {
  platform::Lock g(mu);
  creds_.clear();
  // The shared proxy challenge goes too, so new requests leave without proxy credentials until a
  // proxy challenge has been answered again.
  proxyChallenge_.reset();
  return 0;
}

}  // namespace sipua
