#include "app/login/AccountSecret.h"

#include <string.h>

namespace app {

namespace {

// Overwrites the characters of Text (a write the compiler may not drop), then empties it.
void Wipe(std::string& Text) {
  if (!Text.empty()) explicit_bzero(Text.data(), Text.size());
  Text.clear();
}

}  // namespace

void TAccountSecret::Set(const std::string& Value) {
  if (&Value == &value_) return;
  Wipe(value_);
  // The wiped buffer is reused when it is large enough; a larger one replaces it, the old one wiped already.
  value_.assign(Value);
}

void TAccountSecret::Clear() { Wipe(value_); }

}  // namespace app
