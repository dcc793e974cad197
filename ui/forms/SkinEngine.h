#pragma once
// TQelSkinEngine: the component each skinned form owns, which builds the form from the program's skin package.
//
// Every engine that exists is on one process-wide list, walked under its lock with ForEachSkinEngine (the line
// slots find their forms' engines this way).
#include <QPoint>
#include <QUrl>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/core/Component.h"
#include "ui/core/Form.h"

namespace ui {

class Canvas;
class TMenuItem;
class TPopupMenu;
class TQelSkinEngine;
struct TRect;

// A command of one of the form's controls: the control's name and its command text (or the event's name). A
// handler that acts on it sets `outHandled`, which keeps the built-in commands from running; `outResponse` is what
// DoCommand returns.
using TOnCommandEvent = std::function<void(TQelSkinEngine& sender, const std::string& aControlName,
                                           const std::string& aCommand, std::string& outResponse, bool& outHandled)>;

class TQelSkinEngine : public Component {
 public:
  // The owner is the form the engine builds.
  explicit TQelSkinEngine(Component* owner);
  ~TQelSkinEngine() override;

  // The owner taken as a form; set by each load.
  Form* OwnerForm() const { return ownerForm_; }
  // The popup menu of "MENU:" commands; made on first use, owned by the form, freed with the engine.
  TPopupMenu* MenuPopup() const { return menuPopup_.Get(); }
  void SetMenuPopup(TPopupMenu* menu);
  TOnCommandEvent OnCommand;
  // True exactly while a load runs.
  bool IsLoading() const { return loading_; }

  // Builds the form from the skin package at SkinEnginePackagePath(); `path` is accepted and not used (every form
  // loads the program's one package). The form's part is the "Form" element named as the form, else as its class
  // name without the first letter, and in it the "Skin" element "Normal_View". Raises EQelSkinException:
  //   "TQelSkinEngine.Create: owner is nil"          the engine has no owner
  //   "xml: failed to load skin <path>"             the package holds no readable document
  //   "xml: not a Brisko_Skin"                      the document's root is another element
  //   "xml: couldn't find a skin for form: <name>"  the document has no skin for the form
  //   "Component not found: <name>"                 a reference names nothing
  // and EInvalidCast for an owner that is no form or a reference to a component of the wrong kind; the form's
  // own class of error for bad values. On an error the form keeps what was built so far.
  // After the build, the form's help event and every event the skin's controls leave unset are connected to the
  // handlers below, and the form's "helpUri" becomes its command.
  void LoadSkinFromFile(const std::string& path);

  // Builds the form by copying the components of `templateForm` (CloneComponent of the template into the form);
  // IsLoading is true while it runs. Raises as LoadSkinFromFile for the engine's owner, and EQelSkinException
  // "TQelSkinEngine.LoadSkinFromForm: no template form" without a template or with the form as its own.
  void LoadSkinFromForm(Form* templateForm);
  // Copies `source` into `dest`: name, tag and the properties of its class, with the engine's handlers in place
  // of what `dest` had. What `source` owns is copied with `dest` as owner (controls shown on the form), but for
  // the template form's own controls, menu items (copied with their menus) and skin engines; the template's
  // controls in a windowed `source` are copied into `dest` as their parent, owned by the form. The visibility
  // goes last. References between the copies (popup menus, image lists, list-box templates, a tab sheet's page
  // control) are resolved by name at the end; a name that finds nothing leaves the reference unset. A class the
  // toolkit cannot make raises EClassNotFound.
  void CloneComponent(Component& source, Component& dest);
  // Copies caption, tag, enabled, check mark, default, command, image index and visibility, connects the engine's
  // drawing, measuring and click handlers, and copies the sub-items into new items added to `dest`.
  void CloneMenuItem(const TMenuItem& source, TMenuItem& dest);

  // Writes the form into the skin package at `path`: its "Form" element in the document of the program's package
  // (SkinEnginePackagePath(); an empty document when that cannot be read) is rebuilt from the form's components,
  // its pictures become entries of their own, and the package at `path` is replaced in one step, keeping its other
  // entries and the previous file as "<path>.bak". Afterwards the skin-file manager is empty. Raises
  // EQelSkinException (the path is then left as it was) when the document has no "Brisko_Skin" root or the package
  // cannot be written.
  void SaveSkinToFile(const std::string& path);
  // SaveSkinToFile for a form that is closing: an error is logged (level 1, "EXCEPTION") and gives false.
  bool SaveSkinAtClose(const std::string& path) noexcept;

  // Passes the command to OnCommand; when that leaves it unhandled, runs the built-in command. Errors of the
  // handler propagate (the control's event guard stops them).
  virtual std::string DoCommand(const std::string& controlName, const std::string& command);
  // MINIMIZE, RESTORE, CLOSE, QUIT and "START:<target>" on the owner form; the part up to the first ":" is
  // compared ignoring case. Anything else does nothing. QUIT goes through Application::Terminate (the
  // application's termination checks decide).
  void RunBuiltinCommand(const std::string& command);

  // The event handlers below ignore the events of a form that is being destroyed (Form::Destroying).
  //
  // The control's command (a menu item's: its hint), else "Click". A command "MENU:<item>" pops up that branch of
  // the form's "MainMenu" (the whole menu for "MENU" or "MENU:") in place of reaching DoCommand.
  void HandleClick(Component& sender);
  void HandleClickMenu(Component& sender) { HandleClick(sender); }
  // A fancy button repeats its command; anything else reports "DblClick".
  void HandleDblClick(Component& sender);
  void HandleChange(Component& sender);
  void HandlePopup(Component& sender);
  // Raises EQelSkinException "TQelSkinEngine.HandleClick: main menu not present" without a "MainMenu" popup menu.
  void PopupMainMenuItem(Component* sender, const std::string& itemName);
  // The owner-drawn look of the menu items the engine connects.
  void HandleMeasureMenuItem(Component& sender, Canvas& canvas, int& width, int& height);
  void HandleDrawMenuItem(Component& sender, Canvas& canvas, TRect rect, uint16_t state);
  // The form's help: a help keyword starting "http" is opened as "START:" and stops the help (callHelp false).
  bool HandleHelp(uint16_t command, intptr_t data, bool& callHelp);

  // Depth-first over the form's owned tree in creation order, ignoring case; the first match wins. Commands are a
  // control's command and a menu item's hint. Names found (or not) are kept until any component tree changes
  // (Component::TreeVersion): the program looks its labels up several times a second.
  Component* FindComponentR(const std::string& name) const;
  // Raises EQelSkinException "Component not found: <name>".
  Component* SafeFindComponentR(const std::string& name) const;
  Component* FindComponentByCommandR(const std::string& command) const;
  // Raises EQelSkinException "Component with command not found: <command>".
  Component* SafeFindComponentByCommandR(const std::string& command) const;
  // Append every match and return the list's size; 0 without a list (and for an empty command).
  int FindComponentsByCommandR(const std::string& command, std::vector<Component*>* list) const;
  int FindComponentsByCommandPrefixR(const std::string& prefix, std::vector<Component*>* list) const;

  // Where "START:" targets go: http, https and mailto addresses, and files that exist; by default the desktop's
  // opener. Tests set their own.
  static void SetStartOpener(std::function<void(const QUrl&)> opener);
  // Where the popup of a "MENU:" command opened last.
  QPoint LastMenuPosition() const { return lastMenuPos_; }

 private:
  struct CloneRebind;
  void ConnectEvents();
  bool FormGoing() const;
  void CloneInto(Component& source, Component& dest, Component& templateForm, std::vector<CloneRebind>& rebinds);
  void ConnectCloned(Component& c);
  void CopyMenuItems(TMenuItem& source, TMenuItem& dest);
  template <class F>
  void WalkOwned(const F& visit) const;

  Form* ownerForm_ = nullptr;
  // FindComponentR's answers by lower-case name, valid for the tree version beside them.
  mutable std::unordered_map<std::string, Component*> foundByName_;
  mutable uint64_t foundVersion_ = 0;
  mutable const Form* foundForm_ = nullptr;
  ComponentRef<TPopupMenu> menuPopup_;
  // The copies of the "MENU:" popup on show, owned by one holder the engine owns. Each popup frees the copies of the
  // ones before, unless a copy's click is still running (then they go at a later popup). Look-ups pass them over:
  // they find the designed items and controls.
  Component* menuCopies_ = nullptr;
  std::vector<Component*> retiredMenuCopies_;
  int runningCopyClicks_ = 0;
  bool loading_ = false;
  QPoint lastMenuPos_;
};

// The package every engine reads: ProgramFolder + "skins/default.skn" unless set otherwise (tests do).
std::string SkinEnginePackagePath();
void SetSkinEnginePackagePath(const std::string& path);

// Calls `visit` for every engine that exists, in creation order, under the list's lock (`visit` must not make or
// free an engine).
void ForEachSkinEngine(const std::function<void(TQelSkinEngine&)>& visit);

}  // namespace ui
