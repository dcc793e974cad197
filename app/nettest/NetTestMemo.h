#pragma once
// The network test's output box: read-only multi-line text that grows at the end.
#include <QPlainTextEdit>
#include <string>

#include "ui/standard/HostedControl.h"

namespace app {

class TNetTestMemo : public ui::HostedControl {
 public:
  explicit TNetTestMemo(ui::Component* owner);
  // Adds text as new lines at the end and scrolls to it.
  void Append(const std::string& text);
  std::string Text() const;
  // Selects everything and copies it to the clipboard.
  void CopyAllToClipboard();
  QPlainTextEdit* TextEdit() const { return edit_; }

 private:
  QPlainTextEdit* edit_;
};

}  // namespace app
