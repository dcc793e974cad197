#pragma once
// What the command actions share: skin lookups on the main window, list fields, the number field.
#include <string>

#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/standard/Edit.h"

namespace app::command_actions {

// The skin's component of that name and kind, or nullptr.
template <class T>
T* SkinFind(TQVO_Form_Main& Main, const std::string& Name) {
  ui::TQelSkinEngine* engine = Main.SkinEngine();
  return engine != nullptr ? dynamic_cast<T*>(engine->FindComponentR(Name)) : nullptr;
}

// The same, raising "Component not found: <name>" when the skin lacks it.
template <class T>
T& SkinGet(TQVO_Form_Main& Main, const std::string& Name) {
  if (T* found = SkinFind<T>(Main, Name)) return *found;
  throw base::Exception("Component not found: " + Name);
}

// Field Index (from 0) of a list line whose fields are separated by the byte 1; empty past the last.
inline std::string ItemField(const std::string& Line, int Index) {
  size_t start = 0;
  for (int i = 0; i < Index; ++i) {
    start = Line.find('\x01', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return Line.substr(start, Line.find('\x01', start) - start);
}

// Field Index of the selected line of a list; empty without a selection.
inline std::string SelectedField(const ui::TQelFancyListBox& List, int Index) {
  const int selected = List.ItemIndex();
  if (selected < 0 || selected >= List.Items().Count()) return {};
  return ItemField(List.Items().Strings(selected), Index);
}

// The number field gets Text, the focus and the caret at its end, nothing selected.
inline void PutNumber(TQVO_Form_Main& Main, const std::string& Text, bool Focus = true) {
  auto& number = SkinGet<ui::TEdit>(Main, "Edit_PhoneNum");
  number.SetText(Text);
  if (Focus) number.LineEdit()->setFocus();
  number.LineEdit()->setCursorPosition(number.LineEdit()->text().size());
  number.LineEdit()->deselect();
}

// Clicks the skin button "B_Dial".
inline void ClickDial(TQVO_Form_Main& Main) { SkinGet<ui::Control>(Main, "B_Dial").Click(); }

}  // namespace app::command_actions
