#pragma once
// Protection of stored secrets for the current user: AES-256-GCM with a random key of this user.
//
// The key is 32 random bytes in the file user.key of the registry folder (see registry/Registry.h), created with
// mode 0600 on first use. Only a regular file of this user is read (one open to others is made 0600 first); a
// damaged one (cut, of another kind) is set aside (platform/DamagedFiles.h) and a fresh key made, so that what it
// protected is refused from then on, as data protected with another key is. Protected data is a byte string: a format byte (1), a 12-byte random nonce, the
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

// Both throw DataProtectionError (also when the key file belongs to someone else).
PLATFORM_API std::string ProtectData(std::string_view plain);
PLATFORM_API std::string UnprotectData(std::string_view protectedData);

// A 32-byte authentication tag of data under this user's key: HMAC-SHA256 with a key derived from the user key
// for Purpose, so that tags of one use prove nothing in another and never reveal the key. Throws
// DataProtectionError like the functions above.
PLATFORM_API std::string UserAuthenticationTag(std::string_view Purpose, std::string_view Data);

// The key file's path.
PLATFORM_API std::string DataProtectionKeyPath();

// Keeps what the process holds in memory (the user's passwords while logged in, the key) out of reach: the process
// leaves no core file, and no other process of the user (a debugger, a program reading its memory) may attach to it
// or read its memory. For the whole process, from the call on. False when the system refused.
PLATFORM_API bool KeepProcessMemoryPrivate();

}  // namespace platform
