// The frame of the library's exports, with the export source built into the test and a channel of the test's
// own: the handle check, the result mappings, exceptions logged or swallowed, the checks of out pointers and
// buffers, the one-channel rule, and a channel released while exports are running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/exports/ExportFrame.h"
#include "callcontrol/VkrExports.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/Process.h"
#include "platform/Waitables.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

// Records the operations the exports reach; Result is what they answer, Throw makes them throw instead.
class FrameChannel : public TVKR_SIP_Channel {
 public:
  ~FrameChannel() override {
    Unpublish();
    if (OnDestroy) OnDestroy();
  }
  FrameChannel() {
    FinalizePauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  void reached(const std::string& what) {
    calls.push_back(what);
    if (Throw) throw std::runtime_error("boom");
    if (During) During();
  }
  uint32_t HOLD(uint32_t, bool Local) override {
    reached(Local ? "HOLD local" : "HOLD");
    return Result;
  }
  uint32_t SETUP(const std::string& Destination, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string& MessageText, int32_t CallType, uint32_t& CallID) override {
    reached("SETUP " + Destination + " " + MessageText + " " + std::to_string(CallType));
    CallID = 77;
    return Result;
  }
  uint32_t PICKUP(const std::string& Target, uint32_t& CallID) override {
    reached("PICKUP " + Target);
    CallID = 78;
    return Result;
  }
  uint32_t CONSULTATION(uint32_t, const std::string& Destination, const std::string&, const std::string&,
                        const std::string&, const std::string&, uint32_t& NewCallID) override {
    reached("CONSULTATION " + Destination);
    NewCallID = 79;
    return Result;
  }
  bool SIP_SET_PROPERTY(const std::string& Name, const std::string& Value) override {
    reached("SIP_SET_PROPERTY " + Name + "=" + Value);
    return Result == 0;
  }
  int32_t SIP_REGISTER(const std::string& Registrar, const std::string& AddressOfRecord, const std::string& Password,
                       const std::string& Domain, const std::string& Kind, int32_t Expires) override {
    reached("SIP_REGISTER " + Registrar + "|" + AddressOfRecord + "|" + Password + "|" + Domain + "|" + Kind + "|" +
            std::to_string(Expires));
    return 12;
  }
  uint32_t SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service, const std::string& Parameter) override {
    reached("ACTIVATE " + Service + " " + Parameter);
    return Result;
  }
  uint32_t GET_SPEAKER_VOLUME(int32_t& Volume) override {
    reached("GET_SPEAKER_VOLUME");
    Volume = 40;
    return Result;
  }
  bool CallIDToGUID(uint32_t CallID, std::string& GUID) override {
    reached("GUID " + std::to_string(CallID));
    GUID = "{GUID-1234}";
    return Result == 0;
  }
  void RTP_GET_PROPERTY(const std::string& Name, std::string& Value) override {
    reached("RTP_GET_PROPERTY " + Name);
    Value = "value";
  }
  int32_t SUBSCRIBE(const std::string& DisplayName, const std::string& Contact, const std::string& Event,
                    const std::string& Accept) override {
    reached("SUBSCRIBE " + DisplayName + "|" + Contact + "|" + Event + "|" + Accept);
    return -1;
  }
  int32_t ADD_CONTACT(const std::string& DisplayName, const std::string& Contact) override {
    reached("ADD_CONTACT " + DisplayName + "|" + Contact);
    return -1;
  }
  uint32_t MESSAGE_SEND(const std::string& To, const std::string& From, int32_t Reserved,
                        const std::string& Text) override {
    reached("MESSAGE_SEND " + To + "|" + From + "|" + std::to_string(Reserved) + "|" + Text);
    return Result;
  }
  int32_t RTP_GET_FILE_DURATION(const std::string& FileName) override {
    reached("RTP_GET_FILE_DURATION");
    (void)FileName;
    return 1234;
  }

  uint32_t Result = 0;
  bool Throw = false;
  std::function<void()> During, OnDestroy;
  std::vector<std::string> calls;
};

class ExportFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    exports::SetChannelFactory([this] {
      auto channel = std::make_shared<FrameChannel>();
      channel_ = channel.get();
      return channel;
    });
    owner_.InvokeSync([&] { ASSERT_EQ(VKR_AllocateChannel(0, &handle_), exports::kTrue); });
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    owner_.InvokeSync([&] { VKR_DeAllocateChannel(0); });
    exports::SetChannelFactory(nullptr);
  }
  // Runs fn on the channel's thread, as the application does.
  template <typename Fn>
  auto run(Fn fn) {
    decltype(fn()) result{};
    owner_.InvokeSync([&] { result = fn(); });
    return result;
  }

  testsupport::OwnerThread owner_;
  TVKR_ChannelHandle handle_ = 0;
  FrameChannel* channel_ = nullptr;
};

TEST_F(ExportFrame, AHandleOfNoChannelGetsTheStartingResultWithoutACall) {
  const std::string wav = testsupport::TestTempPath("present.wav");
  std::ofstream(wav) << "x";
  struct Case {
    const char* name;
    std::function<int64_t(TVKR_ChannelHandle)> call;
    int64_t start;
  };
  const std::vector<Case> cases = {
      {"VKR_Hold", [](TVKR_ChannelHandle h) { return VKR_Hold(h, 1); }, 0},
      {"VKR_SIP_SetProperty", [](TVKR_ChannelHandle h) { return VKR_SIP_SetProperty(h, "A", "1"); }, 0},
      {"VKR_SIP_Register", [](TVKR_ChannelHandle h) { return VKR_SIP_Register(h, "a", "b", "c", "d", "e", 1); }, 0},
      {"VKR_SupplementaryServiceActivate",
       [](TVKR_ChannelHandle h) { return VKR_SupplementaryServiceActivate(h, "cfu", "1"); }, 0},
      {"VKR_GUIDToCallID", [](TVKR_ChannelHandle h) { return VKR_GUIDToCallID(h, "{X}"); }, 0},
      {"PKR_RTP_GetFileDuration", [&](TVKR_ChannelHandle h) { return PKR_RTP_GetFileDuration(h, wav.c_str()); }, -1},
  };
  for (const Case& c : cases) {
    for (TVKR_ChannelHandle h : {TVKR_ChannelHandle(0), handle_ + 1000, TVKR_ChannelHandle(0xFFFFFFFF)}) {
      EXPECT_EQ(run([&] { return c.call(h); }), c.start) << c.name << " handle " << h;
    }
  }
  EXPECT_TRUE(channel_->calls.empty());
  // Outside the frame: VKR_Listen is always true, the capabilities of the library need no channel.
  EXPECT_EQ(VKR_Listen(0, 0), -1);
  uint32_t mask = 0;
  EXPECT_EQ(VKR_GetLibraryCapabilities(0, &mask, 0), -1);
  EXPECT_EQ(mask, 0x1FF36u);
  EXPECT_EQ(run([&] { return VKR_GetLibraryCapabilities(handle_, &mask, 0); }), 0);  // the channel's result
  EXPECT_EQ(mask, 0x17F36u);
  EXPECT_EQ(VKR_GetLibraryCapabilities(0, nullptr, 0), 0);
}

TEST_F(ExportFrame, ResultsAreMappedAndTextsCopiedWithNullAsEmpty) {
  struct Case {
    const char* name;
    uint32_t operationResult;
    std::function<int64_t()> call;
    int64_t expected;
    std::string reached;
  };
  const TVKR_ChannelHandle h = handle_;
  const std::vector<Case> cases = {
      {"ok, 0 is true", 0, [h] { return VKR_Hold(h, 5); }, -1, "HOLD local"},
      {"ok, any other code is false", 0x80004005, [h] { return VKR_Hold(h, 5); }, 0, "HOLD local"},
      {"bool", 0, [h] { return VKR_SIP_SetProperty(h, "Name", nullptr); }, -1, "SIP_SET_PROPERTY Name="},
      {"bool false", 1, [h] { return VKR_SIP_SetProperty(h, nullptr, "v"); }, 0, "SIP_SET_PROPERTY =v"},
      {"code passed back", 0x8000FFFF,
       [h] { return static_cast<int64_t>(VKR_SupplementaryServiceActivate(h, "cfu", nullptr)); }, 0x8000FFFF,
       "ACTIVATE cfu "},
      {"register: the registrar goes first", 0,
       [h] { return VKR_SIP_Register(h, "bob@p.test", "pw", "p.test", nullptr, "PRESENCE", 60); }, 12,
       "SIP_REGISTER p.test|bob@p.test|pw||PRESENCE|60"},
  };
  for (const Case& c : cases) {
    channel_->calls.clear();
    channel_->Result = c.operationResult;
    EXPECT_EQ(run(c.call), c.expected) << c.name;
    EXPECT_EQ(channel_->calls, std::vector<std::string>{c.reached}) << c.name;
  }
}

TEST_F(ExportFrame, ExceptionsAreLoggedWithTheirTagOrSwallowedSilently) {
  testing::LogCapture log;
  channel_->Throw = true;
  const TVKR_ChannelHandle h = handle_;
  struct Case {
    std::function<int64_t()> call;
    std::string tag;   // empty: a silent export
    int64_t expected;  // the result, plus the out CallID where there is one
  };
  const std::vector<Case> cases = {
      {[h] { return VKR_Hold(h, 1); }, "HOLD", 0},
      {[h] { uint32_t id = 5; return VKR_PickUp(h, "201", &id) + int64_t{id}; }, "PICKUP", 0},  // the id was cleared first
      {[h] { return static_cast<int64_t>(VKR_SupplementaryServiceActivate(h, "cfu", "1")); },
       "SUPPLEMENTARY_SERVICE_ACTIVATE", 0},
      {[h] { char b[8] = "#"; return VKR_CallIDToGUID(h, 3, b, sizeof b) + (b[0] == '#' ? 0 : 100); },
       "CALLID_TO_GUID", 0},
      {[h] { uint32_t id = 5; return VKR_Setup(h, "201", "", "", "", "", "", 0, &id) + int64_t{id}; }, "", 5},
      {[h] { int32_t v = 3; return VKR_GetSpeakerVolume(h, &v) + v; }, "", 3},
  };
  for (const Case& c : cases) {
    const size_t before = log.linesWith("EXCEPTION").size();
    EXPECT_EQ(run(c.call), c.expected) << c.tag;
    auto lines = log.linesWith("EXCEPTION");
    if (c.tag.empty()) {
      EXPECT_EQ(lines.size(), before) << "a silent export logs nothing";
    } else {
      ASSERT_GT(lines.size(), before) << c.tag;
      EXPECT_EQ(lines.back(), "0\tVKR_SIP_Channel30\t" + c.tag + "\tEXCEPTION\tboom");
    }
  }
}

TEST_F(ExportFrame, OutPointersAndBuffersAreCheckedAndNeverOverrun) {
  // Call ids: written on success only; the out value of pick-up and consultation is 0 first.
  uint32_t id = 5;
  channel_->Result = 0;
  EXPECT_EQ(run([&] { return VKR_Setup(handle_, "201", "", "", "", "", "", 0, &id); }), -1);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(run([&] { return VKR_Setup(handle_, "201", "", "", "", "", "", 0, nullptr); }), -1);
  EXPECT_EQ(run([&] { return VKR_PickUp(handle_, "201", nullptr); }), -1);
  EXPECT_EQ(run([&] { return VKR_Consultation(handle_, 1, "202", "", "", "", "", nullptr); }), -1);
  channel_->Result = VKR_RESULT_FAILED;
  id = 5;
  EXPECT_EQ(run([&] { return VKR_Setup(handle_, "201", "", "", "", "", "", 0, &id); }), 0);
  EXPECT_EQ(id, 5u);
  id = 5;
  EXPECT_EQ(run([&] { return VKR_PickUp(handle_, "201", &id); }), 0);
  EXPECT_EQ(id, 0u);
  id = 5;
  EXPECT_EQ(run([&] { return VKR_Consultation(handle_, 1, "202", "", "", "", "", &id); }), 0);
  EXPECT_EQ(id, 0u);

  // Volumes: a null pointer is false without a call.
  channel_->calls.clear();
  EXPECT_EQ(run([&] { return VKR_GetSpeakerVolume(handle_, nullptr); }), 0);
  EXPECT_TRUE(channel_->calls.empty());
  channel_->Result = 0;
  int32_t volume = 0;
  EXPECT_EQ(run([&] { return VKR_GetSpeakerVolume(handle_, &volume); }), -1);
  EXPECT_EQ(volume, 40);

  // Text buffers: at most Size - 1 characters and a zero; nothing at all below one character or without a buffer.
  struct Case {
    int32_t size;
    std::string guid, property;  // what the buffer holds up to its zero; "<untouched>" when nothing was written
  };
  for (const Case& c : std::vector<Case>{{0, "<untouched>", "<untouched>"},
                                         {-5, "<untouched>", "<untouched>"},
                                         {1, "", ""},
                                         {5, "{GUI", "valu"},
                                         {64, "{GUID-1234}", "value"}}) {
    auto seen = [](const char* buffer) { return buffer[0] == '#' ? std::string("<untouched>") : std::string(buffer); };
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(run([&] { return VKR_CallIDToGUID(handle_, 3, buffer, c.size); }), -1) << c.size;
    EXPECT_EQ(seen(buffer), c.guid) << c.size;
    if (c.size >= 1) {
      EXPECT_EQ(buffer[c.size], '#') << "nothing beyond Size";
    }
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(run([&] { return PKR_RTP_GetProperty(handle_, "X", buffer, c.size); }), -1) << c.size;
    EXPECT_EQ(seen(buffer), c.property) << c.size;
  }
  EXPECT_EQ(run([&] { return VKR_CallIDToGUID(handle_, 3, nullptr, 10); }), -1);  // the operation's answer
  EXPECT_EQ(run([&] { return PKR_RTP_GetProperty(handle_, "X", nullptr, 10); }), 0);
  // A message's whole text only while its handler runs: outside of that, and for no channel, nothing is written.
  char text[8];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(run([&] { return VKR_GetMessageText(handle_, 1, text, sizeof text); }), -1);
  EXPECT_EQ(run([&] { return VKR_GetMessageText(handle_ + 1, 1, text, sizeof text); }), -1);
  EXPECT_EQ(text[0], '#');

  // File duration: -1 for a null or missing file, without asking the media side.
  channel_->calls.clear();
  EXPECT_EQ(run([&] { return PKR_RTP_GetFileDuration(handle_, nullptr); }), -1);
  EXPECT_EQ(run([&] { return PKR_RTP_GetFileDuration(handle_, "/no/such/file.wav"); }), -1);
  EXPECT_TRUE(channel_->calls.empty());
}

TEST_F(ExportFrame, MessagesSubscriptionsAndMonitorsReachTheirOperations) {
  const TVKR_ChannelHandle h = handle_;
  struct Case {
    const char* what;
    std::function<int64_t()> call;
    int64_t expected;
    std::vector<std::string> reached;
  };
  uint32_t id = 5;
  const std::vector<Case> cases = {
      {"a setup of type 8 with a text is a message, not a call",
       [&] { return VKR_Setup(h, "bob@p.test", "", "alice@p.test", "Alice", "", "hello", 8, &id) + int64_t{id}; }, -1,
       {"MESSAGE_SEND bob@p.test|alice@p.test|0|hello"}},
      {"type 8 without a text is a call", [&] { return VKR_Setup(h, "bob@p.test", "", "", "", "", "", 8, &id); },
       -1, {"SETUP bob@p.test  8"}},
      {"a message", [&] { return VKR_MessageSend(h, "bob@p.test", nullptr, "hi"); }, 0,
       {"MESSAGE_SEND bob@p.test||0|hi"}},
      {"a contact", [&] { return VKR_AddContact(h, "Bob", "bob@p.test", 0, 0); }, -1, {"ADD_CONTACT Bob|bob@p.test"}},
      {"monitor kind with blanks and in lower case", [&] { return VKR_MonitorStart(h, "Bob", "bob", 0, " presence "); },
       -1, {"SUBSCRIBE Bob|bob|presence|application/xpidf+xml"}},
      {"monitor of dialogs", [&] { return VKR_MonitorStart(h, "", "bob", 0, "Dialog"); }, -1,
       {"SUBSCRIBE |bob|dialog|application/dialog-info+xml"}},
      {"any other kind calls nothing", [&] { return VKR_MonitorStart(h, "Bob", "bob", 0, "BUDDY"); }, 0, {}},
      {"no kind calls nothing", [&] { return VKR_MonitorStart(h, "Bob", "bob", 0, nullptr); }, 0, {}},
  };
  channel_->Result = 0;
  for (const Case& c : cases) {
    channel_->calls.clear();
    id = 5;
    EXPECT_EQ(run(c.call), c.expected) << c.what;
    EXPECT_EQ(channel_->calls, c.reached) << c.what;
  }
}

TEST_F(ExportFrame, OneChannelPerLibrary) {
  TVKR_ChannelHandle second = 4242;
  EXPECT_EQ(run([&] { return VKR_AllocateChannel(0, &second); }), 0);
  EXPECT_EQ(second, 4242u);
  EXPECT_EQ(run([&] { return VKR_AllocateChannel(0, nullptr); }), 0);
  // Released whatever handle is given; the old handle then finds nothing, a new channel gets a new handle.
  EXPECT_EQ(run([&] { return VKR_DeAllocateChannel(12345); }), -1);
  EXPECT_EQ(run([&] { return VKR_Hold(handle_, 1); }), 0);
  EXPECT_EQ(run([&] { return VKR_DeAllocateChannel(0); }), -1);
  EXPECT_EQ(run([&] { return VKR_AllocateChannel(0, &second); }), -1);
  EXPECT_NE(second, handle_);
  handle_ = second;
  channel_->Result = 0;
  EXPECT_EQ(run([&] { return VKR_Hold(second, 1); }), -1);
}

TEST_F(ExportFrame, AChannelReleasedDuringAnExportOrItsOwnTearDownIsNotReachedAgain) {
  const TVKR_ChannelHandle h = handle_;
  // The application releases the channel from inside an operation (its synchronous event handling): the running
  // export finishes on a channel that is still whole, later calls find none.
  bool destroyed = false;
  int32_t during = 1;
  channel_->OnDestroy = [&] {
    destroyed = true;
    during = VKR_Hold(h, 1);  // re-entrant call from the tear-down
  };
  bool released = false;
  channel_->During = [&] {
    if (released) return;
    released = true;
    VKR_DeAllocateChannel(h);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(VKR_Hold(h, 2), 0);
  };
  channel_->Result = 0;
  EXPECT_EQ(run([&] { return VKR_Hold(h, 1); }), -1);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(during, 0);
  EXPECT_EQ(run([&] { return VKR_Hold(h, 1); }), 0);
}

// A SIP channel with its hidden window and 250 ms timer running, which notes the thread that destroys it and
// holds its first hold operation until the library has let go of it.
class RaceChannel : public TVKR_SIP_Channel {
 public:
  RaceChannel(std::atomic<uint32_t>& DestroyedOn) : destroyedOn_(DestroyedOn) { FinalizePauseMs = 0; }
  ~RaceChannel() override {
    Unpublish();
    destroyedOn_ = platform::CurrentThreadId();
  }
  uint32_t HOLD(uint32_t, bool) override {
    if (!held_.exchange(true)) {
      inside = true;
      const TVKR_ChannelHandle handle = Handle();
      testsupport::waitUntil([&] { return exports::FindLibraryChannel(handle) == nullptr; }, std::chrono::seconds(20));
    }
    return VKR_RESULT_FAILED;
  }
  std::atomic<bool> inside{false};

 private:
  std::atomic<uint32_t>& destroyedOn_;
  std::atomic<bool> held_{false};
};

// The application frees the channel on its thread while another thread (its handler of recorded data, say) is
// inside exports on it: the channel is still destroyed on the thread that owns its window, that window and its
// timer go with it, and the other thread's calls find no channel from then on.
TEST(ExportRelease, FreeingTheChannelWhileAnotherThreadRunsExportsDestroysItOnItsOwnerThread) {
  testsupport::OwnerThread owner;
  std::atomic<uint32_t> destroyedOn{0};
  RaceChannel* made = nullptr;
  exports::SetChannelFactory([&] {
    auto channel = std::make_shared<RaceChannel>(destroyedOn);
    made = channel.get();
    return channel;
  });
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TVKR_ChannelHandle handle = 0;
    platform::HWND window = nullptr;
    destroyedOn = 0;
    owner.InvokeAndWait([&] {
      ASSERT_EQ(VKR_AllocateChannel(0, &handle), exports::kTrue);
      window = made->WindowHandle();
    });
    ASSERT_TRUE(platform::IsWindow(window));
    RaceChannel* channel = made;
    std::thread other([&] {
      std::string guid(64, '\0');
      // Call state, touch tones, a message and a lookup, again and again until the channel is gone; the first
      // hold lasts until the library has let go of the channel.
      for (;;) {
        const int32_t hold = VKR_Hold(handle, 1);
        VKR_DialTouchTones(handle, 1, "47*#");
        VKR_MessageSend(handle, "sip:bob@127.0.0.1", "sip:alice@127.0.0.1", "hello");
        VKR_CallIDToGUID(handle, 1, guid.data(), static_cast<int32_t>(guid.size()));
        if (hold == 0 && exports::FindLibraryChannel(handle) == nullptr) break;
      }
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return channel->inside.load(); }, std::chrono::seconds(20)));
    owner.InvokeAndWait([&] { EXPECT_EQ(VKR_DeAllocateChannel(handle), exports::kTrue); });
    other.join();
    // Freed by now or handed to the owner thread, which frees it when it runs its loop next.
    EXPECT_TRUE(testsupport::waitUntil([&] { return destroyedOn.load() != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(destroyedOn.load(), owner.threadId());
    owner.InvokeAndWait([&] { EXPECT_FALSE(platform::IsWindow(window)) << "the window and its timer outlived it"; });
  }
  exports::SetChannelFactory(nullptr);
}

// Freed from a thread that does not own it, the channel is handed to its owner thread and destroyed there.
TEST(ExportRelease, AChannelFreedOnAnotherThreadGoesOnItsOwnerThread) {
  testsupport::OwnerThread owner;
  std::atomic<uint32_t> destroyedOn{0};
  exports::SetChannelFactory([&] { return std::make_shared<RaceChannel>(destroyedOn); });
  TVKR_ChannelHandle handle = 0;
  owner.InvokeAndWait([&] { ASSERT_EQ(VKR_AllocateChannel(0, &handle), exports::kTrue); });
  EXPECT_EQ(VKR_DeAllocateChannel(handle), exports::kTrue);
  EXPECT_EQ(VKR_Hold(handle, 1), exports::kFalse) << "the handle finds nothing once freed";
  ASSERT_TRUE(testsupport::waitUntil([&] { return destroyedOn.load() != 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(destroyedOn.load(), owner.threadId());
  exports::SetChannelFactory(nullptr);
}

// What a channel that goes from inside its own handling saw: the thread that destroyed it, and whether it was
// still whole when its handling of the record returned.
struct ReleaseSeen {
  std::atomic<uint32_t> destroyedOn{0};
  std::atomic<bool> inside{false}, handled{false}, wholeAfterHandling{false};
};

// A SIP channel whose handling of a released call lets go of the call once the application's request has reached
// the channel's thread: the call's destructor waits, and that wait runs the request inside the handling.
class ReleasingChannel : public TVKR_SIP_Channel {
 public:
  explicit ReleasingChannel(ReleaseSeen& Seen) : seen_(Seen) {
    FinalizePauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  ~ReleasingChannel() override {
    Unpublish();
    seen_.destroyedOn = platform::CurrentThreadId();
  }
  void MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record) override {
    if (Record.Code != EVENT_CALL_RELEASED || !call) return;
    seen_.inside = true;
    // The application's request is sent to this thread while the record is handled.
    platform::MsgWaitForMultipleObjects(0, nullptr, false, 20000, platform::QS_SENDMESSAGE);
    REMOVE_CALL(call);
    seen_.wholeAfterHandling = seen_.destroyedOn.load() == 0;
    seen_.handled = true;
  }
  TVKR_CallRef call;

 private:
  ReleaseSeen& seen_;
};

// The application frees the channel from a request its thread runs while the channel handles an engine record
// (a call released: the call's destructor waits, and the wait runs messages sent to the thread). The channel goes
// once its handling has returned, on its own thread; nothing hangs. Run in a child process with a deadline: a
// hang ends the child, not the test run.
TEST(ExportReleaseDeathTest, AChannelFreedFromInsideItsOwnEventHandlingGoesWhenTheHandlingReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(60));  // the child's deadline, not a wait for a state
          std::fputs("hung: the channel's release did not come back\n", stderr);
          std::_Exit(9);
        }).detach();
        testsupport::OwnerThread owner;
        ReleaseSeen seen;
        ReleasingChannel* channel = nullptr;
        exports::SetChannelFactory([&] {
          auto made = std::make_shared<ReleasingChannel>(seen);
          channel = made.get();
          return made;
        });
        TVKR_ChannelHandle handle = 0;
        owner.InvokeAndWait([&] {
          if (VKR_AllocateChannel(0, &handle) != exports::kTrue) std::_Exit(2);
          channel->StartSipMessageThread();
          channel->call = std::make_shared<TVKR_SIP_Call>(channel);
          channel->ADD_CALL(channel->call);
        });
        SIP_UA_EVENT record{};
        record.Size = SIP_UA_EVENT_SIZE;
        record.Code = EVENT_CALL_RELEASED;
        channel->QUEUE_SIP_EVENT(&record);
        if (!testsupport::waitUntil([&] { return seen.inside.load(); }, std::chrono::seconds(20))) std::_Exit(3);
        // As the program's synchronous callbacks reach its thread: sent, and run inside the wait.
        std::thread application([&] {
          owner.InvokeSync([&] {
            VKR_Finalize(handle);
            VKR_DeAllocateChannel(handle);
          });
        });
        application.join();
        if (!testsupport::waitUntil([&] { return seen.destroyedOn.load() != 0; }, std::chrono::seconds(20)))
          std::_Exit(4);
        if (seen.destroyedOn.load() != owner.threadId()) std::_Exit(5);
        if (!seen.handled.load() || !seen.wholeAfterHandling.load()) std::_Exit(6);
        exports::SetChannelFactory(nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace callcontrol
