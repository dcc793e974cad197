// The menu and settings commands: their plain parts on their own (language captions, greeting lists, ringtone
// names, recordings that may be replayed, logging levels), then through the main window of the default skin
// (offscreen) with the desktop form of the fixture and the fake call-list plug-in.
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DesktopFormFixture.h"
#include "app/binding/LibraryLoader.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/MenuCommands.h"
#include "app/records/Recordings.h"
#include "base/Fields.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "base/translate/Language.h"
#include "platform/registry/RegIniFile.h"
#include "platform/registry/Registry.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Menus.h"

namespace {

namespace fs = std::filesystem;
using desktoptest::DesktopFormTest;
using desktoptest::Logged;

// Binary mode keeps the \r\n pairs and zero bytes as given. The temporary stream is closed at the
// end of the statement, so the file is complete on disk when the function returns.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// UTF-16LE of an ASCII or Latin text given as UTF-8, with the byte-order mark when Mark.
std::string Utf16(const std::string& utf8, bool Mark) {
  std::string out = Mark ? std::string("\xFF\xFE", 2) : std::string();
  // The loop runs over UTF-16 code units, not bytes: "š" is two bytes in UTF-8 but one unit,
  // 0x0161, and is written low byte first as 0x61 0x01.
  for (QChar c : QString::fromStdString(utf8)) {
    out += static_cast<char>(c.unicode() & 0xFF);
    out += static_cast<char>(c.unicode() >> 8);
  }
  return out;
}

TEST(MenuValues, LanguageMenuFromAFolderOfLanguageFiles) {
  testsupport::TestEnvironment env;
  const std::string folder = env.makeDir("lng") + "/";
  WriteBytes(folder + "Quillet.eng.lng", "_Language=English  --note\r\nkey=value\r\n");
  WriteBytes(folder + "Quillet.slv.lng", Utf16("_Language=Slovenščina\r\nkey=v\r\n", true));
  // The extra "x" gives the file an odd number of bytes. The caption must still come out as "Odd
  // one", so an incomplete last unit may not spoil the decoding.
  WriteBytes(folder + "Quillet.odd.lng", Utf16("_Language=Odd one\r\n", true) + "x");  // a last half character
  // Three things at once: no byte-order mark, the key in capitals, and a first line that ends in a
  // lone \r. The expected caption stops before "next=1".
  WriteBytes(folder + "Quillet.wid.lng", Utf16("_LANGUAGE=Without mark\rnext=1", false));
  // The length is passed because the literal contains zero bytes; without it the string would end
  // at the first of them. With no readable caption, the entry falls back to its code, "bin".
  WriteBytes(folder + "Quillet.bin.lng", std::string("\x00\x01\x02\xFF\x00\x00\x7F\x00\x80\x00", 10));
  WriteBytes(folder + "Quillet.nol.lng", "key=value\r\n_Language=Late\r\n");  // not the first line
  // A caption of blanks counts as none, so this entry also shows its code.
  WriteBytes(folder + "Quillet.emp.lng", "_Language=   \r\n");
  // 150 characters go in and 100 are expected back: long captions are cut, not refused.
  WriteBytes(folder + "Quillet.lon.lng", "_Language=" + std::string(150, 'n') + "\r\n");
  fs::create_symlink(folder + "missing", folder + "Quillet.dng.lng");  // cannot be read
  ASSERT_EQ(mkfifo((folder + "Quillet.fif.lng").c_str(), 0600), 0);  // would block a reader
  // Neither this file, which has no code between the dots, nor the next one, whose base name is
  // different, may appear in the result.
  WriteBytes(folder + "Quillet.lng", "_Language=No code\r\n");
  WriteBytes(folder + "Other.deu.lng", "_Language=Deutsch\r\n");

  const std::vector<app::TLanguageEntry> entries = app::LanguageMenuEntries(folder, "Quillet", 1250);
  std::vector<std::string> got;
  // Code and caption are joined so that one comparison covers the order too: entries come sorted
  // by code, although the files were created in another order.
  for (const auto& e : entries) got.push_back(e.Code + "=" + e.Caption);
  EXPECT_EQ(got, (std::vector<std::string>{"bin=bin", "dng=dng", "emp=emp", "eng=English", "fif=fif",
                                           "lon=" + std::string(100, 'n'), "nol=nol", "odd=Odd one",
                                           "slv=Slovenščina", "wid=Without mark"}));
}

TEST(MenuValues, GreetingListsKeepTheNewestFirstWithoutDuplicatesOrTrailingTab) {
  // A list is one string with TABs between paths. Row three traced: "a" is taken out of b, a, c
  // and put in front, giving a, b, c. Row six shows that empty fields and duplicates already
  // stored are dropped as well.
  const struct {
    const char* list;
    const char* path;
    const char* result;
  } cases[] = {
      {"", "/m/a.wav", "/m/a.wav"},
      {"/m/a.wav", "/m/b.wav", "/m/b.wav\t/m/a.wav"},
      {"/m/b.wav\t/m/a.wav\t/m/c.wav", "/m/a.wav", "/m/a.wav\t/m/b.wav\t/m/c.wav"},  // a known path to the front
      {"/m/a.wav\t/m/b.wav", "/m/a.wav", "/m/a.wav\t/m/b.wav"},
      {"/m/a.wav\t", "/m/b.wav", "/m/b.wav\t/m/a.wav"},  // a stored trailing TAB goes
      {"/m/a.wav\t\t/m/a.wav", "/m/b.wav", "/m/b.wav\t/m/a.wav"},
      {"/m/A.wav", "/m/a.wav", "/m/a.wav\t/m/A.wav"},  // paths differ by case on this system
  };
  for (const auto& c : cases) EXPECT_EQ(app::MruPut(c.list, c.path), c.result) << c.list << " + " << c.path;
  // Folder and extension go, while the blank inside the name stays.
  EXPECT_EQ(app::GreetingCaption("/m/My greeting.wav"), "My greeting");
}

TEST(MenuValues, RingtoneNamesAndReplayedRecordingsStayInTheirFolders) {
  // The empty name and ":KZT:" are no files but are valid choices, so they must pass. Whatever
  // could lead out of the ringtone folder is refused: a slash, a backslash or "..".
  const struct {
    const char* name;
    bool ok;
  } names[] = {{"Nice_Ring.wav", true}, {"", true},         {":KZT:", true},       {"../secret.wav", false},
               {"sub/x.wav", false},    {"..", false},      {"a\\b.wav", false},   {"/etc/passwd", false}};
  for (const auto& n : names) EXPECT_EQ(app::IsRingtoneName(n.name), n.ok) << n.name;
  // For display the extension is dropped and the underscore becomes a blank; commands keep the
  // real file name.
  EXPECT_EQ(app::RingtoneCaption("Nice_Ring.wav"), "Nice Ring");

  testsupport::TestEnvironment env;
  const std::string recordings = env.makeDir("rec") + "/";
  const std::string inside = env.writeFile("rec/call.wav", "RIFF");
  const std::string outside = env.writeFile("elsewhere/call.wav", "RIFF");
  env.writeFile("rec/run.sh", "#!/bin/sh");
  // The link itself lies in the allowed folder and its target does not. It must be refused below,
  // so what counts is the resolved path and not the spelling.
  fs::create_symlink(outside, recordings + "link.wav");
  const std::vector<std::string> folders = {recordings};
  // The result is the resolved path rather than the argument, hence the comparison with
  // fs::canonical. It also keeps the test right where the temporary folder is itself reached
  // through a link.
  EXPECT_EQ(app::ReplayableRecording(inside, folders), fs::canonical(inside).string());
  // ".." alone is no reason to refuse: this path leaves the folder and comes back, so it resolves
  // to the same file. The next one ends up elsewhere and gives an empty string.
  EXPECT_EQ(app::ReplayableRecording(recordings + "../rec/call.wav", folders), fs::canonical(inside).string());
  EXPECT_EQ(app::ReplayableRecording(recordings + "../elsewhere/call.wav", folders), "");
  EXPECT_EQ(app::ReplayableRecording(outside, folders), "");
  EXPECT_EQ(app::ReplayableRecording(recordings + "link.wav", folders), "");
  // This file exists and lies in the right folder, so it is its kind that rules it out. A missing
  // file and the folder itself are refused after it.
  EXPECT_EQ(app::ReplayableRecording(recordings + "run.sh", folders), "");
  EXPECT_EQ(app::ReplayableRecording(recordings + "gone.wav", folders), "");
  EXPECT_EQ(app::ReplayableRecording(recordings, folders), "");
}

// Levels are read back through a second object; "written" names what the call wrote.
TEST(MenuValues, VerboseLoggingWritesOnlyChangedLevelsAlsoToAReadOnlyMachineStore) {
  testsupport::TestEnvironment env;
  const std::string key = "Software\\QuilletMenuTest";
  {
    // The inner block ends the life of this writer before the next object opens the same key. VKR
    // already has the verbose level 9 and must therefore not be reported as written; QVO at 1 and
    // DeleteDaysOld at 8 must be.
    platform::RegIniFile machine(platform::RegRoot::LocalMachine, key);
    machine.WriteInteger("Logging", "VKR", 9);
    machine.WriteInteger("Logging", "DeleteDaysOld", 8);
    machine.WriteInteger("Logging", "QVO", 1);
  }
  platform::RegIniFile machine(platform::RegRoot::LocalMachine, key);
  std::vector<std::string> all(std::begin(app::kVerboseLoggingModules), std::end(app::kVerboseLoggingModules));
  std::vector<std::string> expected;
  // The expected names follow the order of kVerboseLoggingModules, since the vectors are compared
  // element by element. DeleteDaysOld comes after the modules.
  for (const std::string& m : all)
    if (m != "VKR") expected.push_back(m);
  expected.push_back("DeleteDaysOld");
  EXPECT_EQ(app::WriteVerboseLoggingLevels(machine, true), expected);
  EXPECT_TRUE(app::WriteVerboseLoggingLevels(machine, true).empty());  // nothing differs any more
  EXPECT_EQ(machine.ReadInteger("Logging", "DeleteDaysOld", 0), 3);
  machine.WriteInteger("Logging", "DeleteDaysOld", 5);
  // The calls above left every module at the verbose level, so switching off changes all of them,
  // VKR included. DeleteDaysOld is not in the list because it is left alone.
  EXPECT_EQ(app::WriteVerboseLoggingLevels(machine, false), all);  // 5 days stays
  EXPECT_EQ(machine.ReadInteger("Logging", "DeleteDaysOld", 0), 5);

  // A machine store nobody may write: the levels still change for this user.
  const std::string file = platform::RegistryFilePath(platform::RegRoot::LocalMachine);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  platform::RegIniFile readOnly(platform::RegRoot::LocalMachine, key);
  // All modules differ again after the switch-off, so all are reported. DeleteDaysOld is not: 5 is
  // kept even when switching on, whereas 8 was lowered to 3 above.
  EXPECT_EQ(app::WriteVerboseLoggingLevels(readOnly, true), all);
  // Reading must find the level just written for the user, although the machine file could not
  // take it. The empty result of the next call rests on this too: without it the same levels would
  // be written again and again.
  EXPECT_EQ(readOnly.ReadInteger("Logging", "SIP", 0), 9);
  EXPECT_TRUE(app::WriteVerboseLoggingLevels(readOnly, true).empty());
  // Gives the owner write access back once the read-only part is done.
  chmod(file.c_str(), 0600);
}

// ---- through the main window ----

class MenuCommandsTest : public DesktopFormTest {
 protected:
  // The base SetUp has to run first: the lines after it use the form and the main window that it
  // leaves behind. The hooks then replace what would open a dialog, start a player or make a
  // sound, and record the request instead.
  void SetUp() override {
    DesktopFormTest::SetUp();
    base::ResetFolderCache();  // the recordings folder of this test's environment
    main = app::MainWindow;
    // The lambda captures this, so answer is read when the question is asked. A test can therefore
    // change it between two commands.
    main->AskYesNo = [this](const std::string& caption, const std::string& text) {
      questions.push_back(caption + "|" + text);
      return answer;
    };
    // Returning true tells the caller that the file was opened, so the command goes on as after a
    // success.
    main->OpenRecording = [this](const std::string& file) {
      opened.push_back(file);
      return true;
    };
    form->Calls().PlaySoundFile = [this](const std::string& file, bool) { played.push_back(file); };
  }
  // A loaded library is finalized before the base TearDown runs; the check covers tests that have
  // none. The folder cache is emptied afterwards so that the next test does not get a recordings
  // folder of this environment.
  void TearDown() override {
    if (form->Login().YmtLibrary) form->Login().YmtLibrary->Finalize();
    DesktopFormTest::TearDown();
    base::ResetFolderCache();
  }
  // Sends a command the way a control of the skin does. For "Popup" the control name says which
  // menu is about to open; other commands carry everything in their text, so tests pass an empty
  // name. Response and handled flag are dropped: tests judge by the effects.
  void Run(const std::string& control, const std::string& command) {
    std::string response;
    bool handled = false;
    main->HandleCommand(nullptr, control, command, response, handled);
  }
  template <class T>
  T& Skin(const std::string& name) {
    // dynamic_cast gives null both for a component that is missing and for one of another type, so
    // either ends in the exception, which fails the test with the name in its message instead of
    // crashing on a null pointer.
    auto* found = dynamic_cast<T*>(main->SkinEngine()->FindComponentR(name));
    if (found == nullptr) throw std::runtime_error("skin lacks " + name);
    return *found;
  }
  ui::TMenuItem& Item(const std::string& name) { return Skin<ui::TMenuItem>(name); }
  // The page is looked up by name, so tests do not depend on the order of the tabs. An unknown
  // name leaves the active page as it is.
  void ShowPage(const std::string& name) {
    auto& pages = Skin<ui::TQelFancyPageControl>("QVO_MainPageControl");
    for (size_t i = 0; i < pages.Pages().size(); ++i)
      if (pages.Pages()[i]->Name() == name) pages.SetActivePageIndex(static_cast<int>(i));
  }
  ui::TQelFancyListBox& Calls() { return Skin<ui::TQelFancyListBox>("ListBoxCalls"); }
  // Puts an item's state behind its caption so that a whole menu compares as one list: "*" means
  // ticked, "~" means disabled. "Work*" is a ticked, enabled item; a separator appears as "-".
  static std::vector<std::string> Captions(const ui::TMenuItem& menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu.Count(); ++i)
      out.push_back(menu.Items(i)->Caption + (menu.Items(i)->Checked ? "*" : "") + (menu.Items(i)->Enabled ? "" : "~"));
    return out;
  }
  // Field 4 of a line is the key that the tests hand to CallListLine as its fifth argument, such
  // as "k1". The keys come in the order of the list, so they show sorting and deletion alike.
  std::vector<std::string> CallKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < Calls().Items().Count(); ++i)
      keys.push_back(base::GetField('\x01', Calls().Items().Strings(i), 4));
    return keys;
  }
  // Ticks of the call list's sort items, in menu order.
  std::string SortTicks() {
    // Other items of the menu are skipped, so the string has one character per sort item: "x--"
    // means that the first is ticked, "-x-" the second.
    std::string ticks;
    auto& menu = Skin<ui::TPopupMenu>("PopupMenuCallList");
    for (int i = 0; i < menu.Items().Count(); ++i)
      if (menu.Items().Items(i)->Hint.starts_with("QVO_SORT_CALLLIST_BY:"))
        ticks += menu.Items().Items(i)->Checked ? "x" : "-";
    return ticks;
  }
  // Writes the menu's picture to $QUILLET_SCREENSHOT_DIR/<name>.png when that is set; checks it was drawn.
  static void Shoot(QMenu* menu, const std::string& name) {
    // ASSERT_NE returns from this helper only. The calling test carries on after the failure, but
    // the null menu is not touched here.
    ASSERT_NE(menu, nullptr);
    menu->adjustSize();
    const QPixmap shot = menu->grab();
    EXPECT_GT(shot.width(), 50);
    if (const char* dir = std::getenv("QUILLET_SCREENSHOT_DIR"))
      EXPECT_TRUE(shot.save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
    // Closed here so that the shown menu does not stay open for the rest of the test.
    menu->close();
  }

  // Not owned: it points to the application's main window and is set in SetUp.
  app::TQVO_Form_Main* main = nullptr;
  bool answer = true;
  std::vector<std::string> questions, opened, played;
};

TEST_F(MenuCommandsTest, MainMenuTicksServicesConnectionLanguagesGreetingsAndRingtones) {
  // Tick and availability come from different places: the tick from the setting, the enabled state
  // from the account's service values. CLIR is switched on here but gets no service value, so it
  // must appear ticked and disabled.
  form->Presence().DndEnabled->SetValue(true);
  form->Presence().ClirEnabled->SetValue(true);
  form->Presence().CallWaitingEnabled->SetValue(false);
  form->Calls().DefaultRingtone->SetValue("");
  form->Login().ServiceValues.SetValue("MSK_DND", "Y");
  form->Login().ServiceValues.SetValue("MSK_CFU", "Y");
  form->Login().ServiceValues.SetValue("MSK_CallConference", "Y");
  // The forwarding item takes its tick from the target number together with the service. CFB gets
  // neither and must be both unticked and disabled.
  form->Presence().CfuTarget = "0815";
  form->Login().LowBandwidth->SetValue("1");
  form->Calls().AutoAnswerOn = true;
  main->LanguageFolder = env.makeDir("lng") + "/";
  main->LanguageBaseName = "Quillet";
  WriteBytes(main->LanguageFolder + "Quillet.eng.lng", "_Language=English  --note\r\n");
  WriteBytes(main->LanguageFolder + "Quillet.deu.lng", Utf16("_Language=Deutsch\r\n", true));
  form->Calls().ToneFolder = env.makeDir("tones");
  env.writeFile("tones/RingTones/Nice_Ring.wav", "RIFF");
  env.writeFile("tones/RingTones/Bell.wav", "RIFF");
  // Not a sound file, so it must not turn up among the ringtones.
  env.writeFile("tones/RingTones/notes.txt", "x");
  const std::string greeting = env.writeFile("media/Hello there.wav", "RIFF");
  // The second path does not exist. The auto-answer menu lists it all the same as "Old", while the
  // answering machine's menu must leave it out.
  form->Calls().AutoAnswerMessageMru->SetValue(greeting + "\t/gone/Old.wav");
  form->Calls().AutoAnswerMessage->SetValue(greeting);
  form->Calls().AnsweringMessageMru->SetValue("/gone/Old.wav");

  Run("MainMenu", "Popup");
  EXPECT_TRUE(Item("M_Call_DND").Checked);
  EXPECT_TRUE(Item("M_Call_DND").Enabled);
  EXPECT_TRUE(Item("M_Call_CLIR").Checked);
  EXPECT_FALSE(Item("M_Call_CLIR").Enabled);  // no such service for the account
  EXPECT_FALSE(Item("M_Call_CW").Checked);
  EXPECT_TRUE(Item("M_Call_CFU").Checked && Item("M_Call_CFU").Enabled);
  EXPECT_FALSE(Item("M_Call_CFB").Checked || Item("M_Call_CFB").Enabled);
  EXPECT_TRUE(Item("M_Call_ConferenceCall").Enabled);
  EXPECT_TRUE(Item("M_Connection_Dialup").Checked);
  EXPECT_FALSE(Item("M_Connection_Broadband").Checked);
  EXPECT_TRUE(Item("M_Call_AutoAnswer").Checked);
  EXPECT_FALSE(Item("M_AnsweringMachine").Enabled);
  // "Deutsch" comes first because entries are ordered by code, deu before eng. The hint of an item
  // is the command that choosing it sends.
  EXPECT_EQ(Captions(Item("M_ChangeLanguage")), (std::vector<std::string>{"Deutsch", "English*"}));
  EXPECT_EQ(Item("M_ChangeLanguage").Items(0)->Hint, "CHANGE_LANGUAGE:deu");
  // The skin's three items stay; the built-in greeting is not the one chosen.
  EXPECT_EQ(Captions(Item("M_Call_AutoAnswerMessage")),
            (std::vector<std::string>{"Choose file...", "-", "Built-in greeting", "Hello there*", "Old"}));
  // The answering machine lists only files that exist; none is current, so the built-in one is added, ticked.
  const auto answering = Captions(Item("M_AnsweringMachineMessage"));
  // A fatal check, since the next line reads index 2 and would run past the end of a shorter list.
  ASSERT_EQ(answering.size(), 3u);
  EXPECT_EQ(answering[2], "Answering_machine*");
  // The setting must agree with the tick: after the menu has opened, it holds the built-in
  // greeting.
  EXPECT_EQ(form->Calls().AnsweringMessage->Value(), form->Calls().DefaultAnsweringMessage);
  EXPECT_EQ(Captions(Item("M_Ringtones")),
            (std::vector<std::string>{"Ringtone for incoming calls~", "-", "Default*", "Bell", "Nice Ring"}));
  // Index 4 follows the title, the separator, "Default" and "Bell". A ringtone is a submenu with
  // two entries, one to select it and one to play it.
  ui::TMenuItem* nice = Item("M_Ringtones").Items(4);
  ASSERT_EQ(nice->Count(), 2);
  EXPECT_EQ(nice->Items(0)->Caption + " " + nice->Items(0)->Hint, "Select QVO_RINGTONE:Nice_Ring.wav");
  EXPECT_EQ(nice->Items(1)->Caption + " " + nice->Items(1)->Hint, "Play QVO_RINGTONE_PLAY:Nice_Ring.wav");

  // Chosen, it is ticked on the next opening; the menus are rebuilt, not added to.
  Run("", nice->Items(0)->Hint);
  EXPECT_EQ(form->Calls().DefaultRingtone->Value(), "Nice_Ring.wav");
  // This rebuilds the ringtone items, so the pointer in nice, taken from the earlier build, must
  // not be used from here on.
  Run("MainMenu", "Popup");
  EXPECT_EQ(Captions(Item("M_Ringtones")),
            (std::vector<std::string>{"Ringtone for incoming calls~", "-", "Default", "Bell", "Nice Ring*"}));
  EXPECT_EQ(Item("M_ChangeLanguage").Count(), 2);

  // The Call menu as the user sees it.
  main->SkinEngine()->PopupMainMenuItem(nullptr, "M_Call");
  Shoot(main->SkinEngine()->MenuPopup()->ShownMenu(), "main-menu-call");
}

TEST_F(MenuCommandsTest, LanguageChangeTakesOnlyThreeLetterCodes) {
  const std::string lng = env.makeDir("lang") + "/";
  // Entry 06 is the text read back below both as main->Text(6) and as AllContactsText. The second
  // is a variable of its own, so it shows whether the change reaches copies of the text as well.
  WriteBytes(lng + "Quillet.deu.lng", "QVO_Form_Main.StringResource.strings[06]=Alle Kontakte\r\n");
  base::translate::LngInitialize({"quillet"}, lng, "Quillet");
  // Reads the store afresh at each call; "?" would show that nothing is stored.
  auto stored = [] { return base::AppRegIniFile()->ReadString("Options", "Language", "?"); };
  const std::string before = stored();

  // Two letters are not a valid code: neither the stored language nor the visible text may change.
  Run("", "CHANGE_LANGUAGE:de");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(app::AllContactsText, "All Contacts");

  Run("", "CHANGE_LANGUAGE:deu");
  // The stored code is in capitals, while the active one reported by the translation module is in
  // small letters.
  EXPECT_EQ(stored(), "DEU");
  EXPECT_EQ(base::translate::LngLanguageCode(), "deu");
  EXPECT_EQ(main->Text(6), "Alle Kontakte");
  EXPECT_EQ(app::AllContactsText, "Alle Kontakte");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // the hourglass went

  // The active language belongs to the translation module and not to this window, so both it and
  // the stored value are set back for whatever runs next.
  base::AppRegIniFile()->WriteString("Options", "Language", "ENG");
  base::translate::LngInitialize({"quillet"}, env.root() + "/", "quillet");
}

TEST_F(MenuCommandsTest, GreetingCommandsKeepTheirListsAndTheFileDialogFeedsThem) {
  Run("", "QVO_AUTO_ANSWER_FILE:/m/One.wav");
  Run("", "QVO_AUTO_ANSWER_FILE:/m/Two.wav");
  // Choosing One again moves it to the front instead of adding it twice: One, then Two before One,
  // then One before Two.
  Run("", "QVO_AUTO_ANSWER_FILE:/m/One.wav");
  EXPECT_EQ(form->Calls().AutoAnswerMessage->Value(), "/m/One.wav");
  EXPECT_EQ(form->Calls().AutoAnswerMessageMru->Value(), "/m/One.wav\t/m/Two.wav");

  std::string askedIn;
  // Stands in for the file dialog and notes what it was asked. It holds a reference to the local
  // askedIn, so it must not be called after this test; it is replaced further down.
  main->ChooseGreetingFile = [&](const std::string& folder, const std::string& filter) {
    askedIn = folder + "|" + filter;
    return std::string("/m/Picked.wav");
  };
  Run("", "QVO_ANSWERING_MACHINE_SELECT_FILE");
  EXPECT_EQ(askedIn, base::ProgramFolderWithSlash() + "Media/|Sound files (*.wav)|*.wav|All files (*.*)|*.*");
  EXPECT_EQ(form->Calls().AnsweringMessage->Value(), "/m/Picked.wav");
  EXPECT_EQ(form->Calls().AnsweringMessageMru->Value(), "/m/Picked.wav");
  // An empty string is how the dialog reports that the user cancelled.
  main->ChooseGreetingFile = [](const std::string&, const std::string&) { return std::string(); };
  Run("", "QVO_AUTO_ANSWER_SELECT_FILE");  // cancelled: nothing changes
  EXPECT_EQ(form->Calls().AutoAnswerMessage->Value(), "/m/One.wav");
}

TEST_F(MenuCommandsTest, SortingTheCallListByEachKeyAndByAnUnknownOne) {
  // number, kind, display and start differ in their orders.
  form->Contacts().CallListSortMode = 0;
  // The arguments used here are number, kind, start, key and display name. By name the order is
  // k3, k1, k2; by number, and by start with the newest first, it is k2, k3, k1.
  Calls().Items().Add(form->CallListLine("300", 5, 46000, 0, "k1", "bob", "", ""));
  Calls().Items().Add(form->CallListLine("100", 1, 46002, 0, "k2", "Carol", "", ""));
  Calls().Items().Add(form->CallListLine("200", 3, 46001, 0, "k3", "alice", "", ""));
  Calls().SetItemIndex(1);
  Run("PopupMenuCallList", "Popup");
  EXPECT_EQ(SortTicks(), "x--");

  Run("", "QVO_SORT_CALLLIST_BY:caller");
  EXPECT_EQ(CallKeys(), (std::vector<std::string>{"k3", "k1", "k2"}));  // alice, bob, Carol: case ignored
  EXPECT_EQ(form->Contacts().CallListSortMode, 1);
  EXPECT_EQ(SortTicks(), "-x-");
  EXPECT_EQ(Calls().ItemIndex(), 1);  // the same position, not the same line
  // The numbers 100, 200, 300 give k2, k3, k1. Sorting by date gives the same order, so it is the
  // mode, 3, that shows which sort was chosen.
  Run("", "QVO_SORT_CALLLIST_BY:TYPE");
  EXPECT_EQ(CallKeys(), (std::vector<std::string>{"k2", "k3", "k1"}));  // by number
  EXPECT_EQ(form->Contacts().CallListSortMode, 3);
  Run("", "QVO_SORT_CALLLIST_BY:DATE");
  EXPECT_EQ(CallKeys(), (std::vector<std::string>{"k2", "k3", "k1"}));  // newest first
  EXPECT_EQ(SortTicks(), "x--");

  // A copy of the lines as they stand, made by a lambda called on the spot so that it can be
  // const. The unknown key SIZE must leave order, ticks and mode exactly so.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> all;
    for (int i = 0; i < Calls().Items().Count(); ++i) all.push_back(Calls().Items().Strings(i));
    return all;
  }();
  Run("", "QVO_SORT_CALLLIST_BY:SIZE");
  for (int i = 0; i < Calls().Items().Count(); ++i) EXPECT_EQ(Calls().Items().Strings(i), lines[i]);
  EXPECT_EQ(SortTicks(), "x--");
  EXPECT_EQ(form->Contacts().CallListSortMode, 0);

  auto& contacts = Skin<ui::TQelFancyListBox>("ListBoxContacts");
  // The literals are split on purpose: a hex escape takes in all hex digits that follow, so
  // "\x011" would be read as one character instead of the separator and a "1".
  for (const char* line : {"zed\x01" "1", "Anna\x01" "2", "bert\x01" "3"}) contacts.Items().Add(line);
  // Unlike the call list, the contacts are sorted by name even though the key is unknown.
  Run("", "QVO_SORT_CONTACTS_BY:whatever");
  EXPECT_EQ(contacts.Items().Strings(0).substr(0, 4), "Anna");
  EXPECT_EQ(contacts.Items().Strings(2).substr(0, 3), "zed");
}

TEST_F(MenuCommandsTest, ClearingHistoryDeletesTheRightLinesEntriesAndOnlyOwnRecordings) {
  auto ymt = LoadYmt();
  const std::string own = app::RecordingsFolder() + "menu-own.wav";
  WriteBytes(own, "RIFF");
  const std::string outside = env.writeFile("elsewhere/keep.wav", "RIFF");
  const struct {
    const char* key;
    int kind;
    std::string file;
  } lines[] = {{"out-fail", 0, outside}, {"missed", 1, own}, {"chat", 5, ""}, {"ok", 3, ""}, {"odd", 4, ""}};
  for (const auto& l : lines) Calls().Items().Add(form->CallListLine("1", l.kind, 46000, 0, l.key, "x", l.file, ""));

  // An empty or unknown kind has to be turned down before the question, so that the user is not
  // asked about something that cannot be done.
  Run("", "QVO_CLEAR_HISTORY:");  // no kind: nothing asked
  Run("", "QVO_CLEAR_HISTORY:everything");
  EXPECT_TRUE(questions.empty());
  answer = false;
  Run("", "QVO_CLEAR_HISTORY:Calls");
  EXPECT_EQ(questions, std::vector<std::string>{
      "Clear History|Are you sure you want to delete all call records from your history?"});
  EXPECT_EQ(CallKeys().size(), 5u);

  answer = true;
  // The kind is accepted in small letters as well as with a capital, as in the refused attempt
  // above.
  Run("", "QVO_CLEAR_HISTORY:calls");
  EXPECT_EQ(CallKeys(), (std::vector<std::string>{"chat", "odd"}));
  // Removing the lines is not enough: the library must be told to delete each of the three calls
  // by its key, or its own history would keep them.
  const std::vector<std::string> calls = ymt.calls();
  for (const char* key : {"out-fail", "missed", "ok"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("YMT_DeleteCall\thandle\t") + key), calls.end()) << key;
  // The file in the recordings folder goes with its line. The other line named a file elsewhere;
  // the line is deleted, but that file must stay.
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(outside));

  Run("", "QVO_CLEAR_HISTORY:chat");
  EXPECT_EQ(CallKeys(), std::vector<std::string>{"odd"});
}

TEST_F(MenuCommandsTest, ReplayOpensOnlyRecordingsOfTheProgramsFolders) {
  const std::string own = app::RecordingsFolder() + "menu-replay.wav";
  WriteBytes(own, "RIFF");
  const std::string outside = env.writeFile("elsewhere/evil.wav", "RIFF");
  Calls().Items().Add(form->CallListLine("1", 2, 46000, 0, "k1", "x", own, ""));
  // No recording belongs to this line, so replaying has to be disabled while it is selected. The
  // state is worked out when the menu opens, hence the new Popup after each change of selection.
  Calls().Items().Add(form->CallListLine("2", 2, 46000, 0, "k2", "y", "", ""));

  Calls().SetItemIndex(1);
  Run("PopupMenuCallList", "Popup");
  EXPECT_FALSE(Item("MCallList_ReplayConversation").Enabled);
  Calls().SetItemIndex(0);
  Run("PopupMenuCallList", "Popup");
  EXPECT_TRUE(Item("MCallList_ReplayConversation").Enabled);
  Run("", "QVO_CALL_LIST_REPLAY");
  EXPECT_EQ(opened, std::vector<std::string>{fs::canonical(own).string()});

  opened.clear();
  Run("", "QVO_REPLAYCONVERSATION:" + outside);
  // The path starts with the recordings folder but climbs out of it again through "..", so a check
  // of its beginning alone would let it pass.
  Run("",
      "QVO_REPLAYCONVERSATION:" + app::RecordingsFolder() + fs::relative(outside, app::RecordingsFolder()).string());
  Run("", "QVO_REPLAYCONVERSATION:/bin/sh");
  EXPECT_TRUE(opened.empty());
  // One entry for each of the three refused paths, so none was dropped silently.
  EXPECT_EQ(Logged("Not a recording of this program").size(), 3u);
  // What follows \x02 is not part of the file name, as the logged path shows. A missing file gets
  // a message of its own, different from the refusal.
  Run("", "QVO_REPLAYCONVERSATION:/no/such.wav\x02Voice message");
  EXPECT_FALSE(Logged("File not found: /no/such.wav").empty());
}

TEST_F(MenuCommandsTest, RingtonesOutsideTheirFolderAreRefused) {
  form->Calls().ToneFolder = env.makeDir("tones");
  const std::string tone = env.writeFile("tones/RingTones/Bell.wav", "RIFF");
  // Seen from tones/RingTones, "../../secret.wav" is exactly this file. It exists, so the commands
  // are refused for the name and not because nothing was found.
  env.writeFile("secret.wav", "RIFF");
  form->Calls().DefaultRingtone->SetValue("Bell.wav");
  Run("", "QVO_RINGTONE:../../secret.wav");
  Run("", "QVO_RINGTONE_PLAY:../../secret.wav");
  Run("", "QVO_RINGTONE_PLAY:" + env.root() + "/secret.wav");
  EXPECT_EQ(form->Calls().DefaultRingtone->Value(), "Bell.wav");
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(Logged("Not a ringtone name").size(), 3u);

  Run("", "QVO_RINGTONE_PLAY:Bell.wav");
  // The name is valid, only the file is missing. That is no refusal: an empty file name goes to
  // the player, which is why played ends with "".
  Run("", "QVO_RINGTONE_PLAY:Missing.wav");  // stops what plays
  EXPECT_EQ(played, (std::vector<std::string>{tone, ""}));
}

TEST_F(MenuCommandsTest, TheHandsetRingerIsOfferedWithATerminalAndRingsForFiveSeconds) {
  form->Calls().ToneFolder = env.makeDir("tones");
  form->Calls().DefaultRingtone->SetValue("");
  Run("MainMenu", "Popup");
  // The three are the title, the separator and "Default"; the tone folder is empty.
  EXPECT_EQ(Item("M_Ringtones").Count(), 3);  // no terminal: no handset item

  const std::string path = Plant("FakeKzt", "KZT_Fake.so");
  auto terminal = Control(path);
  terminal.reset();
  auto binding = std::make_unique<app::TQVO_KZT_Library>(path, loader_);
  binding->Load();
  // The list gets a plain pointer while the test keeps ownership, so the binding has to be removed
  // from the list before it is destroyed at the end.
  form->Terminals.Add(binding.get());
  // The first colon ends the command and the value is ":KZT:", with its own colons. Cutting at the
  // last colon would lose it.
  Run("", "QVO_RINGTONE::KZT:");
  EXPECT_EQ(form->Calls().DefaultRingtone->Value(), ":KZT:");
  Run("MainMenu", "Popup");
  EXPECT_EQ(Captions(Item("M_Ringtones")),
            (std::vector<std::string>{"Ringtone for incoming calls~", "-", "Default", "-", "KZT*"}));
  EXPECT_EQ(Item("M_Ringtones").Items(4)->Items(1)->Hint, "QVO_RINGTONE_PLAY::KZT:");
  terminal.reset();
  // Empties the record so that the single "" found below comes from the play command alone.
  played.clear();
  Run("", "QVO_RINGTONE_PLAY::KZT:");
  const std::vector<std::string> told = terminal.calls();
  EXPECT_NE(std::find(told.begin(), told.end(), "KZT_RingOn\t1"), told.end()) << ::testing::PrintToString(told);
  EXPECT_EQ(played, std::vector<std::string>{""});  // any sound stops
  form->Terminals.Remove(binding.get());
  binding.reset();
}

TEST_F(MenuCommandsTest, ConnectionSpeedAndVerboseLoggingToggle) {
  form->Login().LowBandwidth->SetValue("");
  Run("", "QVO_SET_CONNECTION:dialup");
  EXPECT_EQ(form->Login().LowBandwidth->Value(), "1");
  // An unknown speed changes nothing: the "1" left by dialup stays until Broadband sets "0".
  Run("", "QVO_SET_CONNECTION:ISDN");
  EXPECT_EQ(form->Login().LowBandwidth->Value(), "1");
  Run("", "QVO_SET_CONNECTION:Broadband");
  EXPECT_EQ(form->Login().LowBandwidth->Value(), "0");

  const std::string key = base::RegistryBasePath();
  // The temporary object is gone at the end of the statement, so the level is in the store before
  // the command opens it.
  platform::RegIniFile(platform::RegRoot::LocalMachine, key).WriteInteger("Logging", "SIP", 1);
  // The starting state is read rather than assumed, and all checks are relative to it: if logging
  // was off, the first toggle gives level 9 and the second 1, otherwise the other way round.
  const bool before = form->Login().VerboseLogging->Value();
  Run("", "QVO_VERBOSE_LOGGING");
  EXPECT_EQ(form->Login().VerboseLogging->Value(), !before);
  EXPECT_EQ(Item("M_VerboseLogging").Checked, !before);
  platform::RegIniFile machine(platform::RegRoot::LocalMachine, key);
  EXPECT_EQ(machine.ReadInteger("Logging", "SIP", 0), before ? 1 : 9);
  Run("", "QVO_VERBOSE_LOGGING");
  EXPECT_EQ(form->Login().VerboseLogging->Value(), before);
  // The same object reads again after the second toggle, so it must see a change that it did not
  // make itself.
  EXPECT_EQ(machine.ReadInteger("Logging", "SIP", 0), before ? 9 : 1);
}

TEST_F(MenuCommandsTest, ContactMenuOffersTheGroupsAndSpeedDialTheNumbers) {
  form->Contacts().ContactGroups = "Family\tWork\tGolf";
  form->Login().ServiceValues.SetValue("MSK_CLIR", "Y");
  ShowPage("TabSheet_Contacts");
  // Without a selected contact the group items are empty and disabled, while calling with CLIR
  // depends on the service alone and stays available.
  Run("PopupMenuContacts", "Popup");  // no contact selected
  EXPECT_TRUE(Item("M_Contacts_CallWithCLIRS").Enabled);
  EXPECT_FALSE(Item("MContacts_AssignGroups").Enabled);
  EXPECT_EQ(Item("MContacts_AssignGroups").Count(), 0);
  EXPECT_FALSE(Item("MContacts_RemoveFromAllGroups").Enabled);
  EXPECT_FALSE(Item("MContacts_RemoveFromGroup").Enabled);

  app::TQVO_Contact* contact = form->ContactForKey("c1");
  contact->SetCategories("Work,Golf");
  contact->Properties.SetValue("VoipPhone", "2001");
  contact->UpdateListItem(false);
  auto& contacts = Skin<ui::TQelFancyListBox>("ListBoxContacts");
  // The contact must have its line in the list before it can be selected; index 0 would otherwise
  // mean nothing.
  ASSERT_EQ(contacts.Items().Count(), 1);
  contacts.SetItemIndex(0);
  Run("PopupMenuContacts", "Popup");
  ui::TMenuItem& assign = Item("MContacts_AssignGroups");
  // A ticked group carries the command to remove the contact and an unticked one the command to
  // assign it, so a click turns the state round. "?" in place of a name stands for a group still
  // to be named.
  EXPECT_EQ(Captions(assign), (std::vector<std::string>{"Family", "Work*", "Golf*", "-", "Add a new group..."}));
  EXPECT_EQ(assign.Items(0)->Hint, "QVO_ASSIGN_CONTACT_TO_GROUP:Family");
  EXPECT_EQ(assign.Items(1)->Hint, "QVO_REMOVE_CONTACT_FROM_GROUP:Work");
  EXPECT_EQ(assign.Items(4)->Hint, "QVO_ASSIGN_CONTACT_TO_GROUP:?");
  EXPECT_TRUE(Item("MContacts_RemoveFromAllGroups").Enabled);
  EXPECT_EQ(Captions(Item("MContacts_RemoveFromGroup")), (std::vector<std::string>{"Work", "Golf"}));
  Run("PopupMenuContacts", "Popup");  // rebuilt, not added to
  EXPECT_EQ(assign.Count(), 5);

  Run("", "SPEEDDIALLIST");
  auto& speed = Skin<ui::TPopupMenu>("PopupMenuSpeedDial");
  ASSERT_EQ(speed.Items().Count(), 1);
  // The number is read back from the caption by the command, so hint and caption must agree.
  EXPECT_EQ(speed.Items().Items(0)->Hint, "SPEEDDIAL:" + speed.Items().Items(0)->Caption);
  EXPECT_EQ(speed.Items().Items(0)->Caption.substr(0, 4), "2001");
  EXPECT_EQ(speed.Items().Items(0)->Tag(), 2);
  // The command leaves the menu open; it is closed if it was shown.
  if (speed.ShownMenu()) speed.ShownMenu()->close();
}

TEST_F(MenuCommandsTest, GroupFilterMenuAtItsPlaceholder) {
  form->Contacts().ContactGroups = "Family\tWork";
  // An active filter does two things: it ticks its group, and it adds the entry that removes just
  // that group under "Manage Groups".
  form->Contacts().GroupFilter = "Work";
  Run("", "QVO_CONTACTS_GROUPLIST");
  auto& menu = Skin<ui::TPopupMenu>("PopupMenuContactGroupList");
  EXPECT_EQ(Captions(menu.Items()),
            (std::vector<std::string>{"All Contacts", "Ungrouped", "-", "Family", "Work*", "-", "Manage Groups"}));
  EXPECT_TRUE(menu.Items().Items(0)->Default);
  EXPECT_EQ(menu.Items().Items(3)->Hint, "QVO_CONTACT_GROUP:Family");
  EXPECT_EQ(menu.Items().Items(3)->Tag(), 4);
  ui::TMenuItem* manage = menu.Items().Items(6);
  EXPECT_EQ(Captions(*manage),
            (std::vector<std::string>{"Add a new group...", "Remove group \"Work\"", "Remove a group"}));
  EXPECT_EQ(manage->Items(1)->Hint, "QVO_REMOVE_CONTACT_GROUP:Work");
  EXPECT_EQ(Captions(*manage->Items(2)), (std::vector<std::string>{"Family", "Work"}));
  Shoot(menu.ShownMenu(), "group-filter-menu");

  form->Contacts().ContactGroups.clear();
  // "*" is the filter for all contacts. With no groups, "Ungrouped" and the group section
  // disappear, and "Remove a group" stays but is disabled.
  form->Contacts().GroupFilter = "*";
  Run("", "QVO_CONTACTS_GROUPLIST");
  EXPECT_EQ(Captions(menu.Items()), (std::vector<std::string>{"All Contacts*", "-", "Manage Groups"}));
  // The submenu is fetched again, since manage points to an item of the menu as it was before this
  // rebuild.
  EXPECT_EQ(Captions(*menu.Items().Items(2)), (std::vector<std::string>{"Add a new group...", "Remove a group~"}));
  if (menu.ShownMenu()) menu.ShownMenu()->close();
}

}  // namespace
