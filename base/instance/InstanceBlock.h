#pragma once
// The block that every start of the program maps to find a running instance and hand it a command line.
// 2080 bytes, packed, little-endian; all processes of the user that run the program share it.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace base {

struct InstanceBlock {
  uint32_t Size;            // kInstanceBlockSize, written by the first start
  uint32_t OwnerInstance;   // non-zero token of the owner (its process id); 0 when nobody owns the block
  uint32_t OwnerWindow;     // window token published by the owner; 0 until then
  uint32_t OwnerProcessId;  // 0 when nobody owns the block
  uint32_t RunningCount;    // processes that have the block open (atomic)
  uint32_t StartCount;      // starts since the block was set up (atomic, never decremented)
  uint32_t Version;         // kInstanceBlockVersion
  char CommandLine[2048];   // latest start's command line, zero-terminated; first byte 0: nothing pending
  // Guards CommandLine: bits 0-29 hold the process id of the process writing or taking it (0: free), bit 30 is set
  // while the owner is ending (it takes no more command lines), bit 31 when the start that wrote CommandLine asked
  // the running instance to come to the front.
  uint32_t Reserved;
};

constexpr uint32_t kInstanceBlockSize = 2080;
constexpr uint32_t kInstanceBlockVersion = 1;
constexpr size_t kInstanceCommandLineMax = 2047;  // characters, then the zero byte

static_assert(std::endian::native == std::endian::little, "the block is little-endian");
static_assert(sizeof(InstanceBlock) == kInstanceBlockSize);
static_assert(offsetof(InstanceBlock, Size) == 0);
static_assert(offsetof(InstanceBlock, OwnerInstance) == 4);
static_assert(offsetof(InstanceBlock, OwnerWindow) == 8);
static_assert(offsetof(InstanceBlock, OwnerProcessId) == 12);
static_assert(offsetof(InstanceBlock, RunningCount) == 16);
static_assert(offsetof(InstanceBlock, StartCount) == 20);
static_assert(offsetof(InstanceBlock, Version) == 24);
static_assert(offsetof(InstanceBlock, CommandLine) == 28);
static_assert(offsetof(InstanceBlock, Reserved) == 2076);

}  // namespace base
