#pragma once
// Random bytes and 128-bit unique ids.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace platform {

using Guid128 = std::array<uint8_t, 16>;

// Fills the buffer from the kernel's random source. Never fails silently: throws std::runtime_error.
PLATFORM_API void RandomBytes(void* buffer, size_t size);
PLATFORM_API Guid128 NewGuid128();
// The id as 32 upper-case hexadecimal digits.
PLATFORM_API std::string GuidToHex(const Guid128& id);
PLATFORM_API std::string NewGuidHex();

}  // namespace platform
