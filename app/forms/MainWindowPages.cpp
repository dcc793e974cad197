// The main window's pages and lists, the contact pictures and the refresh after a language change.
#include <QImage>
#include <algorithm>
#include <cstdio>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/FormTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/records/ContactRecord.h"
#include "base/Exceptions.h"
#include "base/StringList.h"
#include "base/settings/RegSettings.h"
#include "base/sys/AppSound.h"
#include "base/sys/SysPaths.h"
#include "base/translate/Language.h"
#include "platform/registry/RegIniFile.h"
#include "ui/controls/Label.h"
#include "ui/graphics/Bitmap.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Edit.h"
#include "ui/standard/PageControl.h"

namespace app {

namespace {

// Ignores case, since the skin may spell a component's name in another case. The four-iterator
// std::equal also compares lengths, so a name that is merely a prefix of the other does not match.
bool SameName(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

// The desktop form's page control shows page `index`, kept within its pages.
void ShowDesktopPage(TQVO_MainDesktopForm* Desktop, int index) {
  // A missing desktop form or page control leaves nothing to do, so MainPageChanged can call this
  // without checks of its own.
  if (Desktop == nullptr || Desktop->QVO_PageControl == nullptr) return;
  const int count = Desktop->QVO_PageControl->PageCount();
  // Without pages the upper bound below would be -1, and std::clamp is undefined when its upper
  // bound lies under the lower one. With 4 pages, index 6 becomes 3.
  if (count == 0) return;
  Desktop->QVO_PageControl->SetActivePageIndex(std::clamp(index, 0, count - 1));
}

// The desktop form's tab whose call has that serial (a call sheet's Tag) becomes its page; false when none has.
bool ShowDesktopCallPage(TQVO_MainDesktopForm* Desktop, intptr_t Serial) {
  // Serial 0 stands for "no call". Without this test a sheet with Tag 0 would match the first
  // desktop tab whose Tag is 0 too.
  if (Serial == 0 || Desktop == nullptr || Desktop->QVO_PageControl == nullptr) return false;
  ui::TPageControl* pages = Desktop->QVO_PageControl;
  for (int i = 0; i < pages->PageCount(); ++i) {
    if (pages->Page(i) == nullptr || pages->Page(i)->Tag() != Serial) continue;
    // The tab already showing is not activated again, but it still counts as found.
    if (pages->ActivePageIndex() != i) pages->SetActivePageIndex(i);
    return true;
  }
  return false;
}

}  // namespace

namespace {

const ui::TQelFancyTabSheet* ActiveMainPage(const ui::TQelFancyPageControl* pages) {
  return pages != nullptr ? pages->ActivePage() : nullptr;
}

}  // namespace

// The active sheet's name decides, not the list's visibility. The result is also nullptr when the
// skin lacks the list box, so callers such as MoveListSelection must check it.
ui::TQelFancyListBox* TQVO_Form_Main::CurrentListBox() const {
  const auto* page = ActiveMainPage(Find<ui::TQelFancyPageControl>("QVO_MainPageControl"));
  if (page == nullptr) return nullptr;
  if (SameName(page->Name(), "TabSheet_Contacts")) return Find<ui::TQelFancyListBox>("ListBoxContacts");
  if (SameName(page->Name(), "TabSheet_CallList")) return Find<ui::TQelFancyListBox>("ListBoxCalls");
  return nullptr;
}

ui::TQelFancyScrollBar* TQVO_Form_Main::CurrentScrollBar() const {
  const auto* page = ActiveMainPage(Find<ui::TQelFancyPageControl>("QVO_MainPageControl"));
  if (page == nullptr) return nullptr;
  if (SameName(page->Name(), "TabSheet_Contacts")) return Find<ui::TQelFancyScrollBar>("ScrollBarContacts");
  if (SameName(page->Name(), "TabSheet_CallList")) return Find<ui::TQelFancyScrollBar>("ScrollBarCalls");
  return nullptr;
}

// Brings the desktop form's page control in line with the skin's active sheet: contacts is page 0,
// the dial pad 1, the call list 2. Other sheets are matched by their call's serial first and by
// position only if that fails.
void TQVO_Form_Main::MainPageChanged() {
  auto* pages = Find<ui::TQelFancyPageControl>("QVO_MainPageControl");
  const ui::TQelFancyTabSheet* page = ActiveMainPage(pages);
  if (page == nullptr) return;
  const std::string& name = page->Name();
  if (SameName(name, "TabSheet_Contacts")) {
    auto* list = Find<ui::TQelFancyListBox>("ListBoxContacts");
    // A list that is missing or hidden hides its scroll bar as well.
    if (auto* bar = Find<ui::Control>("ScrollBarContacts"))
      bar->SetVisible(list != nullptr && list->Visible() && list->Items().Count() >= list->PageSize());
    if (auto* placeholder = Find<ui::Control>("ContactGroupListPlaceholder")) placeholder->SetVisible(false);
    ShowDesktopPage(Desktop(), 0);
  } else if (SameName(name, "TabSheet_DialPad")) {
    // The number field starts empty on each change to the dial pad, so digits left from an earlier
    // visit are not dialled by mistake.
    if (auto* number = Find<ui::TEdit>("Edit_PhoneNum")) number->SetText("");
    ShowDesktopPage(Desktop(), 1);
  } else if (SameName(name, "TabSheet_CallList")) {
    if (auto* title = Find<ui::TLabel>("L_CallList_Title")) title->SetCaption(Text(25));
    auto* list = Find<ui::TQelFancyListBox>("ListBoxCalls");
    // The bar appears only when the calls overflow one page: with a page size of 10, 10 calls hide
    // it and 11 show it.
    if (auto* bar = Find<ui::Control>("ScrollBarCalls"))
      bar->SetVisible(list != nullptr && list->Visible() && list->Items().Count() > list->PageSize());
    if (Desktop() != nullptr && Desktop()->QVO_PageControl != nullptr &&
        Desktop()->QVO_TabSheetCallList != nullptr) {
      // The change handler is called outright, so it runs even if the call list's tab was already
      // the active one.
      Desktop()->QVO_PageControl->SetActivePage(Desktop()->QVO_TabSheetCallList);
      Desktop()->QVO_PageControlChange(this);
    }
    ShowDesktopPage(Desktop(), 2);
  } else if (ShowDesktopCallPage(Desktop(), page->Tag())) {
    // A call's sheet: the desktop form shows the tab of the same call.
  } else {
    // Counts the tagged sheets in front of the active one, to place it after the three fixed
    // pages. If one tagged sheet precedes it, marked is 1 and desktop page 4 is asked for;
    // ShowDesktopPage lowers that to the last page if there are fewer.
    int marked = 0;
    for (const ui::TQelFancyTabSheet* sheet : pages->Pages()) {
      if (sheet == page) break;
      if (sheet->Tag() != 0) ++marked;
    }
    ShowDesktopPage(Desktop(), marked + 3);
  }
}

void TQVO_Form_Main::SelectContactIndex(int Index) {
  auto* list = Find<ui::TQelFancyListBox>("ListBoxContacts");
  if (list == nullptr) return;
  // The flag stands while SetItemIndex runs, so code called from within it can tell this selection
  // from one the user made. It is a plain bool, not a counter: a nested call would clear it for
  // the outer one.
  SelectingContact = true;
  try {
    list->SetItemIndex(Index);
  } catch (...) {
    // Cleared before the exception goes on, or later selections would still look like the
    // program's own.
    SelectingContact = false;
    throw;
  }
  SelectingContact = false;
}

void TQVO_Form_Main::UpdateContactsTitle() {
  auto* title = Find<ui::TLabel>("L_ContactsTitle");
  if (Desktop() == nullptr || title == nullptr) return;
  const std::string& filter = Desktop()->Contacts().GroupFilter;
  // "*" and the empty filter have no name to show and take the translated captions; any other
  // filter is the group's name itself, giving for example "Friends (12)".
  std::string text = filter == "*" ? AllContactsText : filter.empty() ? UngroupedText : filter;
  const auto* list = Find<ui::TQelFancyListBox>("ListBoxContacts");
  char count[32];
  std::snprintf(count, sizeof count, " (%d)", list != nullptr ? list->Items().Count() : 0);
  title->SetCaption(text + count);
}

std::string TQVO_Form_Main::SelectedContactMobile() const {
  if (Desktop() == nullptr) return {};
  const TQVO_Contact* contact = Desktop()->SelectedContact();
  return contact != nullptr ? contact->Properties.Values("mobilePhone") : std::string();
}

void TQVO_Form_Main::ContactPictureProvider(ui::Component& Sender, const std::string& Item, intptr_t Tag,
                                            ui::Bitmap& Picture, bool& Handled) {
  // Tag is the zero-based number of the field that holds the picture. Field 0 cannot be asked for,
  // and every early return leaves Picture and Handled as they came.
  if (Tag <= 0) return;
  const auto* list = dynamic_cast<const ui::TQelFancyListBox*>(&Sender);
  const char separator = list != nullptr ? list->SeparatorChar() : '\x01';
  std::string field;
  size_t start = 0;
  // Walks the fields one separator at a time. For three fields and Tag 2 it passes two separators
  // and takes the rest of the text, as the last field has no separator after it; with Tag 3 it
  // runs out of separators and returns.
  for (intptr_t i = 0;; ++i) {
    const size_t end = Item.find(separator, start);
    if (i == Tag) {
      field = Item.substr(start, end == std::string::npos ? std::string::npos : end - start);
      break;
    }
    if (end == std::string::npos) return;
    start = end + 1;
  }
  if (field.size() < 4) return;
  // The prefix only decides whether to decode; the field goes to LoadPortrait whole, prefix
  // included.
  std::string kind = field.substr(0, 4);
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kind != "jpeg") return;
  QImage image;
  // The decoder refuses oversized texts and pictures and leaves the image empty then.
  if (!LoadPortrait(field, image) || image.isNull()) return;
  Picture = ui::Bitmap(image.convertToFormat(QImage::Format_RGB32), ui::TPixelFormat::pf24bit);
  Handled = !Picture.Empty();
}

void TQVO_Form_Main::OnLanguageChanged() {
  // The texts of the table in the language now chosen.
  if (StringResource) {
    // Rebuilt from StringResource on each change, so the translation never starts from the texts
    // of the language before. Every Text() call below reads this table, so this step must come
    // first.
    StringTable.clear();
    for (int i = 0; i < StringResource->Strings.Count(); ++i)
      StringTable.push_back(StringResource->Strings.Strings(i));
    base::translate::LngTranslateStrings(StringTable, "QVO_Form_Main.StringResource");
  }
  Log(7, "QVO", {"MainForm.OnLanguageChanged", "in", Text(1)});
  // The scroll bars' hints and the other skinned texts (fonts and character sets follow the text by themselves).
  TranslateSkinControls(*this, Name());
  // Both captions must be set before UpdateContactsTitle, which shows one of them when no named
  // group is chosen.
  AllContactsText = Text(6);
  UngroupedText = Text(7);
  UpdateContactsTitle();
  if (Desktop() != nullptr) {
    PrepareFormTexts(*Desktop());
    // The file name is itself a table entry, so each language can bring its own default greeting.
    Desktop()->Calls().DefaultAnsweringMessage = base::ProgramFolderWithSlash() + "AnswMessages/" + Text(37);
    // The registration panel in the new language; only while the registration stands, so that a language chosen
    // before a log-in leaves the panel's "not registered" alone.
    if (Desktop()->Login().VkrLoginState == TQVO_MainDesktopForm::LOGIN_REGISTERED)
      Desktop()->Login().RegistrationPanelText = Desktop()->RegisteredPanelText();
    // The warnings keep their own copies of the texts and would stay in the former language unless
    // set again here.
    Desktop()->Duties().HighLoadWarning.Text = Text(40);
    Desktop()->Duties().SipOverdueWarning.Text = Text(42);
    Desktop()->Duties().ImOverdueWarning.Text = Text(44);
    Desktop()->RefreshContactLines();
  }
  // The libraries read the language from the key they share.
  try {
    // A failure in this block is only logged: by now the window has its new texts, and only the
    // shared key keeps the old value.
    const std::string language = base::AppRegIniFile()->ReadString("Options", "Language", "");
    platform::RegIniFile shared(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\" + base::ProgramBaseName());
    shared.WriteString("Options", "Language", language);
  } catch (const std::exception& e) {
    Log(1, "QVO", {"MainForm.OnLanguageChanged", "WriteReg", base::ExceptionClassName(e), std::string(e.what())});
  }
  Log(7, "QVO", {"MainForm.OnLanguageChanged", "out"});
}

}  // namespace app
