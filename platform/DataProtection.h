#pragma once
// Protection of stored secrets for the current user: AES-256-GCM with a random key of this user.
//
// The key is 32 random bytes in the file user.key of the registry folder (see registry/Registry.h), created with
// mode 0600 on first use. Protected data is a byte string: a format byte (1), a 12-byte random nonce, the
// ciphertext and a 16-byte authentication tag. Data that was changed, cut or protected with another key is
// refused, never returned as garbage.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform {

class PLATFORM_API DataProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both throw DataProtectionError (also when the key file is damaged or belongs to someone else).
PLATFORM_API std::string ProtectData(std::string_view plain);
PLATFORM_API std::string UnprotectData(std::string_view protectedData);

// The key file's path.
PLATFORM_API std::string DataProtectionKeyPath();

}  // namespace platform
