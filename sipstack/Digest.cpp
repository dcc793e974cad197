/*
 * Answers a SIP digest challenge by turning a 401 or 407 response into an authorization header on
 * a request. A caller takes the Challenge from the response, picks a Credential for its realm,
 * then passes both to authorize, which hashes them and writes the header. The Challenge carries
 * the nonce count from one request to the next, so the same object must be kept for as long as its
 * nonce is reused.
 */
#include "sipstack/Digest.h"

#include <cstdio>
#include <cstring>

#include <osipparser2/osip_md5.h>
#include <osipparser2/osip_parser.h>

#include "sipstack/core/Core.h"
#include "sipstack/core/MessageParts.h"

namespace sipua {

namespace {

// Strips one pair of enclosing quotes, so "\"a\"" gives a; null gives an empty string, and text
// quoted on one side only is unchanged.
std::string unquote(const char* s) {
  if (!s) return {};
  std::string v(s);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

bool iequal(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// "auth" when offered in a qop list.
std::string pickQop(const std::string& options) {
  size_t pos = 0;
  // The bound includes the end, so a trailing comma yields one last empty item; substr accepts
  // that position.
  while (pos <= options.size()) {
    size_t comma = options.find(',', pos);
    std::string item = options.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    // Whole items are compared: "auth-int, auth" fails on its first item and matches the trimmed
    // second.
    if (iequal(item, "auth")) return "auth";
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return {};
}

// Without an @, find returns npos and the whole string is the user.
std::string userOfAor(const std::string& aor) { return aor.substr(0, aor.find('@')); }

void removeAuthFor(osip_list_t* list, const std::string& realm, bool proxy) {
  // Runs backwards because a removal shifts the later entries down; osip_list_remove only unlinks,
  // so the entry is freed here.
  for (int i = osip_list_size(list) - 1; i >= 0; --i) {
    auto* a = static_cast<osip_authorization_t*>(osip_list_get(list, i));
    if (a && iequal(unquote(a->realm), realm)) {
      osip_list_remove(list, i);
      if (proxy)
        osip_proxy_authorization_free(a);
      else
        osip_authorization_free(a);
    }
  }
}

}  // namespace

std::string md5Hex(const std::string& text) {
  osip_MD5_CTX ctx;
  unsigned char digest[16];
  osip_MD5Init(&ctx);
  osip_MD5Update(&ctx, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                 static_cast<unsigned>(text.size()));
  osip_MD5Final(digest, &ctx);
  return hexOf(digest, sizeof(digest));
}

std::unique_ptr<Challenge> challengeFrom(osip_message_t* resp) {
  if (!resp) return nullptr;
  // Every status other than 407 is read as a WWW-Authenticate challenge.
  bool proxy = resp->status_code == 407;
  osip_list_t* list = proxy ? &resp->proxy_authenticates : &resp->www_authenticates;
  for (int i = 0; i < osip_list_size(list); ++i) {
    auto* w = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
    if (!w || !w->auth_type || strcasecmp(w->auth_type, "Digest") != 0 || !w->nonce) continue;
    std::string alg = unquote(w->algorithm);
    // A missing algorithm is accepted and stays empty, so authorize sends no algorithm parameter
    // and the hash is plain MD5.
    if (!alg.empty() && !iequal(alg, "MD5") && !iequal(alg, "MD5-sess")) continue;
    auto ch = std::make_unique<Challenge>();
    ch->proxy = proxy;
    ch->realm = unquote(w->realm);
    ch->nonce = unquote(w->nonce);
    ch->opaque = unquote(w->opaque);
    ch->algorithm = alg;
    ch->qop = pickQop(unquote(w->qop_options));
    ch->stale = w->stale && iequal(unquote(w->stale), "true");
    return ch;
  }
  return nullptr;
}

// The result points into creds, so it is valid only while that vector is unchanged. For From user
// alice, an entry alice@host beats an earlier bob of the same realm, which is only the fallback.
const Credential* chooseCredential(const std::vector<Credential>& creds, const Challenge& ch,
                                   const std::string& fromUser, const std::string& fromAor, bool realmlessAllowed) {
  const Credential* realmMatch = nullptr;
  for (const auto& c : creds) {
    if (c.realm.empty() || unquote(c.realm.c_str()) != ch.realm) continue;
    if (c.user == fromAor || c.user == fromUser || userOfAor(c.user) == fromUser) return &c;
    if (!realmMatch) realmMatch = &c;
  }
  if (realmMatch) return realmMatch;
  if (!realmlessAllowed) return nullptr;
  const Credential* realmless = nullptr;
  for (const auto& c : creds) {
    if (!c.realm.empty()) continue;
    if (c.user == fromAor || c.user == fromUser || userOfAor(c.user) == fromUser) return &c;
    if (!realmless) realmless = &c;
  }
  return realmless;
}

std::string digestResponse(const std::string& algorithm, const std::string& user, const std::string& realm,
                           const std::string& pass, const std::string& nonce, const std::string& cnonce,
                           const std::string& nc, const std::string& qop, const std::string& method,
                           const std::string& uri) {
  std::string ha1 = md5Hex(user + ":" + realm + ":" + pass);
  if (iequal(algorithm, "MD5-sess")) ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
  std::string ha2 = md5Hex(method + ":" + uri);
  // Without qop neither the nonce count nor the cnonce enters this final hash.
  if (qop.empty()) return md5Hex(ha1 + ":" + nonce + ":" + ha2);
  return md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

bool authorize(osip_message_t* req, Challenge& ch, const Credential& cred) {
  if (!req || !req->req_uri || !req->sip_method) return false;
  char* uriText = nullptr;
  if (osip_uri_to_str(req->req_uri, &uriText) != 0 || !uriText) return false;
  std::string uri(uriText);
  osip_free(uriText);
  // Raised before formatting, so the first use of a nonce sends 00000001 and the tenth 0000000a.
  ++ch.nc;
  char nc[16];
  std::snprintf(nc, sizeof(nc), "%08x", ch.nc);
  std::string cnonce = ch.qop.empty() ? std::string() : randomToken(8);
  // Hashes the same uri and unquoted realm and nonce that go into the header; a difference would
  // make the server's own hash disagree.
  std::string response = digestResponse(ch.algorithm, cred.userid, ch.realm, cred.passwd, ch.nonce, cnonce, nc,
                                         ch.qop, req->sip_method, uri);
  std::string value = "Digest username=\"" + cred.userid + "\", realm=\"" + ch.realm + "\", nonce=\"" + ch.nonce +
                      "\", uri=\"" + uri + "\", response=\"" + response + "\"";
  if (!ch.algorithm.empty()) value += ", algorithm=" + ch.algorithm;
  if (!ch.opaque.empty()) value += ", opaque=\"" + ch.opaque + "\"";
  if (!ch.qop.empty()) value += ", qop=" + ch.qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
  // The osip setter appends to the list, so the old entry for this realm must go first.
  removeAuthFor(ch.proxy ? &req->proxy_authorizations : &req->authorizations, ch.realm, ch.proxy);
  return (ch.proxy ? osip_message_set_proxy_authorization(req, value.c_str())
                   : osip_message_set_authorization(req, value.c_str())) == 0;
}

}  // namespace sipua
