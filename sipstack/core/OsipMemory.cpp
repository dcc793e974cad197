#include "sipstack/core/OsipMemory.h"

#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include <osip2/osip.h>
#include <osipparser2/osip_message.h>

#include "platform/ThreadSafety.h"

namespace sipua {

namespace {

// A few blocks of one size, allocated once (untouched pages cost no memory) and handed out while one is free; the
// rest come from malloc. A freed block is known as one of these by its address. Under the address sanitizer a block
// is poisoned while free, so that a use after free is still caught.
template <size_t kSize, size_t kCount>
class Slots {
 public:
  static_assert(kSize % 16 == 0, "blocks stay aligned as malloc's are");
  Slots() {
    platform::Lock g(mu_);
    for (size_t i = 0; i < kCount; ++i) unused_[free_++] = kCount - 1 - i;
    ASAN_POISON_MEMORY_REGION(storage_, sizeof(storage_));
  }
  static constexpr size_t size() { return kSize; }
  bool owns(const void* p) const {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= storage_ && b < storage_ + sizeof(storage_);
  }
  void* take() {
    platform::Lock g(mu_);
    if (free_ == 0) return nullptr;
    unsigned char* b = storage_ + kSize * unused_[--free_];
    ASAN_UNPOISON_MEMORY_REGION(b, kSize);
    return b;
  }
  bool give(void* p) {
    if (!owns(p)) return false;
    ASAN_POISON_MEMORY_REGION(p, kSize);
    platform::Lock g(mu_);
    unused_[free_++] = static_cast<size_t>(static_cast<unsigned char*>(p) - storage_) / kSize;
    return true;
  }

 private:
  alignas(64) unsigned char storage_[kSize * kCount];
  platform::Mutex mu_;
  size_t unused_[kCount] TS_GUARDED_BY(mu_) = {};
  size_t free_ TS_GUARDED_BY(mu_) = 0;
};

constexpr size_t roundUp(size_t n) { return (n + 15) / 16 * 16; }
constexpr size_t kRecord = sizeof(osip_transaction_t);
constexpr size_t kPrint = SIP_MESSAGE_MAX_LENGTH;
// Enough for the transactions and printed messages of a couple of calls at once.
using Records = Slots<roundUp(kRecord), 4>;
using Prints = Slots<roundUp(kPrint), 4>;

// Static: libosip2 may free blocks while the process ends, after objects with destructors have gone.
Records* records() {
  static Records* r = new Records;
  return r;
}
Prints* prints() {
  static Prints* p = new Prints;
  return p;
}

void* osipMalloc(size_t n) {
  void* p = n == kRecord ? records()->take() : n == kPrint ? prints()->take() : nullptr;
  return p ? p : malloc(n);
}

void osipFree(void* p) {
  if (p && !records()->give(p) && !prints()->give(p)) free(p);
}

// A block from the slots that must grow moves to malloc.
void* osipRealloc(void* p, size_t n) {
  size_t had = !p ? 0 : records()->owns(p) ? Records::size() : prints()->owns(p) ? Prints::size() : 0;
  if (had == 0) return p ? realloc(p, n) : osipMalloc(n);
  if (n <= had) return p;
  void* q = malloc(n);
  if (!q) return nullptr;
  memcpy(q, p, had);
  osipFree(p);
  return q;
}

}  // namespace

void keepLargeOsipBlocks() { osip_set_allocators(osipMalloc, osipRealloc, osipFree); }

}  // namespace sipua
