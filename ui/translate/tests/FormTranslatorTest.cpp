// Forms translated offscreen from a language file in its code page: the per-class properties, names and
// separators left alone, the property hook, translate mode, the refresh when the file changes, and the program's
// translator over the process's table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "base/settings/RegSettings.h"
#include "base/translate/Language.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyLabel.h"
#include "ui/controls/TabSet.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/translate/FormTranslator.h"

namespace {

using namespace ui;
using base::translate::LanguageOptions;
using base::translate::LanguageTable;

// Builds one form holding a sample of the translatable classes, writes a language file into a
// temporary folder and checks the texts after translation. The file has to be written before a
// table looks anything up, so the tests begin with it, except the one in which the table writes
// the file itself. The refresh test calls the timer's check directly instead of waiting for it.
// The last test goes through the process-wide functions, which take their language from the
// settings.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps the \r\n line ends that the tests compare, and a missing file reads as an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FormTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::TestTempPath("prog") + "/";
    std::filesystem::create_directories(folder);
    options.Folder = folder;
    options.BaseName = "quillet";
    options.Code = "slv";
    options.CodePage = 1250;
    // Texts such as "Phone\Telefon" hold one alternative per language, counted from zero, so index
    // 1 picks "Telefon" when the file has no line for the key.
    options.LanguageIndex = 1;
    // Must be the name the table puts together from folder, base name and code, or the tests would
    // write a file that is never read.
    file = folder + "quillet.slv.lng";

    form = new Form(nullptr);
    form->SetName("Main");
    form->SetCaption("Phone\\Telefon");
    title = Make<TQelFancyLabel>("Title");
    title->SetCaption("Line\\Linija");
    dial = Make<TButton>("Dial");
    dial->SetCaption("Call");
    dial->SetHint("Dial the number");
    record = Make<TCheckBox>("Record");
    record->SetCaption("Record");  // equal to its name: kept
    codecs = Make<TComboBox>("Codecs");
    codecs->SetItems({"PCMU", "PCMA", "GSM"});
    tabs = Make<TQELTabSet>("Tabs");
    tabs->Tabs().Add("Calls");
    tabs->Tabs().Add("Contacts");
    // Made by hand because Make would also give it the form as parent. The owner and the name are
    // all that the translation needs.
    sheet = new TQelFancyTabSheet(form);
    sheet->SetName("CallsSheet");
    sheet->SetCaption("Calls");
    auto* menu = new TPopupMenu(form);
    // The form owns the menu items, so the walk over its components meets them directly and not by
    // way of the menu.
    hold = new TMenuItem(form);
    hold->SetName("HoldItem");
    hold->Caption = "Hold";
    sep = new TMenuItem(form);
    sep->SetName("Sep");
    // This caption makes the item a separator. The language file has a line for it all the same,
    // to show that it is not used.
    sep->Caption = "-";
    menu->Items().Add(hold);
    menu->Items().Add(sep);
  }
  // Frees the components along with the form. A test that deletes the form itself sets the pointer
  // to null, and deleting null does nothing.
  void TearDown() override { delete form; }

  // The constructor argument makes the form the owner, the name supplies the middle part of the
  // key, and the parent lets the control take over the form's font.
  template <class T>
  T* Make(const char* name) {
    auto* c = new T(form);
    c->SetName(name);
    c->SetParent(form);
    return c;
  }

  std::string folder, file;
  LanguageOptions options;
  Form* form = nullptr;
  TQelFancyLabel* title = nullptr;
  TButton* dial = nullptr;
  TCheckBox* record = nullptr;
  TComboBox* codecs = nullptr;
  TQELTabSet* tabs = nullptr;
  TQelFancyTabSheet* sheet = nullptr;
  TMenuItem* hold = nullptr;
  TMenuItem* sep = nullptr;
};

// The literals are split after a hex escape because the escape would otherwise swallow following
// hex digits, such as the "efa" after \x9A. Items 0 and 2 of Codecs and tab 0 have no line, so
// they must keep their text.
const char kFile[] =
    "Main.caption=Telefon \x9A" "efa\r\n"  // "šefa" in code page 1250
    "Main.Title.caption=Linija 1  -- the line label\r\n"
    "Main.Dial.caption=Pokli\xE8" "i\r\n"  // "č"
    "Main.Dial.hint=Pokli\xE8" "i \x9Atevilko\r\n"
    "Main.Record.caption=Snemaj\r\n"
    "Main.Codecs.items[1]=A-zakon\r\n"
    "Main.Tabs.tabs[1]=Imenik\r\n"
    "Main.HoldItem.caption=Zadr\x9E" "i\r\n"
    "Main.Sep.caption=never\r\n"
    "Main.CallsSheet.caption=Klici\r\n";

TEST_F(FormTranslatorTest, AFormsComponentsAreTranslatedByClassFromAFileInItsCodePage) {
  WriteFile(file, kFile);
  LanguageTable table(options);
  FormTranslator translator(table);
  translator.ProgramCharset = 238;
  // Gives the button a font of its own, so it has to receive the character set itself, while the
  // title gets it through the form.
  dial->SetFont(FontSpec{"Tahoma", 10, 0, clBlack, 1});
  translator.TranslateComponent(*form);

  EXPECT_EQ(form->Font().Charset, 238);
  EXPECT_EQ(dial->Font().Charset, 238);
  EXPECT_TRUE(title->ParentFont());  // controls that take the parent's font keep doing so
  EXPECT_EQ(form->Caption(), "Telefon \xC5\xA1" "efa");
  // The " -- the line label" part of the line is a remark, and it is cut off together with the
  // spaces before it.
  EXPECT_EQ(title->Caption(), "Linija 1");
  EXPECT_EQ(dial->Caption(), "Pokli\xC4\x8D" "i");
  // The file's single bytes come out as UTF-8: E8 in code page 1250 becomes C4 8D, and 9A becomes
  // C5 A1.
  EXPECT_EQ(dial->Hint(), "Pokli\xC4\x8D" "i \xC5\xA1" "tevilko");
  EXPECT_EQ(record->Caption(), "Record");
  EXPECT_EQ(codecs->Item(0), "PCMU");
  EXPECT_EQ(codecs->Item(1), "A-zakon");
  EXPECT_EQ(tabs->Tabs().Strings(0), "Calls");
  EXPECT_EQ(tabs->Tabs().Strings(1), "Imenik");
  EXPECT_EQ(hold->Caption, "Zadr\xC5\xBE" "i");
  EXPECT_EQ(sheet->Caption(), "Klici");
  EXPECT_EQ(sep->Caption, "-");
  EXPECT_EQ(translator.ConnectedForms(), 0);  // no refresh asked for
}

TEST_F(FormTranslatorTest, TheHookMayTakeOverAPropertyOrChangeItsKey) {
  WriteFile(file, kFile);
  LanguageTable table(options);
  FormTranslator translator(table);
  std::vector<std::string> seen;
  translator.OnTranslateProperty = [&](std::string& text, std::string& key, bool& handled, Component& c,
                                       const std::string& property) {
    // Notes the key before the lines below change it, so the list holds the keys as the translator
    // built them.
    seen.push_back(c.Name() + "/" + property + "/" + key);
    if (&c == dial && property == "caption") {
      text = "Mine";
      handled = true;
    }
    // No check of the property here, so the title's hint is looked up under this key too. Only the
    // caption is tested.
    if (&c == title) key = "Main.Record.caption";
  };
  translator.TranslateComponent(*form);
  EXPECT_EQ(dial->Caption(), "Mine");
  EXPECT_EQ(title->Caption(), "Snemaj");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Codecs/items/Main.Codecs.items[2]"), seen.end());
  // Separators are left out before Translate is called, so the hook does not hear of them either.
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "Sep/caption/Main.Sep.caption"), seen.end());
}

TEST_F(FormTranslatorTest, TranslateModeWritesTheKeysTheFormMet) {
  // Set before the table is made from the options. No language file exists at this point; Finalize
  // writes it from the keys that were asked for.
  options.TranslateMode = true;
  LanguageTable table(options);
  FormTranslator translator(table);
  translator.TranslateComponent(*form);
  EXPECT_EQ(form->Caption(), "Telefon");
  EXPECT_TRUE(table.Finalize());
  const std::string written = ReadFile(file);
  // The value written is the alternative for the language, so "Line\Linija" is stored as "Linija".
  for (const char* line : {"Main.caption=Telefon\r\n", "Main.Title.caption=Linija\r\n", "Main.Dial.caption=Call\r\n",
                           "Main.Codecs.items[2]=GSM\r\n", "Main.Tabs.tabs[0]=Calls\r\n",
                           "Main.HoldItem.caption=Hold\r\n", "Main.Dial.hint=Dial the number\r\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  EXPECT_EQ(written.find("Main.Record.caption"), std::string::npos);  // its name: never looked up
  EXPECT_EQ(written.find("Main.Sep."), std::string::npos);
  EXPECT_EQ(written.find("Main.Title.hint"), std::string::npos);  // empty defaults are not written
}

TEST_F(FormTranslatorTest, ConnectedFormsAreTranslatedAgainWhenTheFileChanges) {
  WriteFile(file, kFile);
  LanguageTable table(options);
  FormTranslator translator(table);
  translator.AutoRefresh = true;
  translator.TranslateComponent(*form);
  translator.TranslateComponent(*form);  // connected once
  EXPECT_EQ(translator.ConnectedForms(), 1);
  EXPECT_FALSE(translator.CheckLanguageFile());  // the first look only records the time
  // The time was recorded by the look before and has not moved since.
  EXPECT_FALSE(translator.CheckLanguageFile());

  // The check box had no hint until now, so this line shows that an empty text is looked up as
  // well.
  WriteFile(file, std::string(kFile) + "Main.Record.hint=Posnetek\r\n");
  std::string changed = ReadFile(file);
  // Both labels are 8 characters long, so the file keeps its size and the difference has to be
  // noticed by its time.
  changed.replace(changed.find("Linija 1"), 8, "Linija 2");
  WriteFile(file, changed);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const utimbuf later{st.st_atime + 10, st.st_mtime + 10};  // a newer time, whatever the clock's resolution
  ASSERT_EQ(utime(file.c_str(), &later), 0);
  EXPECT_TRUE(translator.CheckLanguageFile());
  EXPECT_EQ(title->Caption(), "Linija 2");
  EXPECT_EQ(record->Hint(), "Posnetek");
  // The new time was stored when the change was found, so one change leads to one translation.
  EXPECT_FALSE(translator.CheckLanguageFile());

  delete form;  // the connector goes with the form
  // Keeps TearDown from deleting the form a second time.
  form = nullptr;
  EXPECT_EQ(translator.ConnectedForms(), 0);
}

TEST_F(FormTranslatorTest, TheProgramsTranslatorFollowsTheProcessTableAndTakesTheHook) {
  testsupport::TestEnvironment env;
  WriteFile(file, kFile);
  // The language has to be in the settings before LngInitialize, which picks the file by it. The
  // setting is in capitals, the file name in small letters.
  base::AppRegIniFile()->WriteString("Options", "Language", "SLV");
  base::translate::LngInitialize({"quillet"}, folder, "quillet");
  int asked = 0;
  LngTranslateComponent(*form, [&](std::string&, std::string&, bool& handled, Component& c,
                                   const std::string& property) {
    ++asked;
    // Handled with the text left alone keeps the hint as it is, although the file has a
    // translation for it.
    handled = &c == dial && property == "hint";
  });
  EXPECT_GT(asked, 0);
  EXPECT_EQ(dial->Caption(), "Pokli\xC4\x8D" "i");
  EXPECT_EQ(dial->Hint(), "Dial the number");
  EXPECT_EQ(form->Font().Charset, 238);  // the language's character set

  // The process's table made again from another folder: the translator reads the new one, never the freed one.
  const std::string other = env.makeDir("other") + "/";
  WriteFile(other + "quillet.slv.lng", "Main.Dial.caption=Zavrti\r\n");
  base::translate::LngInitialize({"quillet"}, other, "quillet");
  // The empty filter also removes the first one, which refers to the local counter.
  LngTranslateComponent(*form, {});
  EXPECT_EQ(dial->Caption(), "Zavrti");
  // The new file has no line for the hint, so the text stays.
  EXPECT_EQ(dial->Hint(), "Dial the number");
  // As long as the table is the same, repeated calls give the same translator.
  EXPECT_EQ(&LngFormTranslator(), &LngFormTranslator());
}

}  // namespace
