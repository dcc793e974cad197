// The engine binding against the fake engine library: which file it loads, what each method hands to its export
// and makes of the result, the defaults of missing exports, and what reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/binding/VkrdSipRecords.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeEngineControl;

// A folder holding copies of the fake engine under the names a test gives.
class LibraryFolder {
 public:
  // The running number gives each object a folder of its own (libs-0, libs-1 and so on), so copies
  // with the same name in different tests do not overwrite each other.
  LibraryFolder() : root_(fs::path(testsupport::ProcessTempFolder()) / ("libs-" + std::to_string(counter_++))) {
    fs::create_directories(root_);
  }
  // The error_code form reports a failed removal without throwing filesystem_error, which must not
  // leave a destructor. The result is ignored, so a folder that cannot be removed does not fail a
  // test.
  ~LibraryFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Copies FakeEngine.so (or the sparse one) to <folder>/<name>; returns the path.
  std::string add(const std::string& name, bool sparse = false) {
    fs::path source = fs::path(testing::ProgramFolder()) / (sparse ? "FakeEngineSparse.so" : "FakeEngine.so");
    fs::copy_file(source, root_ / name, fs::copy_options::overwrite_existing);
    return (root_ / name).string();
  }
  // Only puts the path together and does not look for the file, which lets the tests name files
  // that are not there.
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path root_;
};

// Asked for VKRD_SIP.DLL, the binding looks for the .so of that name and takes VKRD_SIPd.so if it
// lies beside it. A debug variant of another name does not count, and a given path that leads
// nowhere fails instead of leading to the default engine.
TEST(VkrdSipLibraryLoading, ChoosesTheFileByTheDebugVariantRuleAndNeverFallsBack) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // copies in the folder
    std::string given;               // relative to the folder; "" = the default names
    bool loads;
    const char* loaded;  // the file name loaded
  };
  const std::vector<Case> cases = {
      {"debug variant preferred", {"VKRD_SIP.so", "VKRD_SIPd.so"}, "VKRD_SIP.DLL", true, "VKRD_SIPd.so"},
      {"the file itself", {"VKRD_SIP.so"}, "VKRD_SIP.DLL", true, "VKRD_SIP.so"},
      {"names match without regard to case", {"VKRD_KarspSIP.so"}, "vkrd_karspsip.dll", true, "VKRD_KarspSIP.so"},
      {"debug variant of the IM copy", {"VKRD_SIP_IM.so", "VKRD_SIP_IMd.so"}, "VKRD_SIP_IM.DLL", true,
       "VKRD_SIP_IMd.so"},
      {"only a debug variant of another name", {"VKRD_KarspSIPd.so"}, "VKRD_SIP.DLL", false, ""},
      {"missing file, no fallback to the program folder's engine", {}, "VKRD_KarspSIP.DLL", false, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of the last one from influencing the choice. It
    // is declared before the library, so the files are removed only after the library object is
    // gone.
    LibraryFolder folder;
    for (const char* file : c.files) folder.add(file);
    TVKRD_SIP_Library library;
    EXPECT_EQ(library.INIT_INSTANCE(folder.path(c.given)), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(fs::path(library.LoadedFile()).filename(), c.loaded) << c.name;
      EXPECT_NE(library.Module(), nullptr);
      EXPECT_TRUE(FakeEngineControl(library.Module()).valid()) << c.name;
    } else {
      // A failed load must leave no module and no bound entry behind, since the methods fall back
      // to their defaults when an entry is null.
      EXPECT_EQ(library.Module(), nullptr) << c.name;
      EXPECT_EQ(library.Entries().Initialize, nullptr) << c.name;
    }
  }
}

TEST(VkrdSipLibraryLoading, LoadsOnceAndUnloadsOnDone) {
  LibraryFolder folder;
  std::string file = folder.add("VKRD_SIP.so");
  TVKRD_SIP_Library library;
  // A failed start gives 0 and leaves the object usable: the same instance loads the real copy
  // next.
  EXPECT_EQ(library.UA_INITIALIZE(3, folder.path("nothing.so")), 0);
  EXPECT_EQ(library.Module(), nullptr);

  ASSERT_TRUE(library.INIT_INSTANCE(file));
  EXPECT_FALSE(library.INIT_INSTANCE(file)) << "a second load is refused";
  // Every export bound except the one the engine never has.
  EXPECT_EQ(library.MissingEntries(), std::vector<std::string>{"_SIP_STUN_GetNATType"});

  // The control object is tied to the loaded module. After DONE_INSTANCE it must not be used any
  // more, which is why a second one is made once the library has been loaded again.
  FakeEngineControl fake(library.Module());
  fake.reset();
  EXPECT_TRUE(library.DONE_INSTANCE());
  EXPECT_EQ(library.Module(), nullptr);
  EXPECT_EQ(library.Entries().Finalize, nullptr);
  // With the library unloaded, a method gives its default of -1 instead of calling through a stale
  // pointer.
  EXPECT_EQ(library.UA_REGISTER_REMOVE(1), -1);
  // UA_INITIALIZE loads it again itself.
  EXPECT_EQ(library.UA_INITIALIZE(3, file), 1);
  FakeEngineControl again(library.Module());
  // The fake records a call as the export's name and its arguments, separated by tabs. One single
  // entry shows that the new load initialised the engine once, with the tag 3.
  EXPECT_EQ(again.callsOf("_SIP_UA_Initialize"), std::vector<std::string>{"_SIP_UA_Initialize\t3"});
}

class VkrdSipLibraryCalls : public ::testing::Test {
 protected:
  // The order matters: the module exists only after UA_INITIALIZE, and the control object needs
  // the module. The reset then drops the recorded initialise call, so each test starts with an
  // empty record.
  void SetUp() override {
    ASSERT_EQ(library.UA_INITIALIZE(42, folder.add("VKRD_KarspSIP.so")), 1);
    fake = std::make_unique<FakeEngineControl>(library.Module());
    ASSERT_TRUE(fake->valid());
    fake->reset();
    library.SubscribeAnswerPauseMs = 0;
  }
  // Gives an empty text when nothing was recorded, so a missing call shows up as a failed
  // comparison and not as an access to an empty vector.
  std::string last() {
    auto calls = fake->calls();
    return calls.empty() ? std::string() : calls.back();
  }

  // Members are destroyed in reverse order: first the control object, then the library it refers
  // to, and last the folder with the loaded file.
  LibraryFolder folder;
  TVKRD_SIP_Library library;
  std::unique_ptr<FakeEngineControl> fake;
};

TEST_F(VkrdSipLibraryCalls, EachMethodPassesItsArgumentsWithEmptyTextsAsAbsent) {
  struct Case {
    const char* name;
    // Kept as a function so that the call runs inside the loop, after the reset, and not while the
    // table is being built. Methods returning bool are widened to 1 or 0, and the void one is
    // wrapped to return 0.
    std::function<int64_t()> call;
    int64_t result;
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {"listen", [&] { return library.UA_LISTEN("", 5070, nullptr); }, 1, "_SIP_UA_Listen\t(null)\t5070\t(null)"},
      {"user agent", [&] { library.UA_SET_USER_AGENT("Quillet"); return 0; }, 0, "_SIP_UA_SetUserAgent\tQuillet"},
      {"register", [&] { return library.UA_REGISTER_INITIATE("Ann", "sip:ann@h", "", "pw", "h", "", 600); }, 1,
       "_SIP_UA_RegisterInitiate\tAnn\tsip:ann@h\t(null)\tpw\th\t(null)\t600"},
      {"register update", [&] { return library.UA_REGISTER_UPDATE(1, 0); }, 0, "_SIP_UA_RegisterUpdate\t1\t0"},
      {"register remove", [&] { return library.UA_REGISTER_REMOVE(1); }, 0, "_SIP_UA_RegisterRemove\t1"},
      {"re-invite", [&] { return library.UA_RE_INVITE(5, "v=0"); }, 0, "_SIP_UA_ReInvite\t5\tv=0"},
      {"acknowledge", [&] { return library.UA_ACKNOWLEDGE(5); }, 1, "_SIP_UA_CallAcknowledge\t5"},
      {"terminate", [&] { return library.UA_TERMINATE(4, 5); }, 1, "_SIP_UA_CallTerminate\t4\t5"},
      {"answer", [&] { return library.UA_CALL_ANSWER(9, 200, "application/sdp", "v=0"); }, 0,
       "_SIP_UA_CallAnswer\t9\t200\tapplication/sdp\tv=0"},
      {"refuse", [&] { return library.UA_CALL_REFUSE(9, 488, "305 h \"Incompatible media format\""); }, 0,
       "_SIP_UA_CallRefuse\t9\t488\t305 h \"Incompatible media format\""},
      {"deflect", [&] { return library.UA_CALL_DEFLECT(9, "<sip:b@h>"); }, 0, "_SIP_UA_CallDeflect\t9\t<sip:b@h>"},
      {"transfer", [&] { return library.UA_CALL_TRANSFER(5, "<sip:c@h>", ""); }, 0,
       "_SIP_UA_CallTransfer\t5\t<sip:c@h>\t(null)"},
      {"subscribe", [&] { return library.UA_SUBSCRIBE_INITIATE("a", "b", "", "presence", "application/pidf+xml", 60); },
       1, "_SIP_UA_SubscribeInitiate\ta\tb\t(null)\tpresence\tapplication/pidf+xml\t60"},
      {"unsubscribe", [&] { return library.UA_SUBSCRIBE_REMOVE(0, 8); }, 0, "_SIP_UA_SubscribeRemove\t0\t8"},
      {"refresh", [&] { return library.UA_SUBSCRIBE_REFRESH(8); }, 0, "_SIP_UA_SubscribeRefresh\t8"},
      {"subscribe answer", [&] { return library.UA_SUBSCRIBE_ANSWER(3, 202); }, 0, "_SIP_UA_SubscribeAnswer\t3\t202"},
      {"notify", [&] { return library.UA_SUBSCRIBE_NOTIFY(8, 2, 0, "presence", "", "doc"); }, 0,
       "_SIP_UA_SubscribeNotify\t8\t2\t0\tpresence\t(null)\tdoc"},
      {"message", [&] { return library.UA_MESSAGE_REQUEST("a", "b", "", "text/plain", "hi"); }, 1,
       "_SIP_UA_MessageSend\ta\tb\t(null)\ttext/plain\thi"},
      {"message answer", [&] { return library.UA_MESSAGE_ANSWER(3, 200); }, 0, "_SIP_UA_MessageAcknowledge\t3\t200"},
      {"info", [&] { return library.UA_INFO_REQUEST(5, "application/dtmf-relay", "Signal=1"); }, 0,
       "_SIP_UA_InfoSend\t5\tapplication/dtmf-relay\tSignal=1"},
      // A path holds no escapes on this system: it reaches the engine as it stands.
      {"logging file", [&] { return library.UA_SET_PROPERTY("logging_filename ", "/var/log/a\\b.txt"); }, 1,
       "_SIP_UA_SetProperty\tlogging_filename \t/var/log/a\\b.txt"},
  };
  for (const auto& c : cases) {
    fake->reset();
    EXPECT_EQ(c.call(), c.result) << c.name;
    // The whole record is compared, so an additional engine call fails the case just as a wrong
    // argument does. An empty text must appear as "(null)", which is how the fake writes an absent
    // one.
    EXPECT_EQ(fake->calls(), std::vector<std::string>{c.recorded}) << c.name;
  }
}

TEST_F(VkrdSipLibraryCalls, ResultsAndConditionsOfTheCallingMethods) {
  // Acknowledge and terminate succeed only on 0.
  fake->setResult("_SIP_UA_CallAcknowledge", -6);
  EXPECT_FALSE(library.UA_ACKNOWLEDGE(5));
  // A positive result counts as a failure too: 1 gives false here, just as -6 did above.
  fake->setResult("_SIP_UA_CallTerminate", 1);
  EXPECT_FALSE(library.UA_TERMINATE(4, 5));

  // Invite: To is required; the call id comes back; To and From are cut to 1024 characters.
  int32_t callId = 77;
  // The call id starts at 77 to show that a refused invite overwrites it with 0 and does not leave
  // the old value standing.
  EXPECT_FALSE(library.UA_INVITE("", "<sip:a@h>", "", "", "", "", callId));
  EXPECT_EQ(callId, 0);
  EXPECT_TRUE(fake->callsOf("_SIP_UA_Invite").empty());
  std::string longTo(1500, 't'), longFrom(1100, 'f');
  EXPECT_TRUE(library.UA_INVITE(longTo, longFrom, "s", "", "application/sdp", "v=0", callId));
  EXPECT_EQ(callId, 1);
  // Both texts are longer than the limit, 1500 and 1100 characters, and each must arrive with
  // exactly 1024, cut independently of the other.
  EXPECT_EQ(last(), "_SIP_UA_Invite\t" + std::string(1024, 't') + "\t" + std::string(1024, 'f') +
                        "\ts\t(null)\tapplication/sdp\tv=0");
  fake->setResult("_SIP_UA_Invite", -2);
  EXPECT_FALSE(library.UA_INVITE("<sip:b@h>", "", "", "", "", "", callId));
  // On failure the engine's negative result is still handed out as the call id, so callers must go
  // by the return value and not by whether the id has changed.
  EXPECT_EQ(callId, -2);

  // Registration needs the address and the registrar; subscription its four texts. Nothing is called without.
  fake->reset();
  // One required text is missing in each call: the address in the first, the registrar in the
  // second.
  EXPECT_EQ(library.UA_REGISTER_INITIATE("Ann", "", "u", "p", "h", "", 60), -1);
  EXPECT_EQ(library.UA_REGISTER_INITIATE("Ann", "sip:a@h", "u", "p", "", "", 60), -1);
  // Clears one of the four texts in each round; in round 2, for example, "presence" is empty while
  // the others are filled. The proxy-like third argument stays empty throughout and is not what
  // causes the refusal.
  for (int missing = 0; missing < 4; ++missing) {
    std::string texts[4] = {"a", "b", "presence", "application/pidf+xml"};
    texts[missing].clear();
    EXPECT_EQ(library.UA_SUBSCRIBE_INITIATE(texts[0], texts[1], "", texts[2], texts[3], 60), -1) << missing;
  }
  EXPECT_TRUE(fake->calls().empty());

  // Other results pass through as they are.
  fake->setResult("_SIP_UA_CallAnswer", -3);
  EXPECT_EQ(library.UA_CALL_ANSWER(1, 486, "", ""), -3);
  fake->setResult("_SIP_UA_Listen", 0);
  EXPECT_EQ(library.UA_LISTEN("TCP:127.0.0.1", 5060, nullptr), 0);
}

TEST_F(VkrdSipLibraryCalls, MessageBodyFillsThePropertyList) {
  // The list starts with an entry of its own, so the test can tell replacing from adding: OLD must
  // be gone afterwards.
  base::TZNB_PropertyList properties("OLD\x05value");
  // Byte 5 separates a name from its value and byte 6 one pair from the next. The literal is split
  // after \x05 because a hex escape takes in all the hex digits that follow, so "\x05127" would be
  // read as one oversized character.
  fake->setMessageBody("CONNECTION_INFORMATION\x05" "127.0.0.1\x06MEDIA_DESCRIPTION\x05" "4000:0,8,");
  ASSERT_TRUE(library.UA_GET_MESSAGE_BODY(7, &properties));
  EXPECT_EQ(last(), "_SIP_UA_GetMessageBody\t7\t1024");
  EXPECT_EQ(properties.GetValue("CONNECTION_INFORMATION"), "127.0.0.1");
  EXPECT_EQ(properties.GetValue("MEDIA_DESCRIPTION"), "4000:0,8,");
  EXPECT_EQ(properties.IndexOfName("OLD"), -1);

  // At most 1024 characters are taken.
  fake->setMessageBody(("X\x05" + std::string(2000, 'y')).c_str());
  ASSERT_TRUE(library.UA_GET_MESSAGE_BODY(7, &properties));
  const std::string cut = properties.GetValue("X");
  // Of 1024 characters, the name X and its separator take two, which leaves 1022 for the value, or
  // 1021 if one place goes to a closing zero. Both are accepted.
  EXPECT_GE(cut.size(), 1021u);
  EXPECT_LE(cut.size(), 1022u);

  // No body: false, the list stays; no list: nothing is called.
  fake->setMessageBody(nullptr);
  EXPECT_FALSE(library.UA_GET_MESSAGE_BODY(7, &properties));
  // A failed read must not clear the list: the value from the previous body is still there.
  EXPECT_EQ(properties.GetValue("X"), cut);
  fake->reset();
  EXPECT_FALSE(library.UA_GET_MESSAGE_BODY(7, nullptr));
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(VkrdSipLibraryCalls, LogLinesCarryTheArgumentsButNeverThePassword) {
  testing::LogCapture log;
  EXPECT_EQ(library.UA_REGISTER_INITIATE("Ann", "sip:ann@h", "ann", "s3cret!", "h", "realm", 600), 1);
  EXPECT_EQ(library.UA_RE_INVITE(5, "v=0"), 0);
  // The entire log is searched, not just the line of this method, so the password must not show up
  // through some other line either.
  EXPECT_EQ(log.all().find("s3cret!"), std::string::npos) << log.all();
  auto lines = log.linesWith("\tUA_REGISTER_INITIATE\t");
  ASSERT_EQ(lines.size(), 1u) << log.all();
  // The password's place is kept with three asterisks, so the arguments after it stay in their
  // usual columns.
  EXPECT_NE(lines[0].find("\tAnn\tsip:ann@h\tann\t***\th\trealm\t600"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("5\tSIP\tTVKRD_SIP_Library: ", 0), 0u) << lines[0];
  // The name in the log has a hyphen, UA_RE-INVITE, unlike the method's own name; a search of the
  // log has to use this form.
  EXPECT_EQ(log.linesWith("\tUA_RE-INVITE\t5\tv=0").size(), 1u) << log.all();
  // The engine still gets the password.
  EXPECT_EQ(fake->callsOf("_SIP_UA_RegisterInitiate").at(0).find("\ts3cret!\t") != std::string::npos, true);

  // With a lower level nothing is traced.
  int32_t saved = VKRD_SIP_Library_LogLevel;
  // The level is a global that other tests share, so it is put back before the check. The traces
  // are written at level 5, so 4 is just low enough to silence them.
  VKRD_SIP_Library_LogLevel = 4;
  testing::LogCapture quiet;
  library.UA_REGISTER_REMOVE(1);
  VKRD_SIP_Library_LogLevel = saved;
  EXPECT_TRUE(quiet.lines().empty()) << quiet.all();
}

TEST(VkrdSipRecords, StartValuesAndLogModules) {
  testing::LogCapture log;
  TVKRD_SIP_Watcher watcher("<sip:bob@h>;tag=1", "presence", 4, 5, 1);
  TVKRD_SIP_Subscription subscription("sip:ann@h", "dialog", "application/dialog-info+xml", 1);
  // Both ids start at -1 and not at 0, so an id that has not been set yet can be told from a real
  // 0.
  EXPECT_EQ(subscription.TransactionId, -1);
  EXPECT_EQ(subscription.DialogId, -1);
  // The DialogId logged here is the fourth constructor argument, 5, which the last check expects
  // after ADD_WATCHER.
  watcher.LOG(5, "", {"ADD_WATCHER", watcher.DialogId});
  subscription.LOG(1, "", {"WARNING"});
  EXPECT_EQ(log.linesWith("5\tWATCHER\tTVKRD_SIP_Watcher: ").size(), 1u) << log.all();
  EXPECT_EQ(log.linesWith("1\tSUBSCRIPTION\tTVKRD_SIP_Subscription: ").size(), 1u) << log.all();
  EXPECT_EQ(log.linesWith("\tADD_WATCHER\t5").size(), 1u) << log.all();
}

// Records the events the fake hands to the listen callback.
struct Received {
  // Static, since the callback is a plain function; the events therefore outlast a test, and a
  // test has to clear them before it listens.
  static inline std::mutex lock;
  static inline std::vector<SIP_UA_EVENT> events;
  static void callback(const SIP_UA_EVENT* event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(*event);
  }
  // Takes the lock itself, so it must not be called by a thread that already holds it: std::mutex
  // is not recursive.
  static size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return events.size();
  }
};

TEST_F(VkrdSipLibraryCalls, InjectedEventsReachTheListenCallbackInOrder) {
  {
    // The inner block releases the lock before anything is injected; held any longer, it would
    // block the callback.
    std::lock_guard<std::mutex> guard(Received::lock);
    Received::events.clear();
  }
  auto invite = testsupport::MakeSipUaEvent(EVENT_CALL_INVITE);
  // Without a listen callback the fake refuses the event with -1, while a later accepted one gives
  // 0.
  EXPECT_EQ(fake->inject(invite), -1) << "nobody listens yet";
  ASSERT_EQ(library.UA_LISTEN("127.0.0.1", 5062, &Received::callback), 1);
  invite.Tid = 3;
  testsupport::SetShortText(invite.From, "<sip:bob@127.0.0.1>");
  std::strcpy(invite.Body, "v=0\r\n");
  auto cancelled = testsupport::MakeSipUaEvent(EVENT_CALL_CANCELLED);
  cancelled.UserTag = 9;
  ASSERT_EQ(fake->inject(invite), 0);
  ASSERT_EQ(fake->inject(cancelled), 0);
  // Delivery may finish after inject has returned, so the test waits for both events. The lock is
  // taken only afterwards, because count() needs it.
  ASSERT_TRUE(testsupport::waitUntil([] { return Received::count() == 2; }));
  std::lock_guard<std::mutex> guard(Received::lock);
  EXPECT_EQ(Received::events[0].Code, EVENT_CALL_INVITE);
  EXPECT_EQ(Received::events[0].UserTag, 42) << "the tag given to UA_INITIALIZE";
  EXPECT_EQ(Received::events[0].Size, SIP_UA_EVENT_SIZE);
  EXPECT_STREQ(reinterpret_cast<const char*>(Received::events[0].From + 1), "<sip:bob@127.0.0.1>");
  EXPECT_STREQ(Received::events[0].Body, "v=0\r\n");
  EXPECT_EQ(Received::events[1].Code, EVENT_CALL_CANCELLED);
  // A tag set by the test is kept, while the first event, whose tag was left alone, arrives with
  // the 42 from SetUp.
  EXPECT_EQ(Received::events[1].UserTag, 9);
}

TEST(VkrdSipLibraryDefaults, MissingExportsGiveEachMethodsDefault) {
  LibraryFolder folder;
  TVKRD_SIP_Library library;
  library.SubscribeAnswerPauseMs = 0;
  // The sparse copy lacks many exports, yet loading and initialising succeed; each gap shows only
  // when its method is called.
  ASSERT_EQ(library.UA_INITIALIZE(5, folder.add("VKRD_SIP.so", true)), 1) << "binding succeeds with gaps";
  FakeEngineControl fake(library.Module());
  ASSERT_TRUE(fake.valid());
  EXPECT_EQ(library.MissingEntries().size(), 24u);
  EXPECT_EQ(library.MissingEntries().front(), "_SIP_UA_SetUserAgent");
  EXPECT_EQ(library.UA_LISTEN("", 5060, nullptr), 1);
  // Drops the records of the initialise and listen calls, so that the check for an empty record at
  // the end covers just the methods without an export.
  fake.reset();

  base::TZNB_PropertyList properties;
  int32_t callId = 5;
  // This text and the call id of 5 are start values the failing methods must overwrite, with an
  // empty text and 0.
  std::string body = "left over";
  struct Case {
    const char* name;
    int64_t result;
    int64_t expected;
  };
  // Unlike the table of functions further up, this one makes its calls while it is being built.
  // Braced lists are evaluated from left to right, so the entry for callId reads it after
  // UA_INVITE has set it, and the body's size is taken after UA_GET_EVENT_BODY. Those pairs must
  // keep their order.
  const std::vector<Case> cases = {
      {"set property", library.UA_SET_PROPERTY("A", "1"), -1},
      {"register", library.UA_REGISTER_INITIATE("", "sip:a@h", "", "", "h", "", 60), -1},
      {"register update", library.UA_REGISTER_UPDATE(1, 60), -1},
      {"register remove", library.UA_REGISTER_REMOVE(1), -1},
      {"invite", library.UA_INVITE("<sip:b@h>", "", "", "", "", "", callId), false},
      {"invite call id", callId, 0},
      {"re-invite", library.UA_RE_INVITE(1, "v=0"), -1},
      {"acknowledge", library.UA_ACKNOWLEDGE(1), false},
      {"terminate", library.UA_TERMINATE(1, 1), false},
      {"answer", library.UA_CALL_ANSWER(1, 200, "", ""), -1},
      {"refuse", library.UA_CALL_REFUSE(1, 488, ""), -1},
      {"deflect", library.UA_CALL_DEFLECT(1, "x"), -1},
      {"transfer", library.UA_CALL_TRANSFER(1, "x", ""), -1},
      {"subscribe", library.UA_SUBSCRIBE_INITIATE("a", "b", "", "presence", "x", 60), -1},
      {"unsubscribe", library.UA_SUBSCRIBE_REMOVE(0, 1), -1},
      {"refresh", library.UA_SUBSCRIBE_REFRESH(1), -1},
      {"subscribe answer", library.UA_SUBSCRIBE_ANSWER(1, 200), -1},
      {"notify", library.UA_SUBSCRIBE_NOTIFY(1, 2, 0, "presence", "", ""), -1},
      {"message", library.UA_MESSAGE_REQUEST("a", "b", "", "text/plain", "hi"), -1},
      {"message answer", library.UA_MESSAGE_ANSWER(1, 200), -1},
      {"info", library.UA_INFO_REQUEST(1, "", ""), -1},
      {"message body", library.UA_GET_MESSAGE_BODY(1, &properties), false},
      {"event body", library.UA_GET_EVENT_BODY(1, 3000, body), false},
      {"event body got", static_cast<int64_t>(body.size()), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  library.UA_SET_USER_AGENT("x");  // a void method without its export does nothing
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(library.DONE_INSTANCE());
}

}  // namespace
}  // namespace callcontrol
