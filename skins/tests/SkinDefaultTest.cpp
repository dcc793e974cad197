// The default skin as the program loads it: the package built into the program folder, every form of it built onto
// a stand-in of the program's form, the names, commands and structure the program relies on, and a save of the
// forms back into the package.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "skins/tests/StubForms.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

namespace {

using namespace ui;
using skintest::SkinnedForm;
using skintest::StubForm;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every component the form owns, at any depth, in creation order.
std::vector<Component*> AllOwned(const Component& root) {
  std::vector<Component*> out;
  std::function<void(const Component&)> walk = [&](const Component& c) {
    for (int i = 0; i < c.ComponentCount(); ++i) {
      out.push_back(c.Components(i));
      walk(*c.Components(i));
    }
  };
  walk(root);
  return out;
}

void CollectItems(const TMenuItem& item, std::vector<const TMenuItem*>& out) {
  for (int i = 0; i < item.Count(); ++i) {
    out.push_back(item.Items(i));
    CollectItems(*item.Items(i), out);
  }
}

// The commands the program acts on: the dispatcher's entries, its prefixes and the skin engine's built-ins.
bool IsKnownCommand(const std::string& command) {
  static const std::set<std::string> exact = {
      "MINIMIZE", "RESTORE", "CLOSE", "QUIT", "ABOUT", "LINES", "SPEEDDIALLIST", "QVO_MESSAGE_WAITING",
      "QVO_CONTACTS_GROUPLIST", "QVO_ADD_CONTACT_GROUP", "QVO_REMOVE_CONTACT_FROM_ALL_GROUPS", "PRESENCELIST",
      "QVO_ANSWER_CALL", "QVO_MAKE_CALL", "QVO_ENTER", "QVO_MAKE_CALL_CLIRS", "QVO_DISCONNECT", "QVO_ESC",
      "QVO_HOLD", "QVO_RESUME", "QVO_ADD_CONTACT", "QVO_ADD_CONTACT_FROM_CALL_LIST", "QVO_RENAME_CONTACT",
      "QVO_REMOVE_CONTACT", "QVO_TRANSFER", "QVO_LDAP_SEARCH", "QVO_SEND_FILE", "QVO_START_CHAT",
      "QVO_ALWAYS_ON_TOP", "QVO_BLOCK_CONTACT", "QVO_CONFERENCE", "QVO_PROFILE", "QVO_MY_PROFILE",
      "QVO_VIEW_PROFILE", "QVO_OPTIONS", "QVO_CHANGE_PASSWORD", "QVO_LOGIN_NEW_USER", "QVO_LOGOUT", "QVO_RELOGIN",
      "QVO_CFU", "QVO_CFB", "QVO_CFNR", "QVO_DND", "QVO_CW", "QVO_CLIP", "QVO_CLIR", "QVO_DEFLECT",
      "QVO_TRANSFER_TO", "QVO_DEBUG", "QVO_AUTO_ANSWER", "QVO_OFFLINE", "QVO_ONLINE", "QVO_CALL_ME", "QVO_AWAY",
      "QVO_NA", "QVO_IGNORE", "QVO_MANAGE_BLOCKED_USERS", "QVO_MUTE", "QVO_AUTO_ANSWER_SELECT_FILE",
      "QVO_ANSWERING_MACHINE", "QVO_ANSWERING_MACHINE_SELECT_FILE", "QVO_VERBOSE_LOGGING"};
  static const std::vector<std::string> prefixes = {
      "LINE:", "QVO_CONTACTS_DIAL:", "QVO_SORT_CALLLIST_BY:", "QVO_SORT_CONTACTS_BY:", "QVO_REMOVE_CONTACT_GROUP:",
      "QVO_REMOVE_CONTACT_FROM_GROUP:", "QVO_ASSIGN_CONTACT_TO_GROUP:", "SPEEDDIAL:", "QVO_CONTACT_GROUP:",
      "QVO_NUMPAD:", "QVO_DIAL_NUMBER:", "CHANGE_LANGUAGE:", "QVO_ADD_CONTACT_FROM_URL:", "QVO_TRANSFER_TO_CONTACT",
      "QVO_PRESENCE:", "QVO_AUTO_ANSWER_FILE:", "QVO_ANSWERING_MACHINE_FILE:", "QVO_CALL_LIST_REPLAY",
      "QVO_REPLAYCONVERSATION:", "QVO_RINGTONE:", "QVO_RINGTONE_PLAY:", "QVO_CLEAR_HISTORY:", "QVO_SET_CONNECTION:",
      "START:", "MENU:"};
  const size_t colon = command.find(':');
  const std::string cmd =
      colon == std::string::npos ? Upper(command) : Upper(command.substr(0, colon + 1)) + command.substr(colon + 1);
  if (exact.contains(cmd) || cmd == "MENU") return true;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return cmd.starts_with(p); });
}

class SkinDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSkinFileManager();
    SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
  }
  void TearDown() override {
    forms_.clear();
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
  }

  // The form built from the package onto its stand-in; the test fails when the load raises.
  StubForm& Load(const std::string& name) {
    const auto& all = skintest::SkinnedForms();
    const auto it = std::find_if(all.begin(), all.end(), [&](const SkinnedForm& f) { return f.name == name; });
    if (it == all.end()) throw std::logic_error("no stand-in for " + name);
    forms_.push_back(skintest::MakeStubForm(*it));
    StubForm& form = *forms_.back();
    auto* engine = new TQelSkinEngine(&form);
    try {
      engine->LoadSkinFromFile(SkinEnginePackagePath());
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
    return form;
  }

  static TQelSkinEngine& EngineOf(const Form& form) {
    for (int i = 0; i < form.ComponentCount(); ++i) {
      if (auto* engine = dynamic_cast<TQelSkinEngine*>(form.Components(i))) return *engine;
    }
    throw std::logic_error("the form has no skin engine");
  }

  template <class T>
  static T* Find(const Form& form, const std::string& name) {
    return dynamic_cast<T*>(form.FindComponentDeep(name));
  }

  std::vector<std::unique_ptr<StubForm>> forms_;
};

TEST_F(SkinDefaultTest, PackageHoldsOneAsciiDocumentWithAFormForEverySkinnedForm) {
  const SkinPackage package(QUILLET_DEFAULT_SKIN);
  const std::string text = package.ReadEntry(SkinPackage::kDocumentEntry);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(text.find("encoding=\"windows-1250\""), std::string::npos);

  const std::unique_ptr<pugi::xml_document> doc = ParseSkinDocument(text);
  const pugi::xml_node root = SkinRoot(*doc);
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.name(), "Brisko_Skin");

  std::multiset<std::string> inDocument;
  for (pugi::xml_node f = root.child("Form"); f; f = f.next_sibling("Form")) {
    inDocument.insert(f.attribute("name").value());
    int views = 0;
    for (pugi::xml_node s = f.child("Skin"); s; s = s.next_sibling("Skin")) views += SkinText(s, "name") == "Normal_View";
    EXPECT_EQ(views, 1) << f.attribute("name").value();
  }
  std::multiset<std::string> expected;
  for (const SkinnedForm& f : skintest::SkinnedForms()) expected.insert(f.name);
  EXPECT_EQ(inDocument, expected);

  // Every entry besides the document is a picture the document names.
  for (const std::string& entry : package.EntryNames()) {
    if (entry == SkinPackage::kDocumentEntry) continue;
    EXPECT_TRUE(entry.ends_with(".bmp")) << entry;
    EXPECT_NE(text.find("\"" + entry + "\""), std::string::npos) << entry << " is packed but never used";
  }
}

TEST_F(SkinDefaultTest, EveryFormLoadsOntoItsStandIn) {
  for (const SkinnedForm& skinned : skintest::SkinnedForms()) {
    SCOPED_TRACE(skinned.name);
    const size_t before = AllOwned(*skintest::MakeStubForm(skinned)).size();
    StubForm& form = Load(skinned.name);
    EXPECT_FALSE(form.Caption().empty());
    EXPECT_EQ(static_cast<int>(form.BorderStyle()), skinned.borderStyle);
    EXPECT_GT(form.Width(), 100);
    EXPECT_GT(form.Height(), 100);
    if (skinned.designed.empty()) continue;
    // A dialog's skin only places the controls the dialog designs: one element too many would add a stray control.
    EXPECT_EQ(AllOwned(form).size(), before + 1) << "the skin adds controls to a dialog";
    for (const auto& d : skinned.designed) EXPECT_NE(form.FindComponent(d.name), nullptr) << d.name;
  }
}

// Every form of the default skin, rendered offscreen after a font change handed down from the form: a label that
// sizes itself is as wide as its text in its font, so none is cut.
TEST_F(SkinDefaultTest, SelfSizingLabelsHoldTheirTextAfterAFontChange) {
  int checked = 0;
  for (const SkinnedForm& skinned : skintest::SkinnedForms()) {
    SCOPED_TRACE(skinned.name);
    StubForm& form = Load(skinned.name);
    FontSpec font = form.Font();
    font.Size += 4;
    font.Style |= fsBold;
    form.SetFont(font);
    form.Show();
    testsupport::ProcessEvents();
    (void)testsupport::Render(form);
    for (Component* c : AllOwned(form)) {
      auto* label = dynamic_cast<TLabel*>(c);
      if (!label || !label->AutoSize() || label->WordWrap() || label->Caption().empty()) continue;
      QString text = QString::fromStdString(label->Caption());
      if (label->ShowAccelChar()) text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
      const int needed = QFontMetrics(ToQFont(label->Font())).horizontalAdvance(text);
      EXPECT_GE(label->Width(), needed) << label->Name() << " \"" << label->Caption() << "\"";
      ++checked;
    }
    form.Hide();
  }
  EXPECT_GT(checked, 10);
}

TEST_F(SkinDefaultTest, MainWindowHasTheNamedControlsWithTheirCommands) {
  StubForm& form = Load("QVO_Form_Main");
  enum Kind { kButton, kLabel, kEdit, kImage, kPanel, kPlaceholder, kPages, kList, kScroll, kImages, kMenu };
  struct Row {
    const char* name;
    Kind kind;
    const char* command;  // null: not checked; "": none
    bool visible;
  };
  const Row rows[] = {
      {"IMG_Background", kImage, "", true},
      {"Edit_PhoneNum", kEdit, "", true},
      {"B_Dial", kButton, "QVO_MAKE_CALL", true},
      {"B_HangUp", kButton, "QVO_DISCONNECT", true},
      {"B_Answer", kButton, "QVO_ANSWER_CALL", true},
      {"B_Hold", kButton, "QVO_HOLD", true},
      {"B_Resume", kButton, "QVO_RESUME", true},
      {"B_Transfer", kButton, "QVO_TRANSFER", true},
      {"B_Conference", kButton, "QVO_CONFERENCE", true},
      {"B_Ignore", kButton, "QVO_IGNORE", true},
      {"B_Mute", kButton, "QVO_MUTE", true},
      {"B_FileMenu", kButton, "MENU:M_File", true},
      {"B_CallMenu", kButton, "MENU:M_Call", true},
      {"B_ViewMenu", kButton, "MENU:M_View", true},
      {"B_ToolsMenu", kButton, "MENU:M_Tools", true},
      {"B_HelpMenu", kButton, "MENU:M_Help", true},
      {"B_Contacts", kButton, "MENU:M_Contacts", true},
      {"B_PresenceDropDown", kButton, "PRESENCELIST", true},
      {"LPresenceStatus", kLabel, "", true},
      {"L_Status", kLabel, "", true},
      {"L_Info", kLabel, "", true},
      {"L_ContactsTitle", kLabel, "", true},
      {"L_CallList_Title", kLabel, "", true},
      {"L_Provider_A", kLabel, "", false},
      {"L_Provider", kLabel, "", false},
      {"B_MessageWaiting", kButton, "QVO_MESSAGE_WAITING", false},
      {"B_CFU_Indicator", kButton, "QVO_CFU", false},
      {"Panel_Warning", kPanel, "", false},
      {"L_Warning", kLabel, "", true},
      {"SpeedDialListPlaceholder", kPlaceholder, "", false},
      {"PresenceListPlaceholder", kPlaceholder, "", false},
      {"ContactGroupListPlaceholder", kPlaceholder, "", false},
      {"QVO_MainPageControl", kPages, "", true},
      {"ListBoxContacts", kList, "", true},
      {"ListBoxCalls", kList, "", true},
      {"ScrollBarContacts", kScroll, nullptr, true},
      {"ScrollBarCalls", kScroll, nullptr, true},
      {"SB_MicrophoneVolume", kScroll, nullptr, true},
      {"SB_HeadphoneVolume", kScroll, nullptr, true},
      {"Panel_ContactTemplate", kPanel, "", false},
      {"Panel_ContactTemplateSelected", kPanel, "", false},
      {"Panel_CallTemplate", kPanel, "", false},
      {"Panel_CallTemplateSelected", kPanel, "", false},
      {"Panel_Call_Template", kPanel, "", false},
      {"Panel_Conference_Template", kPanel, "", false},
      {"Image_Call_Portrait", kImage, "", true},
      {"Label_Call_Number", kLabel, "", true},
      {"Label_Call_Status", kLabel, "", true},
      {"Label_Call_Subject", kLabel, "", true},
      {"Label_Call_Time", kLabel, "", true},
      {"B_CallHangUp", kButton, "QVO_DISCONNECT", true},
      {"Label_Conf_Subject", kLabel, "", true},
      {"Label_Conf_Time", kLabel, "", true},
      {"ImageList_Presence", kImages, nullptr, true},
      {"ImageList_CallTypes", kImages, nullptr, true},
      {"MainMenu", kMenu, nullptr, true},
      {"PopupMenuContacts", kMenu, nullptr, true},
      {"PopupMenuCallList", kMenu, nullptr, true},
      {"PopupMenuPresence", kMenu, nullptr, true},
      {"PopupMenuSpeedDial", kMenu, nullptr, true},
      {"PopupMenuContactGroupList", kMenu, nullptr, true},
      {"PopupMenu_TrayIcon", kMenu, nullptr, true},
  };
  // A built form shows only the active page's controls: a control counts as shown when some page shows it.
  auto* pages = Find<TQelFancyPageControl>(form, "QVO_MainPageControl");
  auto shownOnSomePage = [&](Control* control) {
    bool shown = control->Visible();
    for (int i = 0; !shown && pages != nullptr && i < pages->GetPageCount(); ++i) {
      pages->SetActivePageIndex(i);
      shown = control->Visible();
    }
    if (pages != nullptr) pages->SetActivePageIndex(0);
    return shown;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Component* c = form.FindComponentDeep(row.name);
    ASSERT_NE(c, nullptr);
    bool kindOk = false;
    switch (row.kind) {
      case kButton: kindOk = dynamic_cast<TQelFancyButton*>(c) != nullptr; break;
      case kLabel: kindOk = dynamic_cast<TQelFancyLabel*>(c) != nullptr; break;
      case kEdit: kindOk = dynamic_cast<TEdit*>(c) != nullptr; break;
      case kImage: kindOk = dynamic_cast<tImage2*>(c) != nullptr; break;
      case kPanel: kindOk = dynamic_cast<TPanel*>(c) != nullptr; break;
      case kPlaceholder: kindOk = dynamic_cast<TBevel*>(c) != nullptr || dynamic_cast<TShape*>(c) != nullptr; break;
      case kPages: kindOk = dynamic_cast<TQelFancyPageControl*>(c) != nullptr; break;
      case kList: kindOk = dynamic_cast<TQelFancyListBox*>(c) != nullptr; break;
      case kScroll: kindOk = dynamic_cast<TQelFancyScrollBar*>(c) != nullptr; break;
      case kImages: kindOk = dynamic_cast<TImageList*>(c) != nullptr; break;
      case kMenu: kindOk = dynamic_cast<TPopupMenu*>(c) != nullptr; break;
    }
    EXPECT_TRUE(kindOk);
    if (auto* control = dynamic_cast<Control*>(c)) {
      if (row.command != nullptr) {
        EXPECT_EQ(control->Command(), row.command);
      }
      EXPECT_EQ(shownOnSomePage(control), row.visible);
    }
  }

  // The dial pad: one button for each key the keyboard can type.
  for (const char* key : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"}) {
    std::vector<Component*> found;
    EXPECT_EQ(EngineOf(form).FindComponentsByCommandR(std::string("QVO_NUMPAD:") + key, &found), 1) << key;
    if (!found.empty()) {
      EXPECT_NE(dynamic_cast<TQelFancyButton*>(found[0]), nullptr) << key;
    }
  }

  // The conference page's member rows.
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    const std::string s = "__" + std::to_string(n);
    EXPECT_NE(Find<TQelFancyLabel>(form, "Label_Call_Number" + s), nullptr);
    EXPECT_NE(Find<TQelFancyLabel>(form, "Label_Call_Status" + s), nullptr);
    EXPECT_NE(Find<TQelFancyLabel>(form, "Label_Call_Subject" + s), nullptr);
    EXPECT_NE(Find<TQelFancyLabel>(form, "Label_Call_Time" + s), nullptr);
    EXPECT_NE(Find<tImage2>(form, "Image_Conf_Portrait" + s), nullptr);
    auto* hangUp = Find<TQelFancyButton>(form, "B_HangUp" + s);
    ASSERT_NE(hangUp, nullptr);
    EXPECT_EQ(hangUp->Command(), "QVO_DISCONNECT");
  }

  // Volumes run over positions 0 to 1000; the lists' bars are vertical.
  for (const char* name : {"SB_MicrophoneVolume", "SB_HeadphoneVolume"}) {
    auto* bar = Find<TQelFancyScrollBar>(form, name);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(static_cast<int>(bar->Kind()), 0) << name;
    EXPECT_EQ(bar->Min(), 0) << name;
    EXPECT_EQ(bar->Max(), 1099) << name;
    EXPECT_EQ(bar->PageSize(), 100) << name;
  }
  for (const char* name : {"ScrollBarContacts", "ScrollBarCalls"})
    EXPECT_EQ(static_cast<int>(Find<TQelFancyScrollBar>(form, name)->Kind()), 1) << name;

  // The lists draw their rows from the templates and pop up their menus.
  auto* contacts = Find<TQelFancyListBox>(form, "ListBoxContacts");
  auto* calls = Find<TQelFancyListBox>(form, "ListBoxCalls");
  EXPECT_EQ(contacts->TemplatePanel(), form.FindComponentDeep("Panel_ContactTemplate"));
  EXPECT_EQ(contacts->SelectedTemplatePanel(), form.FindComponentDeep("Panel_ContactTemplateSelected"));
  EXPECT_EQ(contacts->PopupMenu(), form.FindComponentDeep("PopupMenuContacts"));
  EXPECT_EQ(calls->TemplatePanel(), form.FindComponentDeep("Panel_CallTemplate"));
  EXPECT_EQ(calls->SelectedTemplatePanel(), form.FindComponentDeep("Panel_CallTemplateSelected"));
  EXPECT_EQ(calls->PopupMenu(), form.FindComponentDeep("PopupMenuCallList"));
}

// The places where a skin that loads without an error still breaks the program.
TEST_F(SkinDefaultTest, MainWindowAvoidsTheStructuralPitfalls) {
  StubForm& form = Load("QVO_Form_Main");
  const std::vector<Component*> all = AllOwned(form);

  // The background is the first control (drawn below everything) and fills the form.
  auto firstControl = std::find_if(all.begin(), all.end(), [](Component* c) { return dynamic_cast<Control*>(c); });
  ASSERT_NE(firstControl, all.end());
  EXPECT_EQ((*firstControl)->Name(), "IMG_Background");
  EXPECT_EQ(static_cast<Control*>(*firstControl)->Align(), TAlign::alClient);

  // The number field belongs to the form itself, as does the page control.
  auto* number = Find<TEdit>(form, "Edit_PhoneNum");
  EXPECT_EQ(number->Owner(), &form);
  EXPECT_EQ(number->Parent(), &form);
  auto* pages = Find<TQelFancyPageControl>(form, "QVO_MainPageControl");
  EXPECT_EQ(pages->Owner(), &form);
  EXPECT_EQ(pages->Parent(), &form);

  // The desktop pages in order, each with tag 0 (the program tells call pages by their tag).
  ASSERT_EQ(pages->GetPageCount(), 3);
  const char* sheets[] = {"TabSheet_Contacts", "TabSheet_DialPad", "TabSheet_CallList"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages->Pages()[i]->Name(), sheets[i]);
    EXPECT_EQ(pages->Pages()[i]->Tag(), 0);
  }

  // What a tab sheet owns it shows and hides with its page: nothing meant to stay hidden and no panel may lie on
  // one, and every sheet shows something.
  for (auto* sheet : pages->Pages()) {
    EXPECT_GT(sheet->ComponentCount(), 0) << sheet->Name();
    for (int i = 0; i < sheet->ComponentCount(); ++i)
      EXPECT_EQ(dynamic_cast<TPanel*>(sheet->Components(i)), nullptr) << sheet->Components(i)->Name();
  }
  const SkinPackage package(QUILLET_DEFAULT_SKIN);
  const std::unique_ptr<pugi::xml_document> doc = ParseSkinDocument(package.ReadEntry(SkinPackage::kDocumentEntry));
  for (const pugi::xpath_node& x : doc->select_nodes("//TabSheet//*[@visible]"))
    EXPECT_TRUE(SkinBool(x.node(), "visible", true)) << x.node().attribute("name").value() << " is hidden on a sheet";

  // Controls whose events the dispatcher tells by their name send the event's name, never a command.
  for (const char* name : {"ListBoxContacts", "ListBoxCalls", "QVO_MainPageControl", "Edit_PhoneNum",
                           "ScrollBarContacts", "ScrollBarCalls", "SB_MicrophoneVolume", "SB_HeadphoneVolume"})
    EXPECT_EQ(dynamic_cast<Control*>(form.FindComponentDeep(name))->Command(), "") << name;

  // Call pages are filled with copies of the templates at the same offsets: a template covers the client area,
  // and no copy's name may end in a field the program would read as a call key.
  const TRect client = pages->ClientRect();
  for (const char* name : {"Panel_Call_Template", "Panel_Conference_Template"}) {
    auto* panel = Find<TPanel>(form, name);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Parent(), &form) << name;
    EXPECT_EQ(panel->Width(), client.Right - client.Left) << name;
    EXPECT_EQ(panel->Height(), client.Bottom - client.Top) << name;
    for (QObject* child : panel->children()) {
      auto* control = dynamic_cast<Control*>(child);
      if (control == nullptr) continue;
      const std::string n = control->Name();
      const std::string last = n.substr(n.rfind('_') + 1);
      const bool looksLikeKey =
          last.size() == 8 && std::all_of(last.begin(), last.end(), [](char ch) { return std::isxdigit(ch); });
      EXPECT_FALSE(looksLikeKey) << n;
      EXPECT_LE(control->Left() + control->Width(), panel->Width()) << n;
      EXPECT_LE(control->Top() + control->Height(), panel->Height()) << n;
    }
  }

  // Row templates and every other hidden panel lie on the form.
  for (const char* name : {"Panel_ContactTemplate", "Panel_ContactTemplateSelected", "Panel_CallTemplate",
                           "Panel_CallTemplateSelected", "Panel_Warning"})
    EXPECT_EQ(Find<TPanel>(form, name)->Parent(), &form) << name;
}

TEST_F(SkinDefaultTest, ListRowTemplatesShowTheRecordFields) {
  StubForm& form = Load("QVO_Form_Main");
  struct Part {
    const char* panel;
    bool image;  // else a label
    int tag;
    const char* imageList;  // for images: the list, or "" for a picture of its own
    const char* command;
  };
  const Part parts[] = {
      {"Panel_ContactTemplate", true, 2, "ImageList_Presence", ""},
      {"Panel_ContactTemplate", false, 5, "", ""},
      {"Panel_ContactTemplate", false, 3, "", ""},
      {"Panel_ContactTemplate", false, 4, "", ""},
      {"Panel_ContactTemplate", true, 11, "", ""},
      {"Panel_ContactTemplateSelected", true, 2, "ImageList_Presence", ""},
      {"Panel_ContactTemplateSelected", false, 5, "", ""},
      {"Panel_ContactTemplateSelected", false, 1, "", ""},
      {"Panel_ContactTemplateSelected", true, 8, "", "QVO_CONTACTS_DIAL:home"},
      {"Panel_ContactTemplateSelected", true, 9, "", "QVO_CONTACTS_DIAL:work"},
      {"Panel_ContactTemplateSelected", true, 10, "", "QVO_CONTACTS_DIAL:mobile"},
      {"Panel_ContactTemplateSelected", true, 0, "", "QVO_START_CHAT"},
      {"Panel_ContactTemplateSelected", true, 0, "", "QVO_SEND_FILE"},
      {"Panel_CallTemplate", true, 2, "ImageList_CallTypes", ""},
      {"Panel_CallTemplate", false, 5, "", ""},
      {"Panel_CallTemplate", false, 1, "", ""},
      {"Panel_CallTemplate", false, 3, "", ""},
      {"Panel_CallTemplate", false, 12, "", ""},
      {"Panel_CallTemplateSelected", true, 6, "", "QVO_CALL_LIST_REPLAY"},
      {"Panel_CallTemplateSelected", true, 0, "", "QVO_MAKE_CALL"},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(std::string(part.panel) + " tag " + std::to_string(part.tag) + " " + part.command);
    auto* panel = Find<TPanel>(form, part.panel);
    ASSERT_NE(panel, nullptr);
    bool found = false;
    for (QObject* child : panel->children()) {
      auto* control = dynamic_cast<Control*>(child);
      if (control == nullptr || control->Tag() != part.tag || control->Command() != part.command) continue;
      if (part.image) {
        auto* image = dynamic_cast<tImage2*>(control);
        if (image == nullptr || image->ImageListName != part.imageList) continue;
        // Without a list the picture is the row's own (a portrait's default, an action's icon).
        if (std::string(part.imageList).empty()) {
          EXPECT_FALSE(image->Picture().Empty());
        }
      } else if (dynamic_cast<TLabel*>(control) == nullptr) {
        continue;
      }
      found = true;
    }
    EXPECT_TRUE(found);
  }
  // A template's buttons are never drawn in a row: clickable parts of rows are pictures.
  for (const char* name : {"Panel_ContactTemplate", "Panel_ContactTemplateSelected", "Panel_CallTemplate",
                           "Panel_CallTemplateSelected"}) {
    for (QObject* child : Find<TPanel>(form, name)->children())
      EXPECT_EQ(dynamic_cast<TQelFancyButton*>(child), nullptr) << name;
  }
}

TEST_F(SkinDefaultTest, ImageListsHoldKeyedStrips) {
  StubForm& main = Load("QVO_Form_Main");
  StubForm& lines = Load("QVO_LinesForm");
  const struct {
    Form* form;
    const char* name;
    int count;
    int size;
  } lists[] = {{&main, "ImageList_Presence", 6, 16}, {&main, "ImageList_CallTypes", 6, 16},
               {&lines, "ImageList_LineStates", 3, 24}};
  for (const auto& l : lists) {
    auto* list = Find<TImageList>(*l.form, l.name);
    ASSERT_NE(list, nullptr) << l.name;
    EXPECT_EQ(list->Count(), l.count) << l.name;
    EXPECT_EQ(list->Width(), l.size) << l.name;
    EXPECT_EQ(list->Height(), l.size) << l.name;
  }
  // Each cell keeps the key colour in its bottom-left pixel, which is what masks it.
  const SkinPackage package(QUILLET_DEFAULT_SKIN);
  for (const auto& [entry, cell] : std::map<std::string, int>{
           {"presence.bmp", 16}, {"calltypes.bmp", 16}, {"linestates.bmp", 24}, {"dial_home.bmp", 16},
           {"make_call.bmp", 16}}) {
    Bitmap strip;
    LoadPackagePicture(strip, package, entry);
    ASSERT_EQ(strip.Width() % cell, 0) << entry;
    for (int x = 0; x < strip.Width(); x += cell)
      EXPECT_EQ(strip.Image().pixel(x, strip.Height() - 1) & 0xFFFFFF, 0xFF00FFu) << entry << " cell " << x / cell;
    // And no cell is empty.
    for (int x = 0; x < strip.Width(); x += cell) {
      const QImage image = strip.Image().copy(x, 0, cell, strip.Height());
      int drawn = 0;
      for (int py = 0; py < image.height(); ++py)
        for (int px = 0; px < image.width(); ++px) drawn += (image.pixel(px, py) & 0xFFFFFF) != 0xFF00FFu;
      EXPECT_GT(drawn, cell) << entry << " cell " << x / cell;
    }
  }
}

TEST_F(SkinDefaultTest, MenusCarryTheirCommands) {
  StubForm& form = Load("QVO_Form_Main");
  for (const char* name : {"MainMenu", "PopupMenuContacts", "PopupMenuCallList", "PopupMenuPresence",
                           "PopupMenuSpeedDial", "PopupMenuContactGroupList", "PopupMenu_TrayIcon"})
    EXPECT_TRUE(Find<TPopupMenu>(form, name)->OwnerDraw) << name;

  auto commandsOf = [&](const char* menu) {
    std::vector<const TMenuItem*> items;
    CollectItems(Find<TPopupMenu>(form, menu)->Items(), items);
    std::set<std::string> commands;
    for (const TMenuItem* i : items) commands.insert(i->Hint);
    return commands;
  };
  const std::map<std::string, std::vector<std::string>> required = {
      {"MainMenu",
       {"QVO_LOGOUT", "QVO_LOGIN_NEW_USER", "QVO_CHANGE_PASSWORD", "CLOSE", "QUIT", "QVO_ANSWER_CALL",
        "QVO_DISCONNECT", "QVO_HOLD", "QVO_RESUME", "QVO_TRANSFER", "QVO_CONFERENCE", "QVO_MAKE_CALL_CLIRS",
        "QVO_AUTO_ANSWER", "QVO_ANSWERING_MACHINE", "QVO_DND", "QVO_CW", "QVO_CLIP", "QVO_CLIR", "QVO_CFU", "QVO_CFB",
        "QVO_CFNR", "QVO_DEFLECT", "LINES", "QVO_ALWAYS_ON_TOP", "QVO_SORT_CONTACTS_BY:NAME", "QVO_MY_PROFILE",
        "QVO_OPTIONS", "QVO_MANAGE_BLOCKED_USERS", "QVO_SET_CONNECTION:DIALUP", "QVO_SET_CONNECTION:BROADBAND",
        "QVO_VERBOSE_LOGGING", "QVO_RELOGIN", "ABOUT", "QVO_ADD_CONTACT", "QVO_LDAP_SEARCH",
        "QVO_CONTACTS_GROUPLIST"}},
      {"PopupMenuContacts",
       {"QVO_MAKE_CALL", "QVO_CONTACTS_DIAL:home", "QVO_CONTACTS_DIAL:work", "QVO_CONTACTS_DIAL:mobile",
        "QVO_START_CHAT", "QVO_SEND_FILE", "QVO_TRANSFER_TO_CONTACT", "QVO_VIEW_PROFILE", "QVO_RENAME_CONTACT",
        "QVO_REMOVE_CONTACT", "QVO_BLOCK_CONTACT"}},
      {"PopupMenuCallList",
       {"QVO_MAKE_CALL", "QVO_ADD_CONTACT_FROM_CALL_LIST", "QVO_SORT_CALLLIST_BY:DATE",
        "QVO_SORT_CALLLIST_BY:CALLER", "QVO_SORT_CALLLIST_BY:TYPE", "QVO_CLEAR_HISTORY:calls",
        "QVO_CLEAR_HISTORY:chat", "QVO_CLEAR_HISTORY:all"}},
      {"PopupMenu_TrayIcon", {"RESTORE", "QVO_ONLINE", "QVO_AWAY", "QVO_OFFLINE", "QUIT"}},
  };
  for (const auto& [menu, commands] : required) {
    const std::set<std::string> present = commandsOf(menu.c_str());
    for (const std::string& c : commands) EXPECT_TRUE(present.contains(c)) << menu << " lacks " << c;
  }

  // Items the program finds by name, with the command each must carry ("" for a branch it fills itself).
  const std::map<std::string, std::string> named = {
      {"M_File", ""}, {"M_Call", ""}, {"M_View", ""}, {"M_Tools", ""}, {"M_Help", ""}, {"M_Contacts", ""},
      {"M_Call_ConferenceCall", "QVO_CONFERENCE"}, {"M_Call_AutoAnswer", "QVO_AUTO_ANSWER"},
      {"M_Call_AutoAnswerMessage", ""}, {"M_AnsweringMachine", "QVO_ANSWERING_MACHINE"},
      {"M_AnsweringMachineMessage", ""}, {"M_Call_DND", "QVO_DND"}, {"M_Call_CW", "QVO_CW"},
      {"M_Call_CLIP", "QVO_CLIP"}, {"M_Call_CLIR", "QVO_CLIR"}, {"M_Call_CFU", "QVO_CFU"}, {"M_Call_CFB", "QVO_CFB"},
      {"M_Call_CFNR", "QVO_CFNR"}, {"M_AlwaysOnTop", "QVO_ALWAYS_ON_TOP"}, {"M_ChangeLanguage", ""},
      {"M_Ringtones", ""}, {"M_Connection_Dialup", "QVO_SET_CONNECTION:DIALUP"},
      {"M_Connection_Broadband", "QVO_SET_CONNECTION:BROADBAND"}, {"M_VerboseLogging", "QVO_VERBOSE_LOGGING"},
      {"M_Contacts_CallWithCLIRS", "QVO_MAKE_CALL_CLIRS"}, {"MContacts_AssignGroups", ""},
      {"MContacts_RemoveFromAllGroups", "QVO_REMOVE_CONTACT_FROM_ALL_GROUPS"}, {"MContacts_RemoveFromGroup", ""},
      {"MCallList_ReplayConversation", "QVO_CALL_LIST_REPLAY"}};
  for (const auto& [name, command] : named) {
    auto* item = Find<TMenuItem>(form, name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->Hint, command) << name;
  }
  auto* mainMenu = Find<TPopupMenu>(form, "MainMenu");
  for (const char* top : {"M_File", "M_Call", "M_View", "M_Tools", "M_Help", "M_Contacts"})
    EXPECT_EQ(Find<TMenuItem>(form, top)->GetParentMenu(), mainMenu) << top;
  EXPECT_EQ(Find<TMenuItem>(form, "M_ChangeLanguage")->Count(), 0);

  // The fixed heads of the lists the program fills: it keeps exactly this many sub-items and ticks the last as the
  // built-in choice.
  const struct {
    const char* item;
    std::vector<std::string> commands;
  } heads[] = {
      {"M_Call_AutoAnswerMessage", {"QVO_AUTO_ANSWER_SELECT_FILE", "", "QVO_AUTO_ANSWER_FILE:"}},
      {"M_AnsweringMachineMessage", {"QVO_ANSWERING_MACHINE_SELECT_FILE", ""}},
      {"M_Ringtones", {"", "", "QVO_RINGTONE:"}},
  };
  for (const auto& head : heads) {
    auto* item = Find<TMenuItem>(form, head.item);
    ASSERT_EQ(item->Count(), static_cast<int>(head.commands.size())) << head.item;
    for (int i = 0; i < item->Count(); ++i) EXPECT_EQ(item->Items(i)->Hint, head.commands[i]) << head.item << " " << i;
    EXPECT_EQ(item->Items(1)->Caption, "-") << head.item;
  }

  // The presence menu in the order of the presence pictures.
  auto* presence = Find<TPopupMenu>(form, "PopupMenuPresence");
  EXPECT_EQ(presence->Images(), Find<TImageList>(form, "ImageList_Presence"));
  const std::vector<std::string> states = {
      "QVO_PRESENCE:open;online;Online",    "QVO_PRESENCE:open;callme;Call Me",
      "QVO_PRESENCE:inactive;away;Away",    "QVO_PRESENCE:inuse;busy;Not Available",
      "QVO_PRESENCE:inuse;busy;Do Not Disturb", "QVO_PRESENCE:inactive;offline;Offline"};
  ASSERT_EQ(presence->Items().Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(presence->Items().Items(i)->Hint, states[i]);
    EXPECT_EQ(presence->Items().Items(i)->ImageIndex, i);
  }
}

// A typo in a command makes a control that silently does nothing: every command of every form must be one the
// program acts on, and every "MENU:" command must name a branch of the main menu.
TEST_F(SkinDefaultTest, EveryCommandIsOneTheProgramKnows) {
  for (const SkinnedForm& skinned : skintest::SkinnedForms()) {
    StubForm& form = Load(skinned.name);
    for (Component* c : AllOwned(form)) {
      const std::string command = CommandOf(*c);
      if (command.empty()) continue;
      EXPECT_TRUE(IsKnownCommand(command)) << skinned.name << "." << c->Name() << ": \"" << command << "\"";
      if (Upper(command).starts_with("MENU:")) {
        auto* item = Find<TMenuItem>(form, command.substr(5));
        ASSERT_NE(item, nullptr) << command;
        EXPECT_EQ(item->GetParentMenu(), Find<TPopupMenu>(form, "MainMenu")) << command;
      }
      EXPECT_EQ(command.find('\b'), std::string::npos);
    }
  }
}

TEST_F(SkinDefaultTest, LinesWindowHasSlotsAndClosesItself) {
  StubForm& form = Load("QVO_LinesForm");
  EXPECT_EQ(form.Width(), 554);
  EXPECT_EQ(form.Height(), 292);
  TQelSkinEngine* engine = &EngineOf(form);
  for (int slot = 1; slot <= 8; ++slot) {
    SCOPED_TRACE(slot);
    std::vector<Component*> parts;
    engine->FindComponentsByCommandR("LINE:" + std::to_string(slot), &parts);
    int images = 0, labels = 0, buttons = 0;
    for (Component* c : parts) {
      if (auto* image = dynamic_cast<tImage2*>(c)) {
        ++images;
        // The slot's lamp takes its pictures from the list on this form.
        auto* list = Find<TImageList>(form, image->ImageListName);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Count(), 3);
      }
      labels += dynamic_cast<TLabel*>(c) != nullptr;
      buttons += dynamic_cast<TQelFancyButton*>(c) != nullptr;
    }
    EXPECT_EQ(images, 1);
    EXPECT_EQ(labels, 1);
    EXPECT_EQ(buttons, 1);
  }
  // Its commands reach the main window's dispatcher, where "CLOSE" would send the program to the tray.
  std::vector<Component*> closers, closeAll;
  EXPECT_EQ(engine->FindComponentsByCommandR("LINES", &closers), 1);
  EXPECT_EQ(engine->FindComponentsByCommandR("CLOSE", &closeAll), 0);
}

TEST_F(SkinDefaultTest, ButtonsAreCutFromTheSpriteSheetWithAlpha) {
  for (const char* name : {"QVO_Form_Main", "QVO_LinesForm"}) {
    StubForm& form = Load(name);
    auto* sprites = Find<tImage2>(form, "IMG_Sprites");
    ASSERT_NE(sprites, nullptr) << name;
    EXPECT_FALSE(sprites->Visible()) << name;
    EXPECT_EQ(sprites->Picture().PixelFormat(), TPixelFormat::pf32bit) << name;
    for (Component* c : AllOwned(form)) {
      // The form's own buttons; a scroll bar's and a page's tabs are sized by their control.
      auto* button = dynamic_cast<TQelFancyButton*>(c);
      if (button == nullptr || button->Owner() != &form) continue;
      // The presence button spans the status row with a caption; its picture comes from the presence shown.
      if (button->Name() == "B_PresenceDropDown") {
        EXPECT_GT(button->TextRect().Width(), 0);
        continue;
      }
      SCOPED_TRACE(std::string(name) + "." + button->Name());
      for (const Bitmap* b : {&button->BmpNormal(), &button->BmpFocused(), &button->BmpPressed(),
                              &button->BmpDisabled()}) {
        ASSERT_FALSE(b->Empty());
        EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_EQ(b->Width(), button->Width());
        EXPECT_EQ(b->Height(), button->Height());
      }
      // Real alpha: the corner outside the round or rounded face is see-through, the middle is not.
      const QImage& normal = button->BmpNormal().Image();
      EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
      EXPECT_GT(qAlpha(normal.pixel(normal.width() / 2, normal.height() / 2)), 0);
      // The hover and pressed looks differ from the normal one.
      EXPECT_NE(button->BmpFocused().Image(), normal);
      EXPECT_NE(button->BmpPressed().Image(), normal);
    }
  }
}

// What a form is made of, one line per component in creation order: name, kind, command and tag, and for a
// control its place, size, visibility and parent; for a menu item its caption and command.
std::vector<std::string> Describe(const Form& form) {
  std::vector<std::string> lines;
  for (Component* c : AllOwned(form)) {
    if (dynamic_cast<TQelSkinEngine*>(c) != nullptr || dynamic_cast<TQelSkinEngine*>(c->Owner()) != nullptr) continue;
    std::string line = c->Name() + " " + typeid(*c).name() + " tag=" + std::to_string(c->Tag());
    if (auto* control = dynamic_cast<Control*>(c)) {
      line += " cmd=" + control->Command() + " at " + std::to_string(control->Left()) + "," +
              std::to_string(control->Top()) + " " + std::to_string(control->Width()) + "x" +
              std::to_string(control->Height()) + (control->Visible() ? " shown" : " hidden") + " in " +
              (control->Parent() != nullptr ? control->Parent()->Name() : "-");
    }
    if (auto* item = dynamic_cast<TMenuItem*>(c)) line += " \"" + item->Caption + "\" cmd=" + item->Hint;
    lines.push_back(line);
  }
  return lines;
}

// A designer saves a form with Shift and Ctrl held at close: the default skin must come back the same.
TEST_F(SkinDefaultTest, FormsSurviveBeingSavedBackIntoThePackage) {
  const std::string copy = testsupport::TestTempPath("default.skn");
  std::filesystem::copy_file(QUILLET_DEFAULT_SKIN, copy, std::filesystem::copy_options::overwrite_existing);
  SetSkinEnginePackagePath(copy);
  for (const char* name : {"QVO_Form_Main", "QVO_LinesForm"}) {
    SCOPED_TRACE(name);
    StubForm& before = Load(name);
    EngineOf(before).SaveSkinToFile(copy);
    StubForm& after = Load(name);
    // Each component comes back as it was (the order is SkinSaveFixtureTest's to check).
    std::vector<std::string> was = Describe(before), is = Describe(after);
    std::sort(was.begin(), was.end());
    std::sort(is.begin(), is.end());
    std::vector<std::string> lost, gained;
    std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(lost));
    std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(gained));
    EXPECT_EQ(lost, std::vector<std::string>{});
    EXPECT_EQ(gained, std::vector<std::string>{});
    // The background stays below everything else.
    const std::vector<Component*> all = AllOwned(after);
    const auto first = std::find_if(all.begin(), all.end(), [](Component* c) { return dynamic_cast<Control*>(c); });
    ASSERT_NE(first, all.end());
    EXPECT_EQ((*first)->Name(), "IMG_Background");
    // The pictures come back too (the saved ones are whole pictures rather than cuts of the sheet).
    for (Component* c : AllOwned(before)) {
      auto* button = dynamic_cast<TQelFancyButton*>(c);
      if (button == nullptr || button->Owner() != &before) continue;
      auto* again = Find<TQelFancyButton>(after, button->Name());
      ASSERT_NE(again, nullptr) << button->Name();
      EXPECT_EQ(again->BmpNormal(), button->BmpNormal()) << button->Name();
      EXPECT_EQ(again->BmpPressed(), button->BmpPressed()) << button->Name();
    }
  }
  // A dialog's window settings come back; its controls are the dialog's own.
  StubForm& before = Load("QVO_ChatForm");
  EngineOf(before).SaveSkinToFile(copy);
  StubForm& after = Load("QVO_ChatForm");
  EXPECT_EQ(after.Caption(), before.Caption());
  EXPECT_EQ(after.BorderStyle(), before.BorderStyle());
  EXPECT_EQ(after.Width(), before.Width());
  EXPECT_EQ(after.Height(), before.Height());
  EXPECT_EQ(after.Color(), before.Color());
  EXPECT_EQ(after.Font().Name, before.Font().Name);
}

TEST_F(SkinDefaultTest, MainWindowRendersFromTheSkin) {
  StubForm& form = Load("QVO_Form_Main");
  // The program switches to the contacts page and fills the list (fields split by byte 1: number, presence
  // picture, presence text, call states, name, ... home, work and mobile numbers).
  auto* pages = Find<TQelFancyPageControl>(form, "QVO_MainPageControl");
  pages->SetActivePageIndex(2);
  pages->SetActivePageIndex(0);
  auto* contacts = Find<TQelFancyListBox>(form, "ListBoxContacts");
  contacts->SetSeparatorChar('\x01');
  for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
           {"", "201", "0", "Online", "", "Ada Wren", "", "", "0301 555 201", "", "0170 555 201"},
           {"", "202", "2", "Away", "", "Bruno Keller"},
           {"", "203", "3", "Not Available", "On the phone", "Chiara Sol"},
           {"", "204", "5", "Offline", "", "Dmitri Volk"}}) {
    std::string item;
    for (size_t i = 0; i < fields.size(); ++i) item += (i == 0 ? "" : "\x01") + fields[i];
    contacts->Items().Add(item);
  }
  contacts->SetItemIndex(0);
  form.Show();
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(form);
  ASSERT_EQ(shot.width(), 320);
  ASSERT_EQ(shot.height(), 560);

  // The dial button's green face sits on the dark background, and the number field is white.
  auto* dial = Find<TQelFancyButton>(form, "B_Dial");
  const QPoint onFace(dial->Left() + 26, dial->Top() + 8);
  const QColor face(shot.pixel(onFace));
  EXPECT_GT(face.green(), face.red() + 40) << testsupport::PixelAt(shot, onFace.x(), onFace.y());
  const QColor background(shot.pixel(3, 300));
  EXPECT_LT(background.lightness(), 80) << testsupport::PixelAt(shot, 3, 300);
  auto* number = Find<TEdit>(form, "Edit_PhoneNum");
  EXPECT_EQ(testsupport::PixelAt(shot, number->Left() + number->Width() - 6, number->Top() + 6), "#ffffff");
  form.Hide();
}

}  // namespace
