#pragma once
// Digest authentication (MD5, qop=auth) for our requests.
#include <memory>
#include <string>
#include <vector>

#include <osipparser2/osip_message.h>

namespace sipua {

struct Credential {
  std::string user;    // the name the account is known by: AOR "user@host" or a plain user
  std::string userid;  // digest user name
  std::string passwd;
  std::string realm;   // empty: any realm of the servers this stack talks to for the account
};

struct Challenge {
  bool proxy = false;  // 407 / Proxy-Authenticate
  std::string realm, nonce, opaque, algorithm, qop;
  bool stale = false;
  unsigned nc = 0;  // nonce count used so far
};

// The first digest challenge of a 401 or 407 that we can answer (MD5 or MD5-sess), or null.
std::unique_ptr<Challenge> challengeFrom(osip_message_t* resp);

// Credential choice: an entry whose realm matches (the one whose user matches the From user or AOR first), else
// an entry without realm when `realmlessAllowed` (the request went to a server the account was given for).
const Credential* chooseCredential(const std::vector<Credential>& creds, const Challenge& ch,
                                   const std::string& fromUser, const std::string& fromAor, bool realmlessAllowed);

// The digest response value (RFC 2617): hex of MD5(HA1:nonce[:nc:cnonce:qop]:HA2).
std::string digestResponse(const std::string& algorithm, const std::string& user, const std::string& realm,
                           const std::string& pass, const std::string& nonce, const std::string& cnonce,
                           const std::string& nc, const std::string& qop, const std::string& method,
                           const std::string& uri);

// Adds the Authorization (or Proxy-Authorization) header to `req`, replacing an older one for the same realm;
// advances the nonce count.
bool authorize(osip_message_t* req, Challenge& ch, const Credential& cred);

std::string md5Hex(const std::string& text);

}  // namespace sipua
