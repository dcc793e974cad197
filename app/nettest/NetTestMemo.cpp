/*
 * Wraps a read-only QPlainTextEdit as a hosted control, to which the dialog appends the run's
 * text.
 */
#include "app/nettest/NetTestMemo.h"

namespace app {

TNetTestMemo::TNetTestMemo(ui::Component* owner) : ui::HostedControl(owner), edit_(new QPlainTextEdit) {
  edit_->setReadOnly(true);
  Host(edit_);
}

void TNetTestMemo::Append(const std::string& text) {
  // appendPlainText starts a new paragraph, so text needs no leading line break.
  edit_->appendPlainText(QString::fromStdString(text));
  edit_->ensureCursorVisible();
}

std::string TNetTestMemo::Text() const { return edit_->toPlainText().toStdString(); }

void TNetTestMemo::CopyAllToClipboard() {
  edit_->selectAll();
  edit_->copy();
}

}  // namespace app
