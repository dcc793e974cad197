// The delivered library as a host binds it: found by its Windows name in the program folder, every entry point
// fetched by name, one handle initialised and finalised, and the library unloaded.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/plugin/PluginHostRecord.h"
#include "directory/tests/WbqTestHost.h"
#include "platform/DynLib.h"
#include "testsupport/TestEnvironment.h"

namespace directory {
namespace {

TEST(WbqDeliverable, LoadsInitialisesAndUnloads) {
  testsupport::TestEnvironment env;
  platform::LibHandle lib = platform::LoadLibrary("WBQ_Web.dll");
  ASSERT_NE(lib, nullptr) << platform::LastLibraryError();
  for (const char* name : {"WBQ_Initialize", "WBQ_Finalize", "WBQ_AddContact", "WBQ_UpdateContact",
                           "WBQ_DeleteContact", "WBQ_ReqContactList", "WBQ_UpdateMyProfile", "WBQ_ReqMyProfile",
                           "WBQ_GetBlockedUsers", "WBQ_SetBlockedUsers"})
    EXPECT_NE(platform::GetProcAddress(lib, name), nullptr) << name;

  using Init = uint32_t (*)(TPluginHostRecord*, void**);
  using Fin = uint32_t (*)(void*);
  using Update = uint32_t (*)(void*, const char*, const char*);
  using SetBlocked = uint32_t (*)(void*, const char*);
  auto init = reinterpret_cast<Init>(platform::GetProcAddress(lib, "WBQ_Initialize"));
  auto fin = reinterpret_cast<Fin>(platform::GetProcAddress(lib, "WBQ_Finalize"));
  auto update = reinterpret_cast<Update>(platform::GetProcAddress(lib, "WBQ_UpdateContact"));
  auto setBlocked = reinterpret_cast<SetBlocked>(platform::GetProcAddress(lib, "WBQ_SetBlockedUsers"));
  ASSERT_TRUE(init && fin && update && setBlocked);

  // The server is a closed loopback port: requests fail, the cache and the callbacks work.
  testing::TestHost host("carol", "pw", "127.0.0.1:1");
  void* handle = nullptr;
  ASSERT_EQ(init(&host.record, &handle), PLUGIN_RESULT_OK);
  EXPECT_EQ(host.record.Loaded, 1u);
  EXPECT_EQ(ReadShortString(host.record.LibraryId), "QuilletWEB");
  EXPECT_EQ(host.record.Handle, handle);
  EXPECT_EQ(update(handle, "700", "voipPhone=700\r\nDisplayName=Dan"), PLUGIN_RESULT_OK);
  EXPECT_EQ(host.events(), (std::vector<testing::HostEvent>{{"data", "700", "voipPhone=700\r\nDisplayName=Dan"}}));
  EXPECT_EQ(setBlocked(handle, "x\x01y"), PLUGIN_RESULT_OK);
  EXPECT_EQ(fin(handle), PLUGIN_RESULT_OK);
  EXPECT_EQ(fin(handle), PLUGIN_RESULT_INVALID_HANDLE);
  EXPECT_TRUE(platform::FreeLibrary(lib));
}

// A host that unloads the library without finalising: the library stops its worker and frees the handle itself
// (the leak checker would see the handle otherwise, and a running worker would crash once its code is unmapped).
TEST(WbqDeliverable, UnloadFreesHandlesLeftOpen) {
  testsupport::TestEnvironment env;
  platform::LibHandle lib = platform::LoadLibrary("WBQ_Web.dll");
  ASSERT_NE(lib, nullptr) << platform::LastLibraryError();
  using Init = uint32_t (*)(TPluginHostRecord*, void**);
  using ReqList = uint32_t (*)(void*, const char*, void*);
  auto init = reinterpret_cast<Init>(platform::GetProcAddress(lib, "WBQ_Initialize"));
  auto reqList = reinterpret_cast<ReqList>(platform::GetProcAddress(lib, "WBQ_ReqContactList"));
  ASSERT_TRUE(init && reqList);
  testing::TestHost host("dora", "pw", "127.0.0.1:1");
  void* handle = nullptr;
  ASSERT_EQ(init(&host.record, &handle), PLUGIN_RESULT_OK);
  EXPECT_EQ(reqList(handle, nullptr, nullptr), PLUGIN_RESULT_OK);
  EXPECT_TRUE(platform::FreeLibrary(lib));
  const auto lines = host.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "7|WBQ|FINALIZE\tout"), lines.end());
}

}  // namespace
}  // namespace directory
