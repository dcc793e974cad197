#pragma once
// Installation of the telephony provider: finds a provider file in the telephony service's provider list,
// copies the provider files from the program folder into the provider folder and adds the provider to the list.
// Shared by the program's bridge and the provider installer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tapi/Tapi.h"

namespace framework::tspbridge {

// The provider file the program installs and links to.
constexpr const char* kTelephonyProviderFile = "JTQ_TSP.TSP";

// True, with the provider's permanent id, when the provider list holds FileName (case ignored).
bool FindTelephonyProvider(const std::string& FileName, tapi::TDword& PermanentId);
// Adds FileName to the provider list; the service's result, 0 on success.
tapi::TResult AddTelephonyProvider(const std::string& FileName, uintptr_t OwnerWindow, tapi::TDword& PermanentId);
// Makes sure FileName is a listed provider: when it is not, copies FileName from SourceFolder (empty: the program
// folder) into the provider folder and adds it. The provider file is itself the library the service loads; a
// separate library (the same name with the extension ".DLL") is copied along only when SourceFolder has one.
// True when the provider is listed afterwards; every failure gives false.
bool InstallTelephonyProvider(const std::string& FileName, uintptr_t OwnerWindow,
                              const std::string& SourceFolder = {});

// Looks FileName up in a provider list of Size bytes as the service filled it. Entries and names are read only
// where they lie wholly within both the used size and the buffer; others are skipped.
bool FindProviderEntry(const uint8_t* List, size_t Size, const std::string& FileName, tapi::TDword& PermanentId);

}  // namespace framework::tspbridge
