/*
 * Extends QTextEdit with picture insertion through RTF, a replaceable popup menu and printing that
 * reports success.
 */
#include "ui/standard/RichEdit.h"

#include <QContextMenuEvent>
#include <QPrinter>
#include <memory>

#include "ui/core/Application.h"
#include "ui/standard/RichText.h"

namespace ui {

tQelRichEdit::tQelRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(true);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void tQelRichEdit::InsertPicture(const Bitmap& picture) { RichEditInsertGraphic(*this, picture); }

void tQelRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  // Never the built-in menu: the control's own, or nothing.
  event->accept();
  PopupMenuBase* menu = popupMenu_.Get();
  if (menu == nullptr) return;
  // A menu opened from the keyboard has no useful pointer position, so it appears under the caret;
  // cursorRect is in viewport coordinates and must be mapped from there.
  const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                 : viewport()->mapToGlobal(cursorRect().bottomLeft());
  Guarded([&] {
    menu->PopupComponent = nullptr;
    menu->Popup(at);
  });
}

bool tQelRichEdit::Print(const std::string& Caption, QPrinter* printer) {
  // Owns the default printer for the length of this call; a printer passed in stays the caller's.
  std::unique_ptr<QPrinter> own;
  if (printer == nullptr) {
    own = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer = own.get();
  }
  printer->setDocName(QString::fromStdString(Caption));
  if (!printer->isValid()) return false;
  document()->print(printer);
  // Printing itself returns nothing, so a failed or cancelled job is detected from the printer's
  // state afterwards.
  return printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
}

}  // namespace ui
