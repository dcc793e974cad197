/*
 * Walks a form's components, finds out by dynamic_cast which texts each one has, and passes every
 * such text through Translate, which asks the hook first and the language table after it. With
 * refresh on, the form also gets a connector component, and a timer shared by the connected forms
 * compares the language file's time and repeats the walk after a change. Connector and translator
 * point at each other, so whichever dies first clears the link. LngFormTranslator keeps one such
 * translator for the process and ties its life to the application object.
 */
#include "ui/translate/FormTranslator.h"

#include <QApplication>
#include <QPointer>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/translate/Language.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Application.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/pages/QelBtn.h"
#include "ui/controls/Label.h"
#include "ui/controls/TabSet.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"

namespace ui {

using base::translate::ListKey;

// The form is passed on as the owner, so the connector shows up among the form's components, where
// Connect looks for it.
tFormConnector::tFormConnector(Form& form, FormTranslator* translator)
    : Component(&form), form_(form), translator_(translator) {}

tFormConnector::~tFormConnector() {
  // The pointer is null when the translator was destroyed before the form.
  if (translator_) translator_->Disconnect(this);
}

FormTranslator::FormTranslator(base::translate::LanguageTable& table) : table_(table) {
  // The timer is only set up here; Connect starts it with the first form and Disconnect stops it
  // after the last.
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Guarded([this] { CheckLanguageFile(); }); });
}

FormTranslator::~FormTranslator() {
  timer_.stop();
  // The connectors belong to their forms and may live on, so they must not call Disconnect on a
  // translator that is gone.
  for (tFormConnector* c : connectors_) c->translator_ = nullptr;
}

void FormTranslator::Connect(Form& form) {
  // Makes repeated translation harmless: a form gets one connector per translator, and one that
  // belongs to another translator does not count.
  for (int i = 0; i < form.ComponentCount(); ++i)
    if (auto* c = dynamic_cast<tFormConnector*>(form.Components(i)); c && c->translator_ == this) return;
  connectors_.push_back(new tFormConnector(form, this));
  if (!timer_.isActive()) timer_.start();
}

void FormTranslator::Disconnect(tFormConnector* connector) {
  connectors_.erase(std::remove(connectors_.begin(), connectors_.end(), connector), connectors_.end());
  if (connectors_.empty()) timer_.stop();
}

bool FormTranslator::CheckLanguageFile() {
  const std::string name = table_.FileName();
  struct stat st {};
  const bool exists = !name.empty() && ::stat(name.c_str(), &st) == 0;
  // A missing file counts as time zero, so deleting the file or bringing it back is a change as
  // well.
  const timespec now = exists ? st.st_mtim : timespec{};
  // Tests for a different time, not a later one, so putting an older file in place also triggers
  // the refresh.
  const bool changed = haveTime_ && (now.tv_sec != lastTime_.tv_sec || now.tv_nsec != lastTime_.tv_nsec);
  haveTime_ = true;
  lastTime_ = now;
  if (!changed) return false;
  QApplication::beep();
  table_.Finalize();  // the next lookup reads the changed file
  // Loops over a copy, because the translation calls Connect and the hook, and connectors_ may
  // change meanwhile.
  std::vector<tFormConnector*> connected = connectors_;
  for (tFormConnector* c : connected) TranslateComponent(c->ConnectedForm());
  return true;
}

std::string FormTranslator::Translate(Component& component, const std::string& key, const std::string& property,
                                      const std::string& value) {
  std::string text = value;
  std::string k = key;
  bool handled = false;
  // The hook works on copies and may rewrite both text and key. The name check and the lookup
  // below use what it leaves, and with handled set its text is final.
  if (OnTranslateProperty) OnTranslateProperty(text, k, handled, component, property);
  if (handled) return text;
  if (!component.Name().empty() && text == component.Name()) return text;
  return table_.TranslateText(text, k);
}

void FormTranslator::TranslateList(Component& component, const std::string& prefix, const std::string& property,
                                   int count, const std::function<std::string(int)>& get,
                                   const std::function<void(int, std::string)>& set) {
  for (int i = 0; i < count; ++i) {
    // Items of a nameless component get an empty key but still go through Translate, so the hook
    // sees them.
    const std::string key = prefix.empty() ? std::string() : ListKey(prefix, property, i, count);
    set(i, Translate(component, key, property, get(i)));
  }
}

void FormTranslator::TranslateComponent(Form& form) {
  if (AutoRefresh && !table_.FileName().empty()) Connect(form);
  if (ProgramCharset >= 0) {
    auto setCharset = [this](Control& c) {
      FontSpec font = c.Font();
      // A font that already has the character set is not set again, which matters as every refresh
      // comes through here.
      if (font.Charset == ProgramCharset) return;
      font.Charset = ProgramCharset;
      c.SetFont(font);
    };
    setCharset(form);
    // Controls that follow their parent's font are passed over, as they would otherwise end up
    // with a font of their own.
    for (int i = 0; i < form.ComponentCount(); ++i)
      if (auto* c = dynamic_cast<Control*>(form.Components(i)); c && !c->ParentFont()) setCharset(*c);
  }
  const std::string formName = form.Name();
  // The current text serves as the default, so a refresh passes in the earlier translation. It is
  // the key that finds the new one, as when "Linija 1" becomes "Linija 2".
  form.SetHint(Translate(form, formName + ".hint", "hint", form.Hint()));
  form.SetCaption(Translate(form, formName + ".caption", "caption", form.Caption()));

  for (int i = 0; i < form.ComponentCount(); ++i) {
    Component* c = form.Components(i);
    // For a component "Dial" on the form "Main" the prefix is "Main.Dial" and the caption key
    // "Main.Dial.caption".
    const std::string prefix = c->Name().empty() ? std::string() : formName + "." + c->Name();
    auto key = [&](const char* property) { return prefix.empty() ? std::string() : prefix + "." + property; };
    auto caption = [&](auto* control) {
      control->SetCaption(Translate(*c, key("caption"), "caption", control->Caption()));
    };
    if (auto* control = dynamic_cast<Control*>(c))
      control->SetHint(Translate(*c, key("hint"), "hint", control->Hint()));
    // These are separate tests and not an else chain, so a component that matches several classes
    // is handled by each of them.
    if (auto* x = dynamic_cast<TLabel*>(c)) caption(x);
    if (auto* x = dynamic_cast<TButtonControl*>(c)) caption(x);  // push buttons, check boxes, radio buttons
    if (auto* x = dynamic_cast<TPanel*>(c)) caption(x);
    if (auto* x = dynamic_cast<TQelFancyButton*>(c)) caption(x);
    if (auto* x = dynamic_cast<TCustomQelBtn*>(c)) caption(x);
    if (auto* x = dynamic_cast<TQelFancyTabSheet*>(c)) caption(x);
    if (auto* item = dynamic_cast<TMenuItem*>(c); item && !item->IsLine()) {
      item->Caption = Translate(*c, key("caption"), "caption", item->Caption);
      item->Hint = Translate(*c, key("hint"), "hint", item->Hint);
    }
    if (auto* list = dynamic_cast<TListBox*>(c)) {
      TranslateList(*c, prefix, "items", list->Count(), [&](int n) { return list->Item(n); },
                    [&](int n, std::string s) { list->SetItem(n, s); });
    }
    if (auto* combo = dynamic_cast<TComboBox*>(c)) {
      TranslateList(*c, prefix, "items", combo->Count(), [&](int n) { return combo->Item(n); },
                    [&](int n, std::string s) { combo->SetItem(n, s); });
    }
    if (auto* tabs = dynamic_cast<TQELTabSet*>(c)) {
      TranslateList(*c, prefix, "tabs", tabs->Tabs().Count(), [&](int n) { return tabs->Tabs().Strings(n); },
                    [&](int n, std::string s) { tabs->Tabs().SetStrings(n, std::move(s)); });
    }
  }
}

namespace {

struct ProgramTranslator {
  std::unique_ptr<FormTranslator> translator;
  // Kept only to compare addresses and never read through, as the table may have been freed by
  // then.
  const base::translate::LanguageTable* table = nullptr;
  QPointer<QCoreApplication> application;  // the one whose end frees the translator
};

ProgramTranslator& TheProgramTranslator() {
  static ProgramTranslator p;
  return p;
}

}  // namespace

FormTranslator& LngFormTranslator() {
  ProgramTranslator& p = TheProgramTranslator();
  base::translate::LanguageTable& table = base::translate::LngTable();
  if (!p.translator || p.table != &table) {
    // The old translator goes first and releases its connectors. Its forms are refreshed again
    // only once they are translated with the new one.
    p.translator.reset();
    p.translator = std::make_unique<FormTranslator>(table);
    p.table = &table;
  }
  // Its timer must not outlive the application's event loop.
  if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr && p.application != app) {
    p.application = app;
    QObject::connect(app, &QObject::destroyed, [] {
      ProgramTranslator& q = TheProgramTranslator();
      q.translator.reset();
      q.table = nullptr;
    });
  }
  // Both settings are copied on every call, so values set directly on the program's translator
  // last only until the next one.
  p.translator->AutoRefresh = base::translate::LngAutoRefresh();
  p.translator->ProgramCharset = base::translate::LngProgramCharset();
  return *p.translator;
}

void LngTranslateComponent(Form& form, TTranslatePropertyEvent filter) {
  FormTranslator& translator = LngFormTranslator();
  // The filter stays in place after the call and also serves the timed refreshes, so whatever it
  // refers to must live until another call replaces it. An empty filter removes the hook.
  translator.OnTranslateProperty = std::move(filter);
  translator.TranslateComponent(form);
}

}  // namespace ui
