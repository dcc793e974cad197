/*
 * Turns a SIP host into one IPv4 address and a port, blocking while DNS answers. A numeric address
 * is returned as it is. A name without a port is tried through SRV first when useSrv is set, and
 * the SRV target then goes through the plain address look-up; if either step fails, the name
 * itself is looked up and port 5060 assumed.
 */
#include "sipstack/Resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>

#include <cstring>

namespace sipua {

namespace {

bool lookupA(const std::string& host, std::string* ip) {
  // The socket type is fixed so that getaddrinfo does not list each address once per type; only
  // the first result is used.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof(buf));
  freeaddrinfo(res);
  *ip = buf;
  return true;
}

// The SRV target with the lowest priority (highest weight among equals).
bool lookupSrv(const std::string& name, std::string* target, int* port) {
  // A resolver state of its own keeps the short timeout and single try below away from other users
  // of the resolver.
  struct __res_state st;
  std::memset(&st, 0, sizeof(st));
  if (res_ninit(&st) != 0) return false;
  st.retrans = 1;
  st.retry = 1;
  unsigned char answer[4096];
  int len = res_nquery(&st, name.c_str(), ns_c_in, ns_t_srv, answer, sizeof(answer));
  bool found = false;
  if (len > 0) {
    ns_msg msg;
    if (ns_initparse(answer, len, &msg) == 0) {
      // Both start outside the 16-bit range of the fields, so the first valid record wins, even
      // with weight 0.
      int bestPrio = 1 << 30, bestWeight = -1;
      for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        // Priority, weight and port take six bytes and the target name at least one, hence the
        // minimum of 7.
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
        const unsigned char* rd = ns_rr_rdata(rr);
        int prio = ns_get16(rd), weight = ns_get16(rd + 2), p = ns_get16(rd + 4);
        char host[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof(host)) < 0) continue;
        if (prio < bestPrio || (prio == bestPrio && weight > bestWeight)) {
          bestPrio = prio;
          bestWeight = weight;
          *target = host;
          *port = p;
          found = true;
        }
      }
    }
  }
  res_nclose(&st);
  return found;
}

}  // namespace

bool resolveHost(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip, int* outPort) {
  if (host.empty()) return false;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    *ip = host;
    *outPort = port > 0 ? port : 5060;
    return true;
  }
  if (port <= 0 && useSrv) {
    std::string target;
    int srvPort = 0;
    if (lookupSrv((tcp ? "_sip._tcp." : "_sip._udp.") + host, &target, &srvPort) && lookupA(target, ip)) {
      *outPort = srvPort;
      return true;
    }
  }
  if (!lookupA(host, ip)) return false;
  *outPort = port > 0 ? port : 5060;
  return true;
}

}  // namespace sipua
