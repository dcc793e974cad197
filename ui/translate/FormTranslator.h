#pragma once
// Translating forms from the language table: the form's caption and hint, then every component in the form's
// component order, keyed "<form>.<component>.<property>":
//   every control "hint"; labels, check boxes, radio buttons, panels, buttons and tab sheets "caption"; menu items other than
//   separators "caption" and "hint"; list and combo boxes "items[n]"; tab sets "tabs[n]" (n with as many digits
//   as the list's largest index).
// A value equal to the component's own name stays as it is. OnTranslateProperty may take over a property.
//
// With AutoRefresh, each translated form is connected (a tFormConnector component on the form) and a one-second
// timer watches the language file: when its time changes, the table is read again and the connected forms are
// translated anew.
#include <QTimer>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/translate/LanguageTable.h"
#include "ui/core/Form.h"

namespace ui {

class FormTranslator;

using TTranslatePropertyEvent = std::function<void(std::string& text, std::string& key, bool& handled,
                                                   Component& component, const std::string& propertyName)>;

// Ties a form to the translator that refreshes it; freed with the form, it takes the form off the list.
class tFormConnector : public Component {
 public:
  tFormConnector(Form& form, FormTranslator* translator);
  ~tFormConnector() override;
  Form& ConnectedForm() const { return form_; }

 private:
  friend class FormTranslator;
  Form& form_;
  FormTranslator* translator_;
};

class FormTranslator {
 public:
  explicit FormTranslator(base::translate::LanguageTable& table);
  ~FormTranslator();
  FormTranslator(const FormTranslator&) = delete;
  FormTranslator& operator=(const FormTranslator&) = delete;

  bool AutoRefresh = false;
  // The font character set given to the form and to every control with a font of its own; -1 leaves them.
  int ProgramCharset = -1;
  TTranslatePropertyEvent OnTranslateProperty;

  void TranslateComponent(Form& form);
  // What the timer does each second: on a change of the language file's time (the first look only records it),
  // reads the table again and translates the connected forms. True when it translated.
  bool CheckLanguageFile();
  int ConnectedForms() const { return static_cast<int>(connectors_.size()); }

 private:
  friend class tFormConnector;
  void Connect(Form& form);
  void Disconnect(tFormConnector* connector);
  std::string Translate(Component& component, const std::string& key, const std::string& property,
                        const std::string& value);
  void TranslateList(Component& component, const std::string& prefix, const std::string& property, int count,
                     const std::function<std::string(int)>& get, const std::function<void(int, std::string)>& set);

  base::translate::LanguageTable& table_;
  std::vector<tFormConnector*> connectors_;
  QTimer timer_;
  bool haveTime_ = false;
  timespec lastTime_{};
};

// The program's translator: over the process's language table (base::translate::LngTable), with the auto-refresh
// switch and the character set of the interface language as they are now. Made on first use, made again when the
// table has been made again (LngInitialize), freed with the application object. GUI thread only.
FormTranslator& LngFormTranslator();
// Translates the form with the program's translator, `filter` (may be empty) becoming its property hook.
void LngTranslateComponent(Form& form, TTranslatePropertyEvent filter);

}  // namespace ui
