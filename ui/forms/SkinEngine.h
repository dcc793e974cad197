#pragma once
// TQelSkinEngine: the component each skinned form owns, which builds the form from the program's skin package.
//
// Every engine that exists is on one process-wide list, walked under its lock with ForEachSkinEngine (the line
// slots find their forms' engines this way).
#include <functional>
#include <string>

#include "ui/core/Component.h"
#include "ui/core/Form.h"

namespace ui {

class TPopupMenu;

// A command of one of the form's controls: the control and its command text.
using TOnCommandEvent = std::function<void(Component* sender, const std::string& command)>;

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
  void LoadSkinFromFile(const std::string& path);

 private:
  Form* ownerForm_ = nullptr;
  ComponentRef<TPopupMenu> menuPopup_;
  bool loading_ = false;
};

// The package every engine reads: ProgramFolder + "skins/default.skn" unless set otherwise (tests do).
std::string SkinEnginePackagePath();
void SetSkinEnginePackagePath(const std::string& path);

// Calls `visit` for every engine that exists, in creation order, under the list's lock (`visit` must not make or
// free an engine).
void ForEachSkinEngine(const std::function<void(TQelSkinEngine&)>& visit);

}  // namespace ui
