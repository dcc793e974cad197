#pragma once
// The call-control interface of the library: plain C functions that the main program binds by name, declared from
// their list (VkrExportList.h, which says what they take and answer). The instant-messaging build of the library
// exports the same functions except those the list marks FULL.
#include <cstdint>

#include "base/log/LogHook.h"
#include "callcontrol/EventRecord.h"

#define VKR_API extern "C" __attribute__((visibility("default")))

#define VKR_EXPORT(Builds, Result, Prefix, Name, Parameters, Arguments) VKR_API Result Prefix##Name Parameters;
#include "callcontrol/VkrExportList.h"
#undef VKR_EXPORT
