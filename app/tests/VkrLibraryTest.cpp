// The call-control library binding against the fake call-control library copied into a temporary program folder,
// and against the real libraries of the build.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/binding/VkrLibrary.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "testsupport/fakecallcontrol/VkrExportNames.h"

namespace {

namespace fs = std::filesystem;
using app::TVKR_Library;

// How many names the full build of the library (and the fake) exports, and the instant-messaging build.
const int kFullExports = static_cast<int>(testsupport::VkrExportNames(testsupport::VkrBuild::Full).size());
// Both counts come from the export name lists rather than from literals, so the BoundCount checks
// below follow those lists when a name is added.
const int kImExports = static_cast<int>(testsupport::VkrExportNames(testsupport::VkrBuild::InstantMessaging).size());

// A loader of one folder that notes every name it is asked for.
class RecordingLoader : public app::TFolderLibraryLoader {
 public:
  // The folder goes to the base class, which does the real lookup; this class adds the note-taking
  // and changes no result.
  explicit RecordingLoader(std::string folder) : TFolderLibraryLoader(std::move(folder)) {}
  platform::LibHandle Load(const std::string& name) override {
    attempts.push_back(name);
    return TFolderLibraryLoader::Load(name);
  }
  // Names in the order they were asked for, noted before the load is tried, so names that failed
  // are listed too. A test that binds twice clears it in between.
  std::vector<std::string> attempts;
};

// Each test gets an empty program folder, plants a fake library in it and binds through the loader
// of that folder. Members are built in the order they are declared: the environment makes the
// folder, and the loader is then given its path, so that order must stay.
class VkrLibraryTest : public ::testing::Test {
 protected:
  VkrLibraryTest() : folder(env.makeDir("program")), loader(folder) {}

  // Copies a fake variant of the build's program folder into the temporary one under `name`.
  void Plant(const std::string& variant, const std::string& name, const std::string& into = {}) {
    // The variant's file name gets ".so" added here, while `name` is used as given, so a test
    // decides the extension and the case of the planted file.
    fs::copy_file(platform::ProgramFolder() + "/" + variant + ".so", (into.empty() ? folder : into) + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
  // The fake's control functions, through a handle of the test's own (which also keeps the fake loaded
  // after the binding has freed it).
  testsupport::FakeVkrControl Control(const std::string& name) {
    // Opening the path the binding opens gives the same loaded library, so the control functions
    // see the calls the binding makes. Call this once per test, after planting: only the latest
    // handle is kept for the destructor to close.
    own = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    return testsupport::FakeVkrControl(own);
  }
  ~VkrLibraryTest() override {
    if (own) dlclose(own);
  }

  testsupport::TestEnvironment env;
  std::string folder;
  RecordingLoader loader;
  void* own = nullptr;
};

TEST_F(VkrLibraryTest, ListOfNamesTriesEachNameAndItsFallbackInOrder) {
  {
    // Spaces around the listed names are dropped, and each name is followed at once by its own
    // fallback, giving four attempts for two names.
    TVKR_Library none(" first.dll , second.dll", loader);
    EXPECT_EQ(loader.attempts, (std::vector<std::string>{"first.dll", "first_D6.dll", "second.dll", "second_D6.dll"}));
    EXPECT_EQ(none.Handle(), nullptr);
    EXPECT_EQ(none.BoundCount(), 0);
  }
  // The planted file ends in ".so" but is asked for as "second.dll": the folder loader matches it
  // all the same. The search stops at the first hit, so neither "second_D6.dll" nor "third.dll" is
  // attempted.
  Plant("FakeVkr", "second.so");
  loader.attempts.clear();
  TVKR_Library second("first.dll, second.dll,third.dll", loader);
  EXPECT_EQ(loader.attempts, (std::vector<std::string>{"first.dll", "first_D6.dll", "second.dll"}));
  EXPECT_NE(second.Handle(), nullptr);
  EXPECT_EQ(second.BoundCount(), kFullExports);

  // Without a comma the name is taken as it stands; its fallback is the bare name in the program folder.
  Plant("FakeVkr", "VKR_D6.so");
  loader.attempts.clear();
  // The full path is tried first and finds nothing; the fallback has lost its directory and so is
  // found in the program folder as VKR_D6.so.
  TVKR_Library fallback("/nowhere/VKR.dll", loader);
  EXPECT_EQ(loader.attempts, (std::vector<std::string>{"/nowhere/VKR.dll", "VKR_D6.dll"}));
  EXPECT_NE(fallback.Handle(), nullptr);
}

TEST(VkrLibraryNames, FallbackNames) {
  struct Case {
    const char* name;
    const char* fallback;
  };
  // The directory is cut at a slash or a backslash, "_D6" goes before the last dot of what
  // remains, and the extension keeps its case. A dot in a directory does not count as an
  // extension: "/dot.d/noext" gives "noext_D6".
  const Case cases[] = {
      {"VKR_SIP30_OSIP.dll", "VKR_SIP30_OSIP_D6.dll"}, {"dir/x.so", "x_D6.so"},   {"C:\\lib\\x.DLL", "x_D6.DLL"},
      {"noext", "noext_D6"},                          {"a.b.dll", "a.b_D6.dll"}, {"/dot.d/noext", "noext_D6"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::LibraryFallbackName(c.name), c.fallback) << c.name;
}

TEST_F(VkrLibraryTest, CopyOutsideTheProgramFolderNeverLoads) {
  const std::string outside = env.makeDir("current");
  env.makeDir("current/sub");
  Plant("FakeVkr", "Planted.so", outside);
  Plant("FakeVkr", "Planted.so", outside + "/sub");
  const std::string before = fs::current_path();
  // With the planted copies in the current directory and below it, a loader that passed relative
  // names on to the system would find them. The directory belongs to the whole process, so it is
  // put back before the test goes on.
  ASSERT_EQ(chdir(outside.c_str()), 0);
  // The names cover a bare name with and without extension, explicit relative paths, and the comma
  // form, which is parsed as a list.
  for (const char* name : {"Planted.dll", "Planted.so", "Planted", "./Planted.so", "sub/Planted.so", "Planted.so,x"}) {
    TVKR_Library library(name, loader);
    EXPECT_EQ(library.Handle(), nullptr) << name;
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
  // The same name in the program folder loads, matched without regard to case.
  Plant("FakeVkr", "planted.so");
  TVKR_Library inside("PLANTED.DLL", loader);
  EXPECT_NE(inside.Handle(), nullptr);
}

TEST_F(VkrLibraryTest, LibraryWithOnlyGetVersionAnswersEveryDefault) {
  Plant("FakeVkrVersionOnly", "lib.so");
  auto control = Control("lib.so");
  ASSERT_TRUE(control.valid());
  // Recording starts before the library is bound, so the list of calls checked at the end also
  // covers what the load itself calls.
  control.reset();
  TVKR_Library library("lib.dll", loader);
  EXPECT_EQ(library.BoundCount(), 1);
  EXPECT_EQ(library.GetVersion(), 0x30001u);

  uint32_t callId = 77;
  std::string guid = "stale";
  TVKR_Library::Channel_t channel = 0;
  // With the entry missing, the numeric form answers 0 and leaves the caller's call id alone,
  // hence still 77.
  EXPECT_EQ(library.Setup(1, "sip:a@b", "", "", "", "", "", 0, callId), 0);
  EXPECT_EQ(callId, 77u);
  // The GUID form differs: it empties the string even when nothing was called, so a caller cannot
  // go on with a stale GUID.
  EXPECT_EQ(library.Setup(1, "sip:a@b", "", "", "", "", "", 0, guid), 0);
  EXPECT_EQ(guid, "");
  // The default is not the same for every entry: here it is -1, the value that means success for
  // Setup and Hold elsewhere in these tests, whereas those two default to 0.
  EXPECT_EQ(library.SIP_Register(1, "u", "p", "d", "", "", 115), -1);
  EXPECT_EQ(library.GetChannelType(1), -1);
  EXPECT_FALSE(library.AllocateChannel(0, channel));
  EXPECT_EQ(library.Hold(1, std::string("GUID")), 0);
  EXPECT_FALSE(library.SupplementaryServiceActivate(1, "CFU", "1"));
  EXPECT_EQ(library.InitializeHandler(1, app::MakeHandlerInfo(nullptr), 0), 0);
  // Like the GUID, a property value is emptied when the entry is missing.
  std::string value = "stale";
  EXPECT_EQ(library.RTP_GetProperty(1, "x", value), 0);
  EXPECT_EQ(value, "");
  // Only the one export was called; the missing logging entry was not.
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"VKR_GetVersion"}));
}

TEST_F(VkrLibraryTest, CallGuidFormsConvertBeforeAndAfterTheOperation) {
  Plant("FakeVkr", "lib.so");
  auto control = Control("lib.so");
  ASSERT_TRUE(control.valid());
  control.reset();
  TVKR_Library library("lib.so", loader);
  // The second reset drops the calls made while binding, so that only the operations below are
  // counted.
  control.reset();

  std::string guid;
  // Setup by GUID is two library calls: the operation gives a number, here 1001, and
  // VKR_CallIDToGUID turns it into the text handed back.
  EXPECT_EQ(library.Setup(7, "sip:bob@example.org", "", "me", "Me", "", "", 0, guid), -1);
  EXPECT_EQ(guid, "GUID0000000000000000000000001001");
  EXPECT_EQ(control.calls().back(), "VKR_CallIDToGUID\t7\t1001\t256");

  // In the other direction the GUID becomes the number 1001 again before the library's Hold is
  // called.
  EXPECT_EQ(library.Hold(7, guid), -1);
  EXPECT_EQ(control.callsOf("VKR_Hold"), (std::vector<std::string>{"VKR_Hold\t7\t1001"}));
  control.reset();
  // Both GUIDs are converted first, in the order of the arguments, and the transfer then gets
  // plain numbers: the GUIDs ending in 5 and 9 become 5 and 9.
  EXPECT_EQ(library.Transfer(7, std::string("GUID0000000000000000000000000005"),
                             std::string("GUID0000000000000000000000000009")),
            -1);
  EXPECT_EQ(control.calls(),
            (std::vector<std::string>{"VKR_GUIDToCallID\t7\tGUID0000000000000000000000000005",
                                      "VKR_GUIDToCallID\t7\tGUID0000000000000000000000000009",
                                      "VKR_Transfer\t7\t5\t9"}));

  // The CallGUID stays empty when the operation fails or the conversion fails.
  control.reset();
  // A failing Setup ends the matter: the result is 0, the old text is cleared and no conversion is
  // tried.
  control.setResult("VKR_Setup", 0);
  guid = "stale";
  EXPECT_EQ(library.Setup(7, "x", "", "", "", "", "", 0, guid), 0);
  EXPECT_EQ(guid, "");
  EXPECT_TRUE(control.callsOf("VKR_CallIDToGUID").empty());
  control.reset();
  // Here Setup works and only the conversion fails, yet the whole call answers 0.
  control.setResult("VKR_CallIDToGUID", 0);
  guid = "stale";
  EXPECT_EQ(library.Setup(7, "x", "", "", "", "", "", 0, guid), 0);
  EXPECT_EQ(guid, "");
  uint32_t newCallId = 0;
  // The Setup above had already used call id 1001 although its conversion failed, so the next call
  // gets 1002.
  EXPECT_EQ(library.PickUp(7, "target", newCallId), -1);
  EXPECT_EQ(newCallId, 1002u);
}

TEST_F(VkrLibraryTest, WithoutCallIdToGuidEveryGuidReturningFormFails) {
  Plant("FakeVkrNoCallIdToGuid", "lib.so");
  auto control = Control("lib.so");
  control.reset();
  TVKR_Library library("lib.so", loader);
  EXPECT_EQ(library.BoundCount(), kFullExports - 1);
  control.reset();
  std::string guid = "stale";
  // The GUID forms give up before they reach the library, as the empty call list shows. Otherwise
  // a call would be started that the caller has no GUID for. Consultation does not even convert
  // the GUID passed in.
  EXPECT_EQ(library.Setup(7, "x", "", "", "", "", "", 0, guid), 0);
  EXPECT_EQ(library.PickUp(7, "x", guid), 0);
  EXPECT_EQ(library.Consultation(7, std::string("GUID0000000000000000000000000001"), "x", "", "", "", "", guid), 0);
  EXPECT_EQ(guid, "");
  EXPECT_TRUE(control.calls().empty());
  // The plain forms still work.
  uint32_t callId = 0;
  EXPECT_EQ(library.Setup(7, "x", "", "", "", "", "", 0, callId), -1);
  EXPECT_EQ(callId, 1001u);
}

TEST_F(VkrLibraryTest, RtpGetPropertyPassesSize255AndKeepsAValueOf255Characters) {
  Plant("FakeVkr", "lib.so");
  auto control = Control("lib.so");
  control.reset();
  TVKR_Library library("lib.so", loader);
  // The lengths are an empty value, one that just fits and one that is too long: 300 characters
  // come back as the first 255. An empty value still counts as success (-1).
  for (size_t length : {0u, 255u, 300u}) {
    control.setText("PKR_RTP_GetProperty", std::string(length, 'v'));
    std::string value;
    EXPECT_EQ(library.RTP_GetProperty(7, "pkr_codecs", value), -1);
    EXPECT_EQ(value, std::string(std::min<size_t>(length, 255), 'v'));
  }
  EXPECT_EQ(control.callsOf("PKR_RTP_GetProperty").back(), "PKR_RTP_GetProperty\t7\tpkr_codecs\t255");

  control.reset();
  // A null file name is answered with 0 by the binding itself, without a call to the library.
  EXPECT_EQ(library.RTP_GetFileDuration(7, nullptr), 0);
  EXPECT_TRUE(control.calls().empty());
  EXPECT_EQ(library.RTP_GetFileDuration(7, "a.wav"), 1500);
}

TEST_F(VkrLibraryTest, HandlerGetsEveryPostedRecordAndLibraryLinesReachTheLog) {
  Plant("FakeVkr", "lib.so");
  auto control = Control("lib.so");
  control.reset();
  TVKR_Library library("lib.so", loader);

  // The handler is passed as a plain function pointer, so the lambda cannot capture anything; what
  // it shares with the test has to be static.
  static std::mutex seenLock;
  static std::vector<std::string> seen;
  static std::atomic<int> received{0};
  TVKR_EventHandler handler = [](void* data, uint32_t size, uint32_t user) {
    // The record is read inside the handler and only a text made from it is kept, so the test does
    // not depend on how long the record lives.
    const auto* message = static_cast<const TVKR_EventMessage*>(data);
    std::lock_guard guard(seenLock);
    seen.push_back(std::to_string(size) + " " + std::to_string(user) + " " + ReadShortText(message->Source) + " " +
                   std::to_string(message->Event.EventId));
    // The count goes up while the lock is held and after the text is stored, so once it reads 2
    // both texts are there.
    ++received;
  };
  TVKR_Library::Channel_t channel = 0;
  ASSERT_TRUE(library.AllocateChannel(0, channel));
  EXPECT_EQ(channel, 7u);
  EXPECT_EQ(library.InitializeHandler(channel, app::MakeHandlerInfo(handler), 42), -1);
  // The descriptor is the 64-bit one: its size is 16.
  EXPECT_EQ(control.callsOf("VKR_InitializeHandler").back(), "VKR_InitializeHandler\t7\t268439552\t16\tptr\t42");

  TVKR_EventMessage message;
  InitEventMessage(message, "bridge");
  message.Event.EventId = VKE_ANSWER_CALL;
  ASSERT_EQ(control.post(message), 0);
  // The same record is posted twice on purpose: both must arrive, none merged with the other.
  ASSERT_EQ(control.post(message), 0);
  ASSERT_TRUE(testsupport::waitUntil([] { return received.load() == 2; }));
  {
    std::lock_guard guard(seenLock);
    // Each text is the record's size, the user value 42 given to InitializeHandler, the source and
    // the event number of VKE_ANSWER_CALL.
    EXPECT_EQ(seen, (std::vector<std::string>{"5431 42 bridge 834", "5431 42 bridge 834"}));
  }

  // The default log handler was installed by the load: a library line becomes a LogMessage line.
  static std::vector<std::string> lines;
  // The hook is shared by the whole process, so the previous one is kept and put back before the
  // lines are checked.
  const base::LogHookFn saved = base::LogHook.exchange(
      [](int32_t level, const char* module, const char* text, uint32_t) -> int32_t {
        lines.push_back(std::to_string(level) + "|" + module + "|" + text);
        return -1;
      });
  EXPECT_EQ(control.log(5, "VKR", "a line"), -1);
  // Null module and text reach the hook as empty strings, giving "3||"; the -1 is the hook's own
  // answer passed back through the library.
  EXPECT_EQ(control.log(3, nullptr, nullptr), -1);
  base::LogHook.store(saved);
  EXPECT_EQ(lines, (std::vector<std::string>{"5|VKR|a line", "3||"}));
}

TEST_F(VkrLibraryTest, UnloadFinalizesFreesAndIsHarmlessTwice) {
  Plant("FakeVkr", "lib.so");
  auto control = Control("lib.so");
  control.reset();
  TVKR_Library library("lib.so", loader);
  control.reset();
  // Unload finalizes the library before freeing it. The call list can still be read afterwards
  // because the fixture's own handle keeps the fake in memory.
  EXPECT_EQ(library.Unload(), 0);
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"VKR_Finalize\t0"}));
  EXPECT_EQ(library.Handle(), nullptr);
  EXPECT_EQ(library.BoundCount(), 0);
  // From here on the object answers as if no library had been found: GetVersion gives 0,
  // SIP_Register -1, and the list of calls stays at the single finalize.
  EXPECT_EQ(library.Unload(), 0);
  EXPECT_EQ(library.GetVersion(), 0u);
  EXPECT_EQ(library.SIP_Register(7, "u", "p", "d", "", "", 115), -1);
  EXPECT_EQ(control.calls().size(), 1u);
  // No reload on the same object: Load after Unload binds again only through a new object.
  TVKR_Library again("lib.so", loader);
  EXPECT_EQ(again.BoundCount(), kFullExports);
}

TEST_F(VkrLibraryTest, VariantsChosenFromTheEnvironment) {
  Plant("FakeVkr", "lib.so");
  auto control = Control("lib.so");
  // The variable is set before the reset and the binding, and the same order is kept below when it
  // is emptied.
  env.setEnv("QUILLET_FAKE_VKR", "init-fails,deallocate-blocks");
  control.reset();
  TVKR_Library library("lib.so", loader);
  EXPECT_EQ(library.InitializeHandler(7, app::MakeHandlerInfo(nullptr), 0), 0);
  EXPECT_EQ(library.InitializeEx(7, nullptr, 0), 0);

  std::atomic<bool> done{false};
  // DeAllocateChannel does not return until it is released, so it runs on a thread of its own. The
  // test first waits until the fake reports the block, since checking `done` earlier would prove
  // nothing, and must release it before the join, which would otherwise hang.
  std::thread freeing([&] {
    library.DeAllocateChannel(7);
    done = true;
  });
  EXPECT_TRUE(testsupport::waitUntil([&] { return control.blocked(); }));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(control.releaseBlocked());
  freeing.join();
  EXPECT_TRUE(done.load());

  env.setEnv("QUILLET_FAKE_VKR", "");
  control.reset();
  EXPECT_EQ(library.InitializeHandler(7, app::MakeHandlerInfo(nullptr), 0), -1);
}

TEST(VkrLibraryReal, DeliveredLibrariesBind66And52Names) {
  testsupport::TestEnvironment env;  // the libraries tidy their log folder when they load
  // The build's program folder is this test's own; names resolve there the way the program names them.
  TVKR_Library full("VKR_SIP30_OSIP.dll");
  EXPECT_EQ(full.BoundCount(), kFullExports);
  EXPECT_EQ(full.GetVersion(), 0x30001u);
  TVKR_Library im("VKR_SIP30_OSIP_IM.DLL");
  EXPECT_EQ(im.BoundCount(), kImExports);
  // The instant-messaging build lacks the call and media entries checked here but has messaging;
  // an entry the library does not export is a null pointer.
  EXPECT_EQ(im.Entries().PickUp, nullptr);
  EXPECT_EQ(im.Entries().RTP_GetProperty, nullptr);
  EXPECT_NE(im.Entries().MessageSend, nullptr);
  // Entries no delivered library exports stay unset and answer their defaults.
  EXPECT_EQ(full.Entries().Suspend, nullptr);
  EXPECT_EQ(full.GetChannelType(0), -1);
}

}  // namespace
