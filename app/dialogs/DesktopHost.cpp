/*
 * Holds two function pointers that the start-up sets and forwards calls to them; while a pointer
 * is null, the lookup yields null and the caller's list stays untouched.
 */
#include "app/dialogs/DesktopHost.h"

namespace app {
namespace {

TDesktopHost* (*gDesktopHostLookup)() = nullptr;
void (*gLineSlotCollector)(base::TStringList&) = nullptr;

}  // namespace

TDesktopHost* DesktopHost() { return gDesktopHostLookup ? gDesktopHostLookup() : nullptr; }

void SetDesktopHostLookup(TDesktopHost* (*Lookup)()) { gDesktopHostLookup = Lookup; }

void CollectLineSlots(base::TStringList& List) {
  if (gLineSlotCollector) gLineSlotCollector(List);
}

void SetLineSlotCollector(void (*Collect)(base::TStringList& List)) { gLineSlotCollector = Collect; }

}  // namespace app
