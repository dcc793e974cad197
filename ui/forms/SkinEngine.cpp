/*
 * Builds a form from its section of the skin package, then turns the events of the form's
 * components into text commands. A load finds the form's element, applies it and ends by
 * connecting the events that are still unset. The handlers pass a control name and a command to
 * DoCommand, which asks OnCommand first and falls back to the built-in commands; "MENU:" commands
 * instead pop up a copy of a branch of the main menu. The look-ups by name and command share one
 * tree walk, which finds nothing until a load has set ownerForm_. The engine list, the package
 * path and the opener are process-wide, each behind its own lock.
 */
#include "ui/forms/SkinEngine.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <mutex>
#include <pugixml.hpp>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/core/Application.h"
#include "ui/core/Canvas.h"
#include "ui/graphics/Drawing.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Lists.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Menus.h"
#include "platform/ThreadSafety.h"

namespace ui {

namespace {

// The engines on the list are not owned by it: each one adds itself in its constructor and removes
// itself in its destructor.
struct EngineList {
  platform::Mutex lock;
  std::vector<TQelSkinEngine*> engines TS_GUARDED_BY(lock);
};

EngineList& Engines() {
  static EngineList* list = new EngineList;  // never freed: engines may go during static destruction
  return *list;
}

platform::Mutex& PathLock() {
  static platform::Mutex m;
  return m;
}
// Hands out a reference to the shared string, so a caller has to copy the value before it releases
// PathLock().
std::string& PackagePathSetting() TS_REQUIRES(PathLock()) {
  static std::string path;
  return path;
}

// The form's "Skin" element: by its component name, then by its class name without the first letter.
pugi::xml_node FindSkinOf(const pugi::xml_document& doc, const Form& form) {
  pugi::xml_node skin;
  if (!form.Name().empty()) skin = FindFormSkin(doc, form.Name());
  if (!skin) skin = FindFormSkin(doc, SkinFormName({}, form.ClassName()));
  return skin;
}

std::string Upper(std::string s) {
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Equal ignoring ASCII case, without copying: lookups by name compare against every component of the form.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The length test comes first, so a text shorter than the prefix is a plain mismatch. An empty
// prefix matches every text.
bool StartsText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

// The command a component carries: a menu item's hint, a control's command; null for anything else.
const std::string* CommandOf(const Component& c) {
  // The pointer refers to a string that lives outside this function, so it is meant for immediate
  // use and not for keeping.
  if (auto* item = dynamic_cast<const TMenuItem*>(&c)) return &item->Hint;
  if (auto* control = dynamic_cast<const Control*>(&c)) return &control->Command();
  return nullptr;
}

platform::Mutex& OpenerLock() {
  static platform::Mutex m;
  return m;
}
std::function<void(const QUrl&)>& Opener() TS_REQUIRES(OpenerLock()) {
  static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

// A "START:" target as something safe to open: an http, https or mailto address, or a document that exists. A
// program is never started: a file the user may execute (the link's target counts) and a desktop launcher are
// refused, and so are folders and devices. Nothing is ever handed to a shell.
QUrl StartTarget(const std::string& target) {
  // An empty QUrl is the refusal, which RunBuiltinCommand tests for. Text that fails the address
  // checks is still tried as a file path.
  const QString text = QString::fromStdString(target).trimmed();
  if (text.isEmpty()) return {};
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // The host is required, so "http:page" does not pass here; it then fails as a file too, because
  // it is not an absolute path.
  if (url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty()) return url;
  if (url.isValid() && scheme == "mailto" && !url.path().isEmpty()) return url;
  const QFileInfo file(text);
  // Relative names are refused, since what they mean would depend on the current directory of the
  // process.
  if (!file.isAbsolute() || !file.isFile() || file.isExecutable()) return {};
  if (file.suffix().compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0) return {};
  return QUrl::fromLocalFile(file.absoluteFilePath());
}

// The holder of the copies of one "MENU:" popup.
class MenuCopies final : public Component {
 public:
  using Component::Component;
};

// Connects the change event when the component is a T whose OnChange is still empty, and does
// nothing otherwise, so callers can try one type after another on the same component. The handler
// refers to the engine directly and therefore tests the weak token before touching it.
template <class T>
void ConnectChange(Component& c, TQelSkinEngine& engine) {
  if (auto* t = dynamic_cast<T*>(&c); t && !t->OnChange)
    t->OnChange = [&engine, alive = engine.AliveToken()](Component& sender) {
      if (!alive.expired()) engine.HandleChange(sender);
    };
}

}  // namespace

void TQelSkinEngine::SetStartOpener(std::function<void(const QUrl&)> opener) {
  platform::Lock guard(OpenerLock());
  Opener() = std::move(opener);
}

// Returns a copy made under the lock. An empty setting selects the skin-file manager's path, so
// setting an empty path goes back to that default.
std::string SkinEnginePackagePath() {
  platform::Lock guard(PathLock());
  if (PackagePathSetting().empty()) return TSkinFileManager::SkinPackagePath();
  return PackagePathSetting();
}

void SetSkinEnginePackagePath(const std::string& path) {
  platform::Lock guard(PathLock());
  PackagePathSetting() = path;
}

void ForEachSkinEngine(const std::function<void(TQelSkinEngine&)>& visit) {
  EngineList& list = Engines();
  // The lock is held for the whole walk, so an engine being destroyed on another thread waits in
  // its destructor until the walk is over.
  platform::Lock guard(list.lock);
  for (TQelSkinEngine* engine : list.engines) visit(*engine);
}

TQelSkinEngine::TQelSkinEngine(Component* owner) : Component(owner) {
  EngineList& list = Engines();
  platform::Lock guard(list.lock);
  // From here on ForEachSkinEngine can reach the engine, although its ownerForm_ stays null until
  // a load sets it.
  list.engines.push_back(this);
}

// The engine leaves the list before anything is torn down, so no walk meets a half-destroyed one.
// The inner block releases the lock before the popup is deleted; with no popup made, the delete
// does nothing.
TQelSkinEngine::~TQelSkinEngine() {
  {
    EngineList& list = Engines();
    platform::Lock guard(list.lock);
    list.engines.erase(std::remove(list.engines.begin(), list.engines.end(), this), list.engines.end());
  }
  delete menuPopup_.Get();
}

// The destructor deletes whichever popup is held at that time, so a menu passed in here must not
// be freed a second time elsewhere.
void TQelSkinEngine::SetMenuPopup(TPopupMenu* menu) { menuPopup_.Reset(menu); }

void TQelSkinEngine::LoadSkinFromFile(const std::string& /*path*/) {
  if (Owner() == nullptr) throw EQelSkinException("TQelSkinEngine.Create: owner is nil");
  auto* form = dynamic_cast<Form*>(Owner());
  if (form == nullptr) throw EInvalidCast("Invalid class typecast");
  // Set before the build starts, so the look-ups and the tree walk already work on this form while
  // it is being built, and also after a build that failed halfway.
  ownerForm_ = form;

  // Clears the flag in its destructor, so IsLoading() turns false again when any step below
  // throws.
  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    ~Loading() { flag = false; }
  } loading(loading_);

  // Read once, so the shared package and the manager are opened from the same path even if the
  // setting changes in between.
  const std::string packagePath = SkinEnginePackagePath();
  // Shared with the manager and the other forms: the package is read once, and each picture decoded once.
  const std::shared_ptr<const SkinPackage> package = SharedSkinPackage(packagePath);
  TSkinFileManager& manager = SkinFileManager();
  manager.OpenPackage(packagePath);
  const pugi::xml_document* doc = manager.Document();
  if (doc == nullptr) throw EQelSkinException("xml: failed to load skin " + manager.FileName());
  if (!SkinRoot(*doc)) throw EQelSkinException("xml: not a Brisko_Skin");
  // A pugi node is a handle into its document, so the manager's document has to stay loaded until
  // the last use of `skin` below.
  const pugi::xml_node skin = FindSkinOf(*doc, *form);
  if (!skin) throw EQelSkinException("xml: couldn't find a skin for form: " + form->Name());

  ApplySkinToForm(*form, skin, package.get(), SkinBuildRules{.strictReferences = true, .tabSheetOwners = true});
  form->SetCommand(SkinText(skin, "helpUri"));

  for (QObject* child : form->children()) {
    if (auto* bar = dynamic_cast<TQelFancyScrollBar*>(child)) bar->Layout();
  }
  // The controls of a tab sheet are built after the sheet joined its page control: only the active page's stay shown.
  WalkOwned([](Component* c) {
    if (auto* pages = dynamic_cast<TQelFancyPageControl*>(c)) pages->UpdatePages();
    return false;
  });
  // Comes last because it needs the finished component tree, and because events that are already
  // set by then must be left alone.
  ConnectEvents();
}

// Walks with an explicit stack instead of recursion. The form itself is the starting point and is
// not visited. Components wait on the stack as bare pointers, so `visit` must not free any that
// are still to come.
template <class F>
void TQelSkinEngine::WalkOwned(const F& visit) const {
  if (ownerForm_ == nullptr) return;
  // Depth first: a component, then what it owns, then its next sibling. `visit` returns true to stop.
  std::vector<const Component*> stack{ownerForm_};
  bool first = true;
  while (!stack.empty()) {
    const Component* c = stack.back();
    stack.pop_back();
    // Skipping here, before the children are pushed, leaves out the holder and every menu copy it
    // owns.
    if (typeid(*c) == typeid(MenuCopies)) continue;  // final: the same test as a cast, without the cast's search
    if (!first && visit(const_cast<Component*>(c))) return;
    first = false;
    // Pushed last to first, so the first child is popped first. If the form owns A and B, and A
    // owns C, the order is A, C, B.
    for (int i = c->ComponentCount() - 1; i >= 0; --i) stack.push_back(c->Components(i));
  }
}

// Only events the form has not set itself are taken over. The handlers hold the engine's alive token: a control
// made before the engine outlives it while the form goes.
void TQelSkinEngine::ConnectEvents() {
  // Every assignment below first tests that the event is empty, so running this again after
  // another load keeps the handlers already in place.
  const std::weak_ptr<void> alive = AliveToken();
  if (!ownerForm_->OnHelp)
    ownerForm_->OnHelp = [this, alive](uint16_t command, intptr_t data, bool& callHelp) {
      return !alive.expired() && HandleHelp(command, data, callHelp);
    };
  auto click = [this, alive](Component& sender) {
    if (!alive.expired()) HandleClick(sender);
  };
  auto dblClick = [this, alive](Component& sender) {
    if (!alive.expired()) HandleDblClick(sender);
  };
  WalkOwned([&](Component* c) {
    if (auto* item = dynamic_cast<TMenuItem*>(c)) {
      if (!item->OnClick) item->OnClick = click;
      TPopupMenu* menu = item->GetParentMenu();
      // Drawing and measuring are connected just for items whose menu is owner-drawn at this
      // moment; switching OwnerDraw on later does not add them.
      if (menu && menu->OwnerDraw) {
        if (!item->OnAdvancedDrawItem)
          item->OnAdvancedDrawItem = [this, alive](Component& sender, Canvas& canvas, TRect rect,
                                                   TOwnerDrawState state) {
            if (!alive.expired()) HandleDrawMenuItem(sender, canvas, rect, state);
          };
        if (!item->OnMeasureItem)
          item->OnMeasureItem = [this, alive](Component& sender, Canvas& canvas, int& width, int& height) {
            if (!alive.expired()) HandleMeasureMenuItem(sender, canvas, width, height);
          };
      }
    } else if (auto* menu = dynamic_cast<TPopupMenu*>(c)) {
      if (!menu->OnPopup)
        menu->OnPopup = [this, alive](Component& sender) {
          if (!alive.expired()) HandlePopup(sender);
        };
    } else if (auto* control = dynamic_cast<Control*>(c); control && control != ownerForm_) {
      if (!control->OnClick) control->OnClick = click;
      // A standard push button and the standard boxes report no double click.
      if (!dynamic_cast<HostedControl*>(control) && !control->OnDblClick) control->OnDblClick = dblClick;
      // Clicks on subitems take the same route as clicks on the list itself and so report the same
      // command.
      if (auto* list = dynamic_cast<TQelFancyListBox*>(control); list && !list->OnSubitemClick)
        list->OnSubitemClick = click;
      ConnectChange<TEdit>(*c, *this);
      ConnectChange<TComboBox>(*c, *this);
      ConnectChange<TQelFancyScrollBar>(*c, *this);
      ConnectChange<TQelFancyListBox>(*c, *this);
      ConnectChange<TQelFancyPageControl>(*c, *this);
    }
    return false;
  });
}

// Before the first load there is no form and this is false, so the handlers still pass events on
// to OnCommand.
bool TQelSkinEngine::FormGoing() const { return ownerForm_ != nullptr && ownerForm_->Destroying(); }

std::string TQelSkinEngine::DoCommand(const std::string& controlName, const std::string& command) {
  std::string response;
  bool handled = false;
  // The response goes back to the caller whether or not the handler set `handled`; the built-in
  // commands add nothing to it.
  if (OnCommand) OnCommand(*this, controlName, command, response, handled);
  if (!handled) RunBuiltinCommand(command);
  return response;
}

void TQelSkinEngine::RunBuiltinCommand(const std::string& command) {
  const size_t colon = command.find(':');
  const std::string normal =
      colon == std::string::npos ? Upper(command) : Upper(command.substr(0, colon + 1)) + command.substr(colon + 1);
  Form* form = ownerForm_;
  if (form == nullptr) return;
  if (normal == "MINIMIZE") {
    form->showMinimized();
  } else if (normal == "RESTORE") {
    // Show() alone would not undo a minimized state, hence showNormal(); raise() and
    // activateWindow() then bring the window to the front and give it the focus.
    form->Show();
    form->showNormal();
    form->raise();
    form->activateWindow();
  } else if (normal == "CLOSE") {
    form->Close();
  } else if (normal == "QUIT") {
    Application::Terminate();
  } else if (normal.starts_with("START:")) {
    const QUrl url = StartTarget(normal.substr(6));
    if (url.isEmpty()) return;
    // The opener is copied under the lock and called after its release, so an opener that itself
    // calls SetStartOpener does not deadlock. An empty function set there means nothing is opened.
    std::function<void(const QUrl&)> open;
    {
      platform::Lock guard(OpenerLock());
      open = Opener();
    }
    if (open) open(url);
  }
}

void TQelSkinEngine::HandleClick(Component& sender) {
  if (FormGoing()) return;
  std::string name = sender.Name();
  std::string command;
  if (auto* item = dynamic_cast<TMenuItem*>(&sender)) {
    command = item->Hint;
    // A menu item reports the name of the control its menu was popped up for, so the handler
    // learns which control the command concerns; without such a control the item's own name stays.
    if (TPopupMenu* menu = item->GetParentMenu(); menu && menu->PopupComponent) name = menu->PopupComponent->Name();
  } else if (auto* control = dynamic_cast<Control*>(&sender)) {
    command = control->Command();
  }
  if (command.empty()) command = "Click";
  // The added colon lets a bare "MENU" match while "MENUS" does not. "MENU:File" gives the item
  // name "File"; "MENU" and "MENU:" give an empty name, which stands for the whole menu.
  if (StartsText(command + ":", "MENU:")) {
    PopupMainMenuItem(&sender, command.size() > 5 ? command.substr(5) : std::string());
    return;
  }
  DoCommand(name, command);
}

void TQelSkinEngine::HandleDblClick(Component& sender) {
  if (FormGoing()) return;
  std::string command;
  if (auto* button = dynamic_cast<TQelFancyButton*>(&sender)) command = button->Command();
  if (command.empty()) command = "DblClick";
  DoCommand(sender.Name(), command);
}

void TQelSkinEngine::HandleChange(Component& sender) {
  if (!FormGoing()) DoCommand(sender.Name(), "Change");
}
void TQelSkinEngine::HandlePopup(Component& sender) {
  if (!FormGoing()) DoCommand(sender.Name(), "Popup");
}

void TQelSkinEngine::PopupMainMenuItem(Component* sender, const std::string& itemName) {
  // A component that has this name but is no popup menu fails the cast and counts as a missing
  // menu.
  auto* mainMenu = dynamic_cast<TPopupMenu*>(FindComponentR("MainMenu"));
  if (mainMenu == nullptr) throw EQelSkinException("TQelSkinEngine.HandleClick: main menu not present");
  TMenuItem* source = &mainMenu->Items();
  if (!itemName.empty()) {
    source = nullptr;
    // Looks through the top level of the main menu and not into submenus. A name that is not found
    // ends the call quietly, before any command is sent.
    for (int i = 0; i < mainMenu->Items().Count() && !source; ++i) {
      TMenuItem* item = mainMenu->Items().Items(i);
      if (SameText(item->Name(), itemName)) source = item;
    }
    if (source == nullptr) return;
  }
  // The mouse position is the fallback; a fancy button gets the menu at its lower left corner. A
  // button 20 high at screen position (100, 40) opens it at (100, 60).
  QPoint pos = QCursor::pos();
  if (auto* button = dynamic_cast<TQelFancyButton*>(sender)) pos = button->mapToGlobal(QPoint(0, button->height()));

  // Sent before the items are copied, so whatever the handler changes in the main menu (captions,
  // check marks, enabled states) shows up in the copies. `source` is already resolved, so the
  // handler must keep that item alive.
  DoCommand("MainMenu", "Popup");

  if (menuPopup_.Get() == nullptr) SetMenuPopup(new TPopupMenu(ownerForm_));
  TPopupMenu* popup = menuPopup_.Get();
  // The popup is emptied before the holders are deleted, so it does not keep listing items that
  // are about to be freed.
  popup->Items().Clear();
  if (menuCopies_) retiredMenuCopies_.push_back(menuCopies_);
  menuCopies_ = nullptr;
  // With a copy's click still on the call stack the count is above 0, and deleting the holders
  // would destroy the very handler that is running. They stay in the retired list until a popup
  // finds the count at 0.
  if (runningCopyClicks_ == 0) {
    for (Component* copies : retiredMenuCopies_) delete copies;
    retiredMenuCopies_.clear();
  }
  menuCopies_ = new MenuCopies(this);
  popup->OwnerDraw = mainMenu->OwnerDraw;
  popup->SetImages(mainMenu->Images());
  popup->OnPopup = [this](Component& s) { HandlePopup(s); };
  CopyMenuItems(*source, popup->Items());
  // A branch without items shows no popup and leaves the last position as it was.
  if (popup->Items().Count() > 0) {
    lastMenuPos_ = pos;
    popup->Popup(pos);
  }
}

void TQelSkinEngine::CopyMenuItems(TMenuItem& source, TMenuItem& dest) {
  for (int i = 0; i < source.Count(); ++i) {
    TMenuItem* from = source.Items(i);
    // Copies from every level get the same holder as owner, so deleting that one holder frees a
    // whole branch with its submenus.
    auto* copy = new tCMenuItem(menuCopies_ ? menuCopies_ : static_cast<Component*>(this));
    copy->Caption = from->Caption;
    copy->Enabled = from->Enabled;
    copy->Checked = from->Checked;
    copy->Default = from->Default;
    copy->ImageIndex = from->ImageIndex;
    copy->Visible = from->Visible;
    copy->Hint = from->Hint;
    // The copies belong to a holder owned by the engine, so their handlers capture `this` without
    // the alive token that ConnectEvents uses.
    copy->OnAdvancedDrawItem = [this](Component& s, Canvas& canvas, TRect rect, TOwnerDrawState state) {
      HandleDrawMenuItem(s, canvas, rect, state);
    };
    copy->OnMeasureItem = [this](Component& s, Canvas& canvas, int& width, int& height) {
      HandleMeasureMenuItem(s, canvas, width, height);
    };
    copy->OnClick = [this](Component& s) {
      // The copies (this one too) stay while its click runs, even when the click pops up the menu again.
      ++runningCopyClicks_;
      // Counts down in a destructor, so a click that throws does not leave the count raised and
      // keep old copies from being freed.
      struct Done {
        int& running;
        ~Done() { --running; }
      } done{runningCopyClicks_};
      HandleClickMenu(s);
    };
    dest.Add(copy);
    // Recurses with the item and its copy as the new pair; an item without sub-items ends the
    // recursion at once.
    CopyMenuItems(*from, *copy);
  }
}

void TQelSkinEngine::HandleMeasureMenuItem(Component& sender, Canvas& canvas, int& width, int& height) {
  auto* item = dynamic_cast<TMenuItem*>(&sender);
  if (item == nullptr) return;
  if (!item->IsLine()) height = canvas.TextHeight("0") + 6;
  // Makes room for the 28 pixels by which HandleDrawMenuItem indents the caption, plus 4 more.
  width += 32;
  // Gives -1 when no control has that name. A control narrower than 16 also gives a negative
  // result and is ignored in the same way.
  auto placeholderWidth = [this](const char* name) {
    auto* control = dynamic_cast<Control*>(FindComponentR(name));
    return control ? control->Width() - 16 : -1;
  };
  int w = -1;
  // Tags 2 and 3 take the placeholder's width even if the item becomes narrower; tag 4 can just
  // widen it. With a width of 182 so far, a placeholder of 180 gives 164 and is dropped, while one
  // of 220 gives 204 and is used.
  switch (item->Tag()) {
    case 2: w = placeholderWidth("SpeedDialListPlaceholder"); break;
    case 3: w = placeholderWidth("PresenceListPlaceholder"); break;
    case 4: w = placeholderWidth("ContactGroupListPlaceholder"); if (w < width) w = -1; break;
    default: break;
  }
  if (w >= 0) width = w;
}

void TQelSkinEngine::HandleDrawMenuItem(Component& sender, Canvas& canvas, TRect rect, uint16_t state) {
  auto* item = dynamic_cast<TMenuItem*>(&sender);
  if (item == nullptr) return;
  canvas.Brush.Style = BrushStyle::Solid;
  TColor text = 0x000000;
  // Both branches fill the background with white, so a selected item differs by the colour of its
  // text and check mark.
  if (state & odSelected) {
    text = 0x1376F6;
    FillGradient(canvas, rect, 0xFFFFFF, 0xFFFFFF);
  } else {
    canvas.Brush.Color = 0xFFFFFF;
    canvas.FillRect(rect);
  }
  canvas.Font.Color = text;
  if (item->Checked) {
    canvas.Pen.Color = text;
    const int x = rect.Left + 8, y = (rect.Top + rect.Bottom) / 2;
    // Draws the same tick three times, each one pixel lower, which makes its strokes thicker.
    for (int i = 0; i < 3; ++i) {
      canvas.MoveTo(x, y + i);
      canvas.LineTo(x + 2, y + i + 2);
      canvas.LineTo(x + 7, y + i - 3);
    }
  }
  // Bold is cleared explicitly for other items, so a style left on the canvas by a default item
  // does not carry over.
  if (item->Default)
    canvas.Font.Style |= fsBold;
  else
    canvas.Font.Style &= static_cast<uint8_t>(~fsBold);
  TPopupMenu* menu = item->GetParentMenu();
  TImageList* images = menu ? menu->Images() : nullptr;
  // The index is checked against the list's size, so an item whose image is missing is drawn
  // without one. The image is centred and moved down a pixel: 16 high in a row from 0 to 20, it
  // starts at 3.
  if (item->ImageIndex >= 0 && images && images->Count() > item->ImageIndex)
    images->Draw(canvas, rect.Left, (rect.Top + rect.Bottom - images->Height()) / 2 + 1, item->ImageIndex,
                 item->Enabled);
  // A separator ends here, before the caption is drawn.
  if (item->IsLine()) {
    const int middle = (rect.Top + rect.Bottom) / 2;
    canvas.Pen.Color = 0x9CD8FE;
    canvas.MoveTo(rect.Left + 8, middle);
    canvas.LineTo(rect.Right - 8, middle);
    return;
  }
  // `rect` is a copy and is changed this late because the tick, the image and the line above need
  // the full row. A text height of 14 in a row from 0 to 20 puts the caption's top at 3.
  rect.Left += 28;
  rect.Top = (rect.Top + rect.Bottom - canvas.TextHeight("0")) / 2;
  canvas.Brush.Style = BrushStyle::Clear;
  // Applied after the selection colour, so a disabled item's caption is grey even when selected; a
  // tick drawn earlier keeps the other colour.
  if (!item->Enabled) canvas.Font.Color = 0xC0C0C0;
  canvas.Font.Name = "Arial";
  // The caption as the menu shows it: with the hot key it was given underlined.
  canvas.DrawText(menu ? menu->DisplayCaption(*item) : item->Caption, rect, DT_LEFT);
}

// Returns true either way; the decision is carried by `callHelp`. The address goes through
// DoCommand, so OnCommand can take it over, and StartTarget still checks it before anything is
// opened.
bool TQelSkinEngine::HandleHelp(uint16_t /*command*/, intptr_t /*data*/, bool& callHelp) {
  if (ownerForm_ && StartsText(ownerForm_->Command(), "http")) {
    callHelp = false;
    DoCommand(Name(), "START:" + ownerForm_->Command());
  } else {
    callHelp = true;
  }
  return true;
}

Component* TQelSkinEngine::FindComponentR(const std::string& name) const {
  if (name.empty()) return nullptr;
  const uint64_t version = Component::TreeVersion();
  // One change in any component tree empties the whole cache, because the stored pointers may
  // refer to components that are gone. The members are written from a const method without a lock,
  // so calls have to stay on one thread.
  if (version != foundVersion_ || ownerForm_ != foundForm_) {
    foundByName_.clear();
    foundVersion_ = version;
    foundForm_ = ownerForm_;
  }
  std::string key(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (const auto it = foundByName_.find(key); it != foundByName_.end()) return it->second;
  Component* found = nullptr;
  // The assignment doubles as the stop signal: a stored non-null pointer converts to true and ends
  // the walk at the first match.
  WalkOwned([&](Component* c) { return SameText(c->Name(), name) && (found = c); });
  // A miss is stored as null as well, so asking again for an absent name costs no second walk
  // until the tree changes.
  foundByName_.emplace(std::move(key), found);
  return found;
}

Component* TQelSkinEngine::SafeFindComponentR(const std::string& name) const {
  Component* c = FindComponentR(name);
  if (c == nullptr) throw EQelSkinException("Component not found: " + name);
  return c;
}

Component* TQelSkinEngine::FindComponentByCommandR(const std::string& command) const {
  // An empty command is turned away because it would match the first component that has no command
  // set. Unlike names, commands are not cached, so each call walks the tree.
  if (command.empty()) return nullptr;
  Component* found = nullptr;
  WalkOwned([&](Component* c) {
    const std::string* own = CommandOf(*c);
    return own && SameText(*own, command) && (found = c);
  });
  return found;
}

Component* TQelSkinEngine::SafeFindComponentByCommandR(const std::string& command) const {
  Component* c = FindComponentByCommandR(command);
  if (c == nullptr) throw EQelSkinException("Component with command not found: " + command);
  return c;
}

int TQelSkinEngine::FindComponentsByCommandR(const std::string& command, std::vector<Component*>* list) const {
  if (list == nullptr || command.empty()) return 0;
  WalkOwned([&](Component* c) {
    const std::string* own = CommandOf(*c);
    if (own && SameText(*own, command)) list->push_back(c);
    return false;
  });
  // The list is not cleared first, so the result counts earlier entries too: 2 already present and
  // 3 matches give 5.
  return static_cast<int>(list->size());
}

int TQelSkinEngine::FindComponentsByCommandPrefixR(const std::string& prefix, std::vector<Component*>* list) const {
  // An empty prefix is let through and collects every menu item and control, including those whose
  // command is empty.
  if (list == nullptr) return 0;
  WalkOwned([&](Component* c) {
    const std::string* own = CommandOf(*c);
    if (own && StartsText(*own, prefix)) list->push_back(c);
    return false;
  });
  return static_cast<int>(list->size());
}

}  // namespace ui
