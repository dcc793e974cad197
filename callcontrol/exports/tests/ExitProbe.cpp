// A program that loads the call-control library by name, starts a channel on the fake engine library and ends
// without releasing it: the library's unload then runs at process exit, after the program's thread has given up
// its message queue. It prints "started" once the channel runs; its exit code tells how the exit went.
#include <cstdio>
#include <string>

#include "callcontrol/EventRecord.h"
#include "platform/DynLib.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  const std::string library = argc > 1 ? argv[1] : "VKR_SIP30_OSIP.DLL";
  platform::LibHandle module = platform::LoadLibrary(library);
  if (module == nullptr) return 2;
  auto allocate = reinterpret_cast<int32_t (*)(int32_t, TVKR_ChannelHandle*)>(
      platform::GetProcAddress(module, "VKR_AllocateChannel"));
  auto setProperty = reinterpret_cast<int32_t (*)(TVKR_ChannelHandle, const char*, const char*)>(
      platform::GetProcAddress(module, "VKR_SIP_SetProperty"));
  auto initialize = reinterpret_cast<int32_t (*)(TVKR_ChannelHandle, TVKR_EventHandler, uint32_t)>(
      platform::GetProcAddress(module, "VKR_InitializeEx"));
  if (!allocate || !setProperty || !initialize) return 3;
  TVKR_ChannelHandle channel = 0;
  if (allocate(0, &channel) != -1) return 4;
  setProperty(channel, "LIBRARY_FILE_NAME", (platform::ProgramFolder() + "/FakeEngine.so").c_str());
  setProperty(channel, "DISABLE_MEDIA_LIBRARY", "1");
  if (initialize(channel, nullptr, 1) != -1) return 5;
  std::printf("started\n");
  std::fflush(stdout);
  return 0;  // the channel is still allocated
}
