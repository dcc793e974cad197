#pragma once
// tQelRichEdit: the chat window's text control. Unicode text with fonts and colours, pictures inserted at the
// caret as image fragments (InsertPicture, or RichEditInsertGraphic/RichEditInsertRtf), a right click that shows
// only the control's own popup menu (none at all without one), and printing through the system's printers.
#include <QTextEdit>
#include <string>

#include "ui/core/Control.h"
#include "ui/graphics/Bitmap.h"

class QPrinter;

namespace ui {

class tQelRichEdit : public QTextEdit {
 public:
  explicit tQelRichEdit(QWidget* parent = nullptr);

  // The menu a right click (or the menu key) pops up, once, at the pointer; cleared by itself when it goes.
  PopupMenuBase* PopupMenu() const { return popupMenu_.Get(); }
  void SetPopupMenu(PopupMenuBase* menu) { popupMenu_.Reset(menu); }

  // The picture at the caret, replacing the selection.
  void InsertPicture(const Bitmap& picture);

  // Prints the whole text with Caption as the document's title, page after page; on `printer` when given, else on
  // the default printer. False when the printer cannot be started.
  bool Print(const std::string& Caption, QPrinter* printer = nullptr);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  ComponentRef<PopupMenuBase> popupMenu_;
};

}  // namespace ui
