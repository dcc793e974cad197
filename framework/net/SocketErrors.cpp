/*
 * Translates errno values and getaddrinfo results into the socket layer's own error numbers, and
 * keeps one last error for each thread. The translations only return a code; storing it is a
 * separate call to SetLastSocketError.
 */
#include "framework/net/SocketErrors.h"

#include <netdb.h>

#include <cerrno>

namespace framework {

namespace {
// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
thread_local int tLastError = 0;
}

int SocketErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // EAGAIN has this same value on Linux, so a case of its own would be a duplicate label.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    // Writing after the connection is closed is reported like ESHUTDOWN, so the two cannot be told
    // apart afterwards.
    case EPIPE: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return err;
  }
}

int SocketErrorFromAddrInfo(int gaiResult) {
  switch (gaiResult) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_SERVICE: return 10022;
    case EAI_MEMORY: return 10055;
    // The real cause is in errno, so call this straight after getaddrinfo, before anything else
    // can change it.
    case EAI_SYSTEM: return SocketErrorFromErrno(errno);
    default: return 11003;
  }
}

int LastSocketError() { return tLastError; }
void SetLastSocketError(int code) { tLastError = code; }

}  // namespace framework
