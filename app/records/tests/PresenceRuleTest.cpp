// Presence rules of a contact against the fake directory plug-in and the fake instant-messaging library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/binding/LibraryLoader.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/ContactRecord.h"
#include "app/records/ContactServices.h"
#include "base/Exceptions.h"
#include "base/core/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace {

namespace fs = std::filesystem;

// Global because the log hook is a plain function pointer and cannot carry the fixture; SetUp
// empties it for each test.
std::vector<std::string> gRuleLogLines;

// Stores a line as "level|module|text", the form the tests compare with.
int32_t CaptureRuleLog(int32_t level, const char* module, const char* text, uint32_t) {
  gRuleLogLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

// Runs the contact code against copies of two fake libraries in a temporary program folder. The
// wrappers im and directory are what the contact calls; vkr() and wbq() read through separate
// handles what the fakes recorded. Both ways must reach the same loaded copy, or the recorded
// calls would not be seen.
class PresenceRuleTest : public ::testing::Test {
 protected:
  PresenceRuleTest() : folder(env.makeDir("program")), loader(folder) {
    Plant("FakeVkr", "im.so");
    Plant("FakeWbq", "WBQ_Fake.so");
    // A failed load leaves a null handle here; SetUp checks for it, since a constructor cannot use
    // the ASSERT macros.
    vkrHandle = dlopen((folder + "/im.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    wbqHandle = dlopen((folder + "/WBQ_Fake.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    im = std::make_unique<app::TVKR_Library>("im.so", loader);
    directory = std::make_unique<app::TWBQ_Library>(folder + "/WBQ_Fake.so", loader);
  }
  void SetUp() override {
    ASSERT_TRUE(vkr().valid());
    ASSERT_TRUE(wbq().valid());
    ASSERT_EQ(directory->Initialize(), PLUGIN_RESULT_OK);
    ASSERT_TRUE(im->AllocateChannel(0, channel));
    // The contact code finds the libraries through this global record, so it must be filled before
    // a rule is set.
    app::ContactServices() = {directory.get(), im.get(), channel};
    // The two server names differ so that a test can tell which domain an alias was sent with.
    app::gImServer = "im.example.org";
    app::gSipServer = "sip.example.org";
    // Reset after the set-up, so that Initialize and AllocateChannel are not among the recorded
    // calls.
    vkr().reset();
    wbq().reset();
    gRuleLogLines.clear();
    // The exchange returns the hook in place before, which TearDown puts back.
    savedHook = base::LogHook.exchange(&CaptureRuleLog);
  }
  void TearDown() override {
    base::LogHook.store(savedHook);
    // The record outlives the fixture; left filled, it would point to freed libraries in the next
    // test.
    app::ContactServices() = {};
    app::gImServer.clear();
    app::gSipServer.clear();
    directory->Finalize();
  }
  ~PresenceRuleTest() override {
    // The wrappers are freed while the libraries are still held open by the handles, which are
    // closed last.
    im.reset();
    directory.reset();
    if (vkrHandle) dlclose(vkrHandle);
    if (wbqHandle) dlclose(wbqHandle);
  }
  void Plant(const std::string& fake, const std::string& name) {
    fs::copy_file(platform::ProgramFolder() + "/" + fake + ".so", folder + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
  testsupport::FakeVkrControl vkr() { return testsupport::FakeVkrControl(vkrHandle); }
  testsupport::FakePluginControl wbq() { return testsupport::FakePluginControl(wbqHandle); }
  // The recorded calls that store a contact or the own profile, in order; rfind from position 0
  // tests for a prefix, so other directory calls are left out.
  std::vector<std::string> SavedContacts() {
    std::vector<std::string> saved;
    for (const std::string& call : wbq().calls())
      if (call.rfind("WBQ_AddContact", 0) == 0 || call.rfind("WBQ_UpdateMyProfile", 0) == 0) saved.push_back(call);
    return saved;
  }

  // The order of these members matters: folder is made by env, and loader is built from folder.
  testsupport::TestEnvironment env;
  std::string folder;
  app::TFolderLibraryLoader loader;
  void* vkrHandle = nullptr;
  void* wbqHandle = nullptr;
  std::unique_ptr<app::TVKR_Library> im;
  std::unique_ptr<app::TWBQ_Library> directory;
  TVKR_ChannelHandle channel{};
  base::LogHookFn savedHook = nullptr;
};

// Runs SetPresenceRule on a table of lists and checks the three results together: both lists
// afterwards, what was saved and what the library was told.
TEST_F(PresenceRuleTest, ListsSavedStateSent) {
  struct Case {
    std::string allow, deny;  // lists before
    std::string watcher;
    bool allowIt;
    std::string previous;
    std::string allowAfter, denyAfter;
    std::vector<std::string> watcherCalls;
  };
  const std::string sent = "VKR_SetWatcherState\t7\t";
  const Case cases[] = {
      {"", "", "ann", true, "", "ann", "", {sent + "ann@im.example.org\tpresence\t0\t2"}},
      {"", "", "ann@sip.example.org", false, "", "", "ann@sip.example.org",
       {sent + "ann@im.example.org\tpresence\t0\t3"}},
      // a denied watcher that is allowed moves to the allow list
      {"bob", "ANN;carl", "ann", true, "", "bob;ann", "carl", {sent + "ann@im.example.org\tpresence\t0\t2"}},
      // the previous alias leaves both lists
      {"old;bob", "old", "new", true, "OLD", "bob;new", "", {sent + "new@im.example.org\tpresence\t0\t2"}},
      // only the previous alias: lists change, no watcher to tell
      {"old", "", "", true, "old", "", "", {}},
      // nothing changes: nothing saved, nothing sent
      {"ann", "", "ann", true, "", "ann", "", {}},
      {"", "", "", false, "", "", "", {}},
  };
  for (const Case& c : cases) {
    // Both fakes are cleared and a new contact is made for each case, so nothing carries over from
    // the one before.
    vkr().reset();
    wbq().reset();
    app::TQVO_Contact contact;
    contact.SetContactID("c1");
    contact.Properties.SetValue("AllowPresence", c.allow);
    contact.Properties.SetValue("DenyPresence", c.deny);
    // Taken after both lists are set, so a later difference comes from SetPresenceRule alone.
    const std::string before = contact.Properties.Text();
    contact.SetPresenceRule(c.watcher, c.allowIt, c.previous);
    const std::string what = c.watcher + "/" + c.previous;
    EXPECT_EQ(contact.Properties.Values("AllowPresence"), c.allowAfter) << what;
    EXPECT_EQ(contact.Properties.Values("DenyPresence"), c.denyAfter) << what;
    EXPECT_EQ(vkr().callsOf("VKR_SetWatcherState"), c.watcherCalls) << what;
    const bool changed = contact.Properties.Text() != before;
    // One save is expected however many lists changed, and it must carry the text after the
    // change: saving between the two list updates would fail here.
    EXPECT_EQ(SavedContacts(), changed ? std::vector<std::string>{"WBQ_AddContact\thandle\tc1\t" +
                                                                   contact.Properties.Text()}
                                       : std::vector<std::string>{})
        << what;
  }
}

TEST_F(PresenceRuleTest, OwnProfileIsSavedAsTheProfile) {
  app::TQVO_Contact me;
  me.IsMyProfile = true;
  me.Properties.SetText("DisplayName=Me");
  me.SetPresenceRule("ann", false, "");
  // The profile call carries no contact ID. AllowPresence does not appear, because a list that
  // stays empty is not written.
  EXPECT_EQ(SavedContacts(),
            std::vector<std::string>{"WBQ_UpdateMyProfile\thandle\tDisplayName=Me\r\nDenyPresence=ann\r\n"});
  bool logged = false;
  // The "out" line is logged after the directory call returns, so it shows that the call was
  // completed.
  for (const auto& line : gRuleLogLines) logged = logged || line == "7|QVO|WBQ_UpdateMyProfile\tout";
  EXPECT_TRUE(logged);
}

// Save raises when called directly, while SetPresenceRule catches the same exception, logs it and
// goes on to tell the library.
TEST_F(PresenceRuleTest, WithoutTheDirectoryTheStateIsStillSent) {
  app::ContactServices().Directory = nullptr;
  app::TQVO_Contact contact;
  EXPECT_THROW(contact.Save(), base::Exception);
  contact.SetPresenceRule("ann", true, "");
  EXPECT_EQ(contact.Properties.Values("AllowPresence"), "ann");
  EXPECT_EQ(vkr().callsOf("VKR_SetWatcherState"),
            std::vector<std::string>{"VKR_SetWatcherState\t7\tann@im.example.org\tpresence\t0\t2"});
  bool logged = false;
  for (const auto& line : gRuleLogLines)
    logged = logged || line.find("WBQ Library not initialized") != std::string::npos;
  EXPECT_TRUE(logged);

  // Without an instant-messaging library the lists still change.
  app::ContactServices().ImLibrary = nullptr;
  // Cleared so that the check below does not see the call sent for "ann". The directory is still
  // null here, so neither library is reached and only the properties change.
  vkr().reset();
  contact.SetPresenceRule("bob", false, "");
  EXPECT_EQ(contact.Properties.Values("DenyPresence"), "bob");
  EXPECT_TRUE(vkr().callsOf("VKR_SetWatcherState").empty());
}

}  // namespace
