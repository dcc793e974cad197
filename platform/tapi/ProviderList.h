#pragma once
// The telephony service's list of providers, kept in the machine settings store: what the provider installer
// reads and extends. A provider is a library file in the provider folder, listed under a permanent id.
#include <string>

#include "platform/tapi/Tapi.h"

namespace tapi {

// Our own failure code for a provider that cannot be added (bad name, missing or unloadable file, duplicate,
// unsafe folder).
constexpr TResult LINEERR_PROVIDERREFUSED = ToResult(0x80008001u);

// The folder providers are loaded from: by default "tapi-providers" in the common data folder.
std::string GetSystemFolder();
// A folder the service may load providers from: a folder that neither its group nor others can write to (they
// could swap the provider the service loads). lineAddProvider refuses any other, and the installer checks it
// before it copies anything there.
bool ProviderFolderIsSafe(const std::string& folder);
// For tests: another provider folder (empty: the default again).
void SetSystemFolder(const std::string& folder);
// For tests: a list too small for all providers gives STRUCTURETOOSMALL instead of a header with zero entries.
void SetProviderListTooSmallIsError(bool error);

// Fills the list when dwTotalSize allows; otherwise only the header (dwNeededSize tells the size to allocate).
TResult lineGetProviderList(TDword apiVersion, LINEPROVIDERLIST* list);
// Adds a provider file (a bare name, present in the provider folder, loadable and exporting the provider's
// initialisation and line-open entry points) under the next permanent id.
TResult lineAddProvider(const char* fileName, uintptr_t owner, TDword* permanentId);
TResult lineRemoveProvider(TDword permanentId, uintptr_t owner);

}  // namespace tapi
