// A form's texts as it is made, on the real main window with the default skin (offscreen) and a Serbian language
// file: brand words, translated skinned buttons in Cyrillic, tab sheets, the hints of scroll bar parts, and menu
// hints that keep their commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FormTexts.h"
#include "app/desktop/PresenceCaption.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/process/ProcessUnits.h"
#include "app/startup/Startup.h"
#include "base/settings/RegSettings.h"
#include "base/translate/Language.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/standard/Menus.h"

namespace {

using Part = ui::TQelFancyScrollBarPart;

// Latin text only, so the file's bytes are the same in code page 1251.
const char kSerbian[] =
    "QVO_Form_Main.B_FileMenu.Caption=Datoteka\r\n"
    "QVO_Form_Main.B_Key1.Caption=Jedan\r\n"  // a button on a tab sheet, which owns it
    "QVO_Form_Main.TabSheet_Contacts.Caption=Kontakti\r\n"
    "QVO_Form_Main.ScrollBarContacts.Decrease.Hint=Gore\r\n"
    "QVO_Form_Main.ScrollBarContacts.Increase.Hint=Dole\r\n"
    "QVO_Form_Main.SB_MicrophoneVolume.Position.Hint=Jacina\r\n"
    "QVO_Form_Main.M_Away.caption=Odsutan\r\n"
    "QVO_Form_Main.M_Away.hint=odsutan\r\n";

class FormTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = env.makeDir("prog") + "/";
    std::ofstream(folder + "quillet.srb.lng", std::ios::binary) << kSerbian;
    base::AppRegIniFile()->WriteString("Options", "Language", "SRB");
    base::translate::LngInitialize({"quillet"}, folder, "quillet");
    ASSERT_EQ(base::translate::LngLanguageCode(), "srb");

    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::MainWindow, nullptr);
    ASSERT_TRUE(app::MainWindow->Started());
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    app::gProviderArticle = "a";
    app::gProviderName = "VoIP";
    base::AppRegIniFile()->WriteString("Options", "Language", "ENG");
    base::translate::LngInitialize({"quillet"}, env.root() + "/", "quillet");
  }
  template <class T>
  T* Find(const char* name) {
    auto* c = dynamic_cast<T*>(app::MainWindow->SkinEngine()->FindComponentR(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  testsupport::TestEnvironment env;
};

TEST_F(FormTextsTest, MainWindowTextsAreBrandedTranslatedAndSpelledForTheLanguage) {
  app::gProviderArticle = "an";
  app::gProviderName = "Acme";
  ui::Form& form = *app::MainWindow;
  form.SetCaption("Call with a moriv phone");
  auto* status = Find<ui::TLabel>("L_Status");
  ASSERT_NE(status, nullptr);
  status->SetCaption("moriv account ready");
  auto* menu = Find<ui::TPopupMenu>("PopupMenuPresence");
  ASSERT_NE(menu, nullptr);
  ui::TMenuItem* away = menu->Items().Items(2);
  away->SetName("M_Away");
  const std::string command = away->Hint;
  auto* contactsBar = Find<ui::TQelFancyScrollBar>("ScrollBarContacts");
  auto* volume = Find<ui::TQelFancyScrollBar>("SB_MicrophoneVolume");
  ASSERT_TRUE(contactsBar != nullptr && volume != nullptr);

  app::PrepareFormTexts(form);

  EXPECT_EQ(form.Caption(), "Call with an Acme phone");
  EXPECT_EQ(status->Caption(), "Acme account ready");
  // Skinned buttons: translated where the file has them, in Cyrillic for this language either way.
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_FileMenu")->Caption(), "Датотека");
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_CallMenu")->Caption(), "Цалл");
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_Key1")->Caption(), "Један");
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_Key2")->Caption(), "2");
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_Dial")->Caption(), "");  // a picture button stays without a caption
  // Tab sheets are translated, not respelled.
  EXPECT_EQ(Find<ui::TQelFancyTabSheet>("TabSheet_Contacts")->Caption(), "Kontakti");
  // The parts of the scroll bars, on the form and on a tab sheet; a part without a text stays without a hint.
  EXPECT_EQ(contactsBar->PartHint(Part::Decrease), "Gore");
  EXPECT_EQ(contactsBar->PartHint(Part::Increase), "Dole");
  EXPECT_EQ(contactsBar->PartHint(Part::Position), "");
  EXPECT_EQ(contactsBar->DecButton()->toolTip(), "Gore");
  EXPECT_FALSE(contactsBar->PosButton()->ShowHint());
  EXPECT_EQ(volume->PartHint(Part::Position), "Jacina");
  EXPECT_EQ(volume->PartHint(Part::Decrease), "");
  // The presence menu: the caption is translated, the hint keeps its command, so the captions of presence codes
  // come out in the language.
  EXPECT_EQ(away->Caption, "Odsutan");
  EXPECT_EQ(away->Hint, command);
  EXPECT_EQ(app::PresenceCaption("away"), "Odsutan");

  // Made again (a language change does so): the texts stay as they are.
  app::PrepareFormTexts(form);
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_FileMenu")->Caption(), "Датотека");
  EXPECT_EQ(Find<ui::TQelFancyButton>("B_CallMenu")->Caption(), "Цалл");
  EXPECT_EQ(contactsBar->PartHint(Part::Increase), "Dole");
  EXPECT_EQ(away->Hint, command);
}

TEST(MenuHintFilterTest, OnlyTheHintsOfMenuItemsAreKept) {
  ui::Form form(nullptr);
  auto* item = new ui::TMenuItem(&form);
  auto* label = new ui::TLabel(&form);
  struct Case {
    ui::Component* component;
    const char* property;
    bool kept;
  };
  const Case cases[] = {
      {item, "hint", true}, {item, "Hint", true},     {item, "HINT", true},
      {item, "caption", false}, {label, "hint", false}, {&form, "hint", false},
  };
  for (const Case& c : cases) {
    std::string text = "QVO_PRESENCE:inactive;away;Away", key = "Main.M_Away.hint";
    bool handled = false;
    app::MenuHintFilter(text, key, handled, *c.component, c.property);
    EXPECT_EQ(handled, c.kept) << c.property;
    EXPECT_EQ(text, "QVO_PRESENCE:inactive;away;Away");
    EXPECT_EQ(key, "Main.M_Away.hint");
  }
}

}  // namespace
