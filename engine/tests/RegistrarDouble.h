#pragma once
// A registrar on 127.0.0.1 for tests: it challenges a REGISTER with a digest (MD5, no qop), checks the
// answer and accepts it. The test drives it step by step from its own thread.
#include <osipparser2/osip_md5.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/tests/UdpPeer.h"

namespace engine::testing {

class RegistrarDouble {
 public:
  RegistrarDouble(std::string realm, std::string user, std::string password)
      : realm_(std::move(realm)), user_(std::move(user)), password_(std::move(password)) {}

  int port() const { return socket_.port(); }

  // The next REGISTER, or an empty text when none arrives in time.
  std::string receiveRegister(std::chrono::milliseconds deadline) {
    return socket_.receiveStarting("REGISTER ", deadline, &clientPort_);
  }
  // Answers `request` with 401 and a digest challenge.
  void challenge(const std::string& request) {
    answer(request, "401 Unauthorized",
           "WWW-Authenticate: Digest realm=\"" + realm_ + "\", nonce=\"" + kNonce + "\", algorithm=MD5\n");
  }
  // Whether `request` carries a correct digest answer for our user and password.
  bool authorized(const std::string& request) const {
    std::string auth = headerOf(request, "Authorization");
    std::string uri = param(auth, "uri");
    std::string ha1 = md5(user_ + ":" + realm_ + ":" + password_);
    std::string ha2 = md5("REGISTER:" + uri);
    return param(auth, "username") == user_ && param(auth, "realm") == realm_ &&
           param(auth, "response") == md5(ha1 + ":" + kNonce + ":" + ha2);
  }
  // Answers `request` with `status` ("200 OK") and the extra header lines.
  void answer(const std::string& request, const std::string& status, const std::string& extra = "") {
    std::string text = "SIP/2.0 " + status + "\n";
    for (size_t at = 0; (at = request.find("\r\nVia:", at)) != std::string::npos; at += 6) {
      size_t end = request.find("\r\n", at + 2);
      text += request.substr(at + 2, end - at - 2) + "\n";
    }
    std::string to = headerOf(request, "To");
    if (to.find(";tag=") == std::string::npos) to += ";tag=registrar";
    text += "From: " + headerOf(request, "From") + "\n" + "To: " + to + "\n" + "Call-ID: " +
            headerOf(request, "Call-ID") + "\n" + "CSeq: " + headerOf(request, "CSeq") + "\n" + extra +
            "Content-Length: 0\n\n";
    socket_.send(text, clientPort_);
  }

 private:
  static constexpr const char* kNonce = "5f0e1d2c3b4a";

  static std::string md5(const std::string& text) {
    osip_MD5_CTX context;
    unsigned char digest[16];
    osip_MD5Init(&context);
    osip_MD5Update(&context, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                   static_cast<unsigned>(text.size()));
    osip_MD5Final(digest, &context);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
  }
  // The value of name="value" (or name=value) in a header.
  static std::string param(const std::string& header, const std::string& name) {
    for (size_t at = 0; (at = header.find(name + "=", at)) != std::string::npos; ++at) {
      if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ',') continue;
      size_t start = at + name.size() + 1;
      if (start < header.size() && header[start] == '"') {
        size_t end = header.find('"', start + 1);
        return header.substr(start + 1, end - start - 1);
      }
      size_t end = header.find_first_of(", ", start);
      return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
  }

  std::string realm_;
  std::string user_;
  std::string password_;
  UdpPeer socket_;
  int clientPort_ = 0;
};

}  // namespace engine::testing
