/*
 * Lets a host open a directory handle, change and request contacts, the profile and blocked users
 * through it, and close it again. WBQ_Initialize hands out the handle the other calls take, and a
 * handle that is not live is answered with PLUGIN_RESULT_INVALID_HANDLE.
 */
#pragma once
// The directory plug-in's C entry points.
#include <cstdint>

#include "base/plugin/PluginHostRecord.h"

#define WBQ_API extern "C" __attribute__((visibility("default")))

WBQ_API uint32_t WBQ_Initialize(TPluginHostRecord* Record, void** Handle);
WBQ_API uint32_t WBQ_Finalize(void* Handle);
WBQ_API uint32_t WBQ_AddContact(void* Handle, const char* Name, const char* Data);
WBQ_API uint32_t WBQ_UpdateContact(void* Handle, const char* Name, const char* Data);
WBQ_API uint32_t WBQ_UpdateMyProfile(void* Handle, const char* Data);
WBQ_API uint32_t WBQ_DeleteContact(void* Handle, const char* Name);
WBQ_API uint32_t WBQ_ReqContactList(void* Handle, const char* ContactId, void* Reserved);
WBQ_API uint32_t WBQ_ReqMyProfile(void* Handle);
WBQ_API uint32_t WBQ_SetBlockedUsers(void* Handle, const char* List);
WBQ_API uint32_t WBQ_GetBlockedUsers(void* Handle, char* Buffer, uint32_t* Size);
