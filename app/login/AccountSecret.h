#pragma once
// TAccountSecret: one password of the accounts, held by the log-in and handed by reference to what needs it when
// it needs it. Its bytes are overwritten when it changes and when it goes; it is neither copied nor logged.
// TAccountSecrets: the three passwords of the desktop's accounts (service, SIP, instant messaging).
#include <string>

namespace app {

class TAccountSecret {
 public:
  TAccountSecret() = default;
  ~TAccountSecret() { Clear(); }
  TAccountSecret(const TAccountSecret&) = delete;
  TAccountSecret& operator=(const TAccountSecret&) = delete;

  // The old bytes are overwritten before the new value is taken.
  void Set(const std::string& Value);
  void Clear();
  // Valid until the next change; pass it on, do not keep a copy.
  const std::string& Value() const { return value_; }
  bool Empty() const { return value_.empty(); }

 private:
  std::string value_;
};

struct TAccountSecrets {
  TAccountSecret Login, Sip, Im;
  void Clear() {
    Login.Clear();
    Sip.Clear();
    Im.Clear();
  }
};

}  // namespace app
