// The plug-in bindings and the file-transfer binding against fakes copied into a temporary program folder, and
// against the real WBQ_Web.so and ZRX.so of the build.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/binding/PluginLibraries.h"
#include "app/binding/ZrxBinding.h"
#include "base/Exceptions.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a program folder of its own, a loader over it and handles to the planted fakes.
// The order of the members matters: the folder is made by env and the loader is built from the
// folder, so both must be declared after what they use.
class PluginBindingTest : public ::testing::Test {
 protected:
  PluginBindingTest() : folder(env.makeDir("program")), loader(folder) {}
  ~PluginBindingTest() override {
    // Closed in the destructor's body, which runs after the libraries local to a test have gone
    // and before the members are destroyed.
    for (void* handle : own) dlclose(handle);
  }

  // Copies a fake from beside the test program into the folder under the name a plug-in would
  // have, and gives the new path. A copy is a file of its own, so the dynamic linker loads it as a
  // separate module, even next to another copy of the same fake.
  std::string Plant(const std::string& fake, const std::string& name) {
    const std::string path = folder + "/" + name;
    fs::copy_file(platform::ProgramFolder() + "/" + fake + ".so", path, fs::copy_options::overwrite_existing);
    return path;
  }
  // The fake's control functions through a handle of the test's own, which keeps it loaded to the end.
  testsupport::FakePluginControl Control(const std::string& path) {
    // Opening the same file again gives the module the binding uses, not a second one, so the
    // control functions see the calls the binding makes.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    own.push_back(handle);
    testsupport::FakePluginControl control(handle);
    if (control.valid()) control.reset();
    return control;
  }

  testsupport::TestEnvironment env;
  std::string folder;
  app::TFolderLibraryLoader loader;
  std::vector<void*> own;
};

TEST_F(PluginBindingTest, InitializeAndFinalizeAreCountedAndTheRecordIsWhatThePluginReads) {
  const std::string path = Plant("FakeWbq", "WBQ_Fake.so");
  auto control = Control(path);
  ASSERT_TRUE(control.valid());
  // Made with new so that the test can delete it and then look at what the destructor sent to the
  // plug-in.
  auto* wbq = new app::TWBQ_Library(path, loader);
  int context = 0;
  wbq->Record.HostBuild = 4711;
  wbq->Record.Context = &context;
  // A stale value on purpose: Initialize has to clear it, and the plug-in must see 0.
  wbq->Record.Loaded = 9;
  // A short string keeps its length in one byte, so 300 characters are cut to 255.
  WriteShortString(wbq->Record.User, std::string(300, 'u'));
  WriteShortString(wbq->Record.Password, "secret");
  WriteShortString(wbq->Record.Server, "dir.example.org");
  // Static because the callback is a plain function pointer and cannot capture; the unary plus
  // below turns the lambda into such a pointer for the cast.
  static std::atomic<int> dataCalls{0};
  wbq->Record.DataCallback = reinterpret_cast<void*>(
      +[](void* Context, void*, const char* Name, const char*) { dataCalls += Context && Name ? 1 : 0; });

  EXPECT_EQ(wbq->Initialize(), PLUGIN_RESULT_OK);
  TPluginHostRecord seen{};
  ASSERT_TRUE(control.record(seen));
  EXPECT_EQ(seen.Size, sizeof(TPluginHostRecord));
  EXPECT_EQ(seen.HostBuild, 4711u);
  EXPECT_EQ(seen.Loaded, 0u);
  // The record as the plug-in found it on entry: the identifier and the handle are still empty,
  // because the plug-in fills them in during the call.
  EXPECT_EQ(ReadShortString(seen.LibraryId), "");
  EXPECT_EQ(seen.Handle, nullptr);
  EXPECT_EQ(seen.Context, &context);
  EXPECT_EQ(ReadShortString(seen.User), std::string(255, 'u'));
  EXPECT_EQ(ReadShortString(seen.Server), "dir.example.org");
  // The handle is read back from the record.
  EXPECT_NE(wbq->Handle(), nullptr);
  EXPECT_EQ(ReadShortString(wbq->Record.LibraryId), "FakeWBQ_");

  // A callback from the plug-in's own thread reaches the host with its context.
  EXPECT_TRUE(control.fire("data", "700", "voipPhone=700"));
  // Read straight after fire, so fire must not return before the callback has run.
  EXPECT_EQ(dataCalls.load(), 1);

  // The calls nest: this one raises the count from 1 to 2 and the Finalize after it lowers it to
  // 1, both answering IN_USE without reaching the plug-in. The library stays usable for
  // AddContact, and the next Finalize brings the count to 0 and is passed on.
  EXPECT_EQ(wbq->Initialize(), PLUGIN_RESULT_IN_USE);
  EXPECT_EQ(wbq->Finalize(), PLUGIN_RESULT_IN_USE);
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"WBQ_Initialize\tptr\tptr"}));
  EXPECT_EQ(wbq->AddContact("700", "voipPhone=700"), PLUGIN_RESULT_OK);
  EXPECT_EQ(wbq->Finalize(), PLUGIN_RESULT_OK);
  // Once the outermost Finalize is done, the password must no longer stand in the record.
  EXPECT_EQ(ReadShortString(wbq->Record.Password), "");
  delete wbq;  // its Finalize is an inner one now: no second call reaches the plug-in
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"WBQ_Initialize\tptr\tptr",
                                                       "WBQ_AddContact\thandle\t700\tvoipPhone=700",
                                                       "WBQ_Finalize\thandle"}));
}

TEST_F(PluginBindingTest, BlockedUsersGrowTheBufferOnceAndNeverReadPastIt) {
  const std::string path = Plant("FakeWbq", "WBQ_Fake.so");
  auto control = Control(path);
  app::TWBQ_Library wbq(path, loader);
  wbq.Initialize();
  // The fake's list is 100 characters long while the first buffer below has room for 10, so one
  // attempt falls short and the binding has to ask again with a larger buffer.
  control.setResult("BlockedLength", 100);
  std::string list;
  EXPECT_TRUE(wbq.ReadBlockedUsers(list, 10));
  EXPECT_EQ(list.size(), 100u);
  // The fake fills the list with a repeated seven-letter word, so 14 characters show two whole
  // repeats.
  EXPECT_EQ(list.substr(0, 14), "blockedblocked");
  // The list still holds the 100 characters from before; a failed read has to empty it and not
  // leave the old content.
  control.setResult("WBQ_GetBlockedUsers", PLUGIN_RESULT_FALSE);
  EXPECT_FALSE(wbq.ReadBlockedUsers(list));
  EXPECT_EQ(list, "");
}

TEST_F(PluginBindingTest, DiscoveryTakesTheFirstByNameIgnoringCase) {
  Plant("FakeWbq", "WBQ_b.so");
  Plant("FakeWbq", "wbq_A.SO");
  // Not to be found, since its extension is not .so; the next file fails because the prefix is not
  // at the start of its name.
  Plant("FakeWbq", "WBQ_c.dll");
  Plant("FakeWbq", "XWBQ_d.so");
  Plant("FakeKzt", "KZT_One.so");
  Plant("FakeKzt", "kzt_two.so");
  EXPECT_EQ(app::FirstPluginFile(folder, "WBQ_"), folder + "/WBQ_b.so");  // "W" sorts before "w"
  // Prefix and extension match in either case, yet the order is by byte value, which puts upper
  // case before lower case.
  EXPECT_EQ(app::FindPluginFiles(folder, "WBQ_"), (std::vector<std::string>{folder + "/WBQ_b.so", folder + "/wbq_A.SO"}));
  EXPECT_EQ(app::FindPluginFiles(folder, "KZT_").size(), 2u);
  EXPECT_EQ(app::FirstPluginFile(folder, "YMT_"), "");
}

TEST_F(PluginBindingTest, ServiceAndCallListCallTheirEntriesWithTheHandle) {
  const std::string xqtPath = Plant("FakeXqt", "XQT_Fake.so");
  const std::string ymtPath = Plant("FakeYmt", "YMT_Fake.so");
  auto xqtControl = Control(xqtPath);
  auto ymtControl = Control(ymtPath);
  {
    app::TXQT_Library xqt(xqtPath, loader);
    app::TYMT_Library ymt(ymtPath, loader);
    ASSERT_EQ(xqt.Initialize(), PLUGIN_RESULT_OK);
    ASSERT_EQ(ymt.Initialize(), PLUGIN_RESULT_OK);
    EXPECT_EQ(xqt.Login("ann", "pw", "svc"), PLUGIN_RESULT_OK);
    EXPECT_EQ(xqt.InterrogateService("CFU", ""), PLUGIN_RESULT_OK);
    EXPECT_EQ(xqt.Refresh(""), PLUGIN_RESULT_OK);
    EXPECT_EQ(ymt.AddCall("GUID1", "k=v"), PLUGIN_RESULT_OK);
    EXPECT_EQ(ymt.ReqCallList(0, 0), PLUGIN_RESULT_OK);
  }
  // The Finalize at the end of each list comes from the destructors at the end of the block. The
  // lists can still be read because the test's own handles keep the modules loaded.
  EXPECT_EQ(xqtControl.calls(),
            (std::vector<std::string>{"XQT_Initialize\tptr\tptr", "XQT_Login\thandle\tann\t***\tsvc",
                                      "XQT_InterrogateService\thandle\tCFU\t", "XQT_Refresh\thandle\t",
                                      "XQT_Finalize\thandle"}));
  EXPECT_EQ(ymtControl.calls(), (std::vector<std::string>{"YMT_Initialize\tptr\tptr", "YMT_AddCall\thandle\tGUID1\tk=v",
                                                          "YMT_ReqCallList\thandle\t0\t0", "YMT_Finalize\thandle"}));
}

TEST_F(PluginBindingTest, MissingFileOrEntriesAnswerFalseWithoutACall) {
  // With no file behind it the object can still be built; its calls answer FALSE.
  app::TWBQ_Library none(folder + "/WBQ_None.so", loader);
  EXPECT_FALSE(none.Loaded());
  EXPECT_EQ(none.Initialize(), PLUGIN_RESULT_FALSE);
  EXPECT_EQ(none.AddContact("a", "b"), PLUGIN_RESULT_FALSE);

  // This fake loads but lacks most entries, so each missing one must be caught by its own wrapper.
  const std::string path = Plant("FakeKztBare", "KZT_Foo.so");
  auto control = Control(path);
  app::TQVO_KZT_Library kzt(path, loader);
  EXPECT_EQ(kzt.GetLibraryVersion(), 1);
  std::string description;
  EXPECT_EQ(kzt.GetLibraryDescription(description), PLUGIN_RESULT_FALSE);
  // The call answers FALSE and still fills in a text made from the file's name: KZT_Foo.so gives
  // kzt_Foo.
  EXPECT_EQ(description, "kzt_Foo");
  EXPECT_EQ(kzt.InitializeTerminal(nullptr), PLUGIN_RESULT_FALSE);
  EXPECT_EQ(kzt.RingOn(1), PLUGIN_RESULT_FALSE);
  EXPECT_EQ(kzt.SetLoggingHandler(nullptr), PLUGIN_RESULT_FALSE);
  // One entry in the list shows that the failed calls above stopped in the binding.
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"KZT_GetLibraryVersion"}));
}

TEST_F(PluginBindingTest, TerminalBindingCountsAndTheVariantsTheDesktopRefuses) {
  const std::string path = Plant("FakeKzt", "KZT_Handset.so");
  auto control = Control(path);
  // Static because the callback type is a plain function pointer. The event number is added, not
  // counted, so a sum of 3 shows that the value arrived as well as the call.
  static std::atomic<int> events{0};
  static void* terminalSeen = nullptr;
  TKZT_EventCallback callback = [](int32_t Event, void* Terminal) {
    terminalSeen = Terminal;
    events += Event;
  };
  {
    app::TQVO_KZT_Library kzt(path, loader);
    std::string description;
    EXPECT_EQ(kzt.GetLibraryDescription(description), PLUGIN_RESULT_OK);
    EXPECT_EQ(description, "Fake handset");
    EXPECT_EQ(kzt.InitializeTerminal(callback), PLUGIN_RESULT_OK);
    EXPECT_NE(kzt.Terminal(), nullptr);
    // A nested call answers with this code here. The count goes to 2 and the following
    // FinalizeTerminal brings it back to 1, so the terminal stays open for the event and the
    // destructor makes the last call.
    EXPECT_EQ(kzt.InitializeTerminal(callback), PLUGIN_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(kzt.FinalizeTerminal(), PLUGIN_RESULT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(control.fire("event", "3"));
    EXPECT_EQ(events.load(), 3);
    EXPECT_EQ(terminalSeen, kzt.Terminal());
  }  // Unload: the outermost FinalizeTerminal reaches the plug-in
  EXPECT_EQ(control.calls().back(), "KZT_FinalizeTerminal");
  EXPECT_EQ(control.calls().front(), "KZT_GetLibraryDescription\t8196");

  // A plug-in of version 0 can still be loaded and asked for its version.
  app::TQVO_KZT_Library v0(Plant("FakeKztV0", "KZT_V0.so"), loader);
  EXPECT_EQ(v0.GetLibraryVersion(), 0);
  app::TQVO_KZT_Library refuses(Plant("FakeKztRefuses", "KZT_Refuses.so"), loader);
  EXPECT_EQ(refuses.InitializeTerminal(callback), PLUGIN_RESULT_FALSE);
}

TEST_F(PluginBindingTest, RealDirectoryPluginTakesTheRecord) {
  // Without a loader argument the binding uses its default one on the real plug-in beside the test
  // program.
  app::TWBQ_Library wbq(platform::ProgramFolder() + "/WBQ_Web.so");
  ASSERT_TRUE(wbq.Loaded());
  // The record has to be filled before Initialize, which is when the plug-in is handed it.
  WriteShortString(wbq.Record.User, "carol");
  WriteShortString(wbq.Record.Password, "pw");
  WriteShortString(wbq.Record.Server, "127.0.0.1:1");  // a closed port: nothing is sent anywhere
  EXPECT_EQ(wbq.Initialize(), PLUGIN_RESULT_OK);
  EXPECT_EQ(wbq.Record.Loaded, 1u);
  EXPECT_EQ(ReadShortString(wbq.Record.LibraryId), "QuilletWEB");
  EXPECT_NE(wbq.Handle(), nullptr);
  EXPECT_EQ(wbq.Finalize(), PLUGIN_RESULT_OK);
}

class ZrxBindingTest : public PluginBindingTest {
 protected:
  // The ZRX binding belongs to the process and not to the fixture, so a module left bound would
  // reach the next test. TearDown runs before the fixture's destructor closes the test's own
  // handles.
  void TearDown() override {
    while (app::ZRX_Module()) app::ZRX_FreeFunctions();
  }
};

TEST_F(ZrxBindingTest, WrappersRaiseTheirTextsWhenUnboundAndCallNothing) {
  // Freed first so that the entries are unset whatever ran before; this also shows that freeing
  // with nothing loaded is allowed.
  app::ZRX_FreeFunctions();
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { app::ZRX_UploadInitiateFunction("s", "f", nullptr, nullptr); }, "ZRX_UploadInitiateFunction: uninitialized"},
      {[] { app::ZRX_DownloadInititateFunction("s", "f", "id", nullptr, nullptr); },
       "ZRX_DownloadInititateFunction: uninitialized"},
      {[] { app::ZRX_ResumeTransferFunction(nullptr); }, "ZRX_ResumeTransferFunction: uninitialized"},
      {[] { app::ZRX_EndTransferFunction(nullptr); }, "ZRX_EndTransferFunction: uninitialized"},
      {[] { app::ZRX_FinalizeFunction(nullptr); }, "ZRX_FinalizeFunction: uninitialized"},
  };
  // Caught by hand because the text has to be compared as well as the type; it names the function
  // exactly as the code spells it.
  for (const auto& [call, text] : cases) {
    try {
      call();
      ADD_FAILURE() << "no exception: " << text;
    } catch (const base::Exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // A program folder without ZRX.so leaves every entry unset.
  app::ZRX_LoadFunctions(loader);
  EXPECT_EQ(app::ZRX_Module(), nullptr);
  EXPECT_THROW(app::ZRX_ResumeTransferFunction(nullptr), base::Exception);
}

TEST_F(ZrxBindingTest, FakeTransferPlaysItsScriptAndLoadTwiceFreeOnceStaysMapped) {
  const std::string path = Plant("FakeZrx", "ZRX.so");
  auto control = Control(path);
  app::ZRX_LoadFunctions(loader);
  ASSERT_NE(app::ZRX_Module(), nullptr);
  app::ZRX_LoadFunctions(loader);
  app::ZRX_FreeFunctions();
  // One free after two loads already unsets the module and the entries, so the wrappers raise
  // again although a load has not been balanced.
  EXPECT_EQ(app::ZRX_Module(), nullptr);
  // One reference is left: the module is still mapped.
  void* mapped = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(mapped, nullptr);
  // RTLD_NOLOAD loads nothing, but a handle it returns counts as a reference and has to be closed
  // like the others.
  if (mapped) own.push_back(mapped);
  EXPECT_THROW(app::ZRX_ResumeTransferFunction(nullptr), base::Exception);

  app::ZRX_LoadFunctions(loader);
  // Each line of the script is a code in hexadecimal, a semicolon and a text. 1003 is 4099 in
  // decimal and 1002 is 4098, so the callback collects "4099:42" and, with an empty text, "4098:".
  control.setScript("1003;42\n1002;\n");
  // The callback runs on the script's thread and cannot capture, hence a static list with a static
  // lock.
  static std::mutex codesLock;
  static std::vector<std::string> codes;
  TZRX_TransferCallback callback = [](void*, uint16_t Code, const char* Text, void*) {
    std::lock_guard guard(codesLock);
    codes.push_back(std::to_string(Code) + ":" + Text);
  };
  TZRX_TransferHandle transfer = app::ZRX_UploadInitiateFunction("files.example.org", "/tmp/a.txt", callback, nullptr);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(app::ZRX_ResumeTransferFunction(transfer), 0);
  EXPECT_EQ(app::ZRX_EndTransferFunction(transfer), 0);
  EXPECT_EQ(app::ZRX_FinalizeFunction(transfer), 0);  // joins the script's thread
  std::lock_guard guard(codesLock);
  // Compared after Finalize has joined the thread, so no further code can arrive and the list is
  // complete.
  EXPECT_EQ(codes, (std::vector<std::string>{"4099:42", "4098:"}));
}

// Uses the default loader and the real ZRX.so. It stands outside the fixture, so no TearDown
// follows and the test frees the binding itself.
TEST(ZrxRealLibrary, BindsAllSixNames) {
  testsupport::TestEnvironment env;
  app::ZRX_LoadFunctions();
  ASSERT_NE(app::ZRX_Module(), nullptr);
  const app::TZRX_Entries& e = app::ZRX_BoundEntries();
  EXPECT_TRUE(e.UploadInitiate && e.DownloadInititate && e.ResumeTransfer && e.EndTransfer && e.Finalize && e.GetGUID);
  app::ZRX_FreeFunctions();
}

}  // namespace
