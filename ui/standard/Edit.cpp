/*
 * Wraps a QLineEdit as a toolkit control, reports its text changes and holds its height to one
 * line of text. The constructor hosts the line edit and connects its signal to OnChange. Changes
 * of auto-size, border, font or bounds all lead to AdjustHeight, which alone decides the height.
 * An event filter on the line edit sets the selection when the focus arrives.
 */
#include "ui/standard/Edit.h"

#include <QEvent>
#include <QFontMetrics>

namespace ui {

TEdit::TEdit(Component* owner) : HostedControl(owner), line_(new QLineEdit) {
  SetColor(clWindow);
  SetBounds(0, 0, 121, 21);
  Host(line_);
  line_->installEventFilter(this);
  // textChanged also fires for text set from code, which textEdited would not; setting the same
  // text again fires nothing.
  QObject::connect(line_, &QLineEdit::textChanged, line_, [this](const QString&) { Fire(OnChange, *this); });
  AdjustHeight();
}

std::string TEdit::Text() const { return line_->text().toStdString(); }

void TEdit::SetText(const std::string& text) { line_->setText(QString::fromStdString(text)); }

void TEdit::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustHeight();
}

void TEdit::SetBorderStyle(TEditBorderStyle style) {
  borderStyle_ = style;
  line_->setFrame(style == TEditBorderStyle::bsSingle);
  AdjustHeight();
}

void TEdit::AdjustHeight() {
  if (!autoSize_) return;
  // One line of text and the frame: 3 pixels above and below with a border, 1 without.
  const int frame = borderStyle_ == TEditBorderStyle::bsSingle ? 6 : 2;
  // With a font 16 pixels high this gives 22 with a border and 18 without.
  const int h = QFontMetrics(font()).height() + frame;
  // SetHeight leads back here through resizeEvent; the comparison ends that loop once the height
  // fits.
  if (h != Height()) SetHeight(h);
}

void TEdit::changeEvent(QEvent* event) {
  HostedControl::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustHeight();
}

void TEdit::resizeEvent(QResizeEvent* event) {
  HostedControl::resizeEvent(event);
  AdjustHeight();  // an auto-sized box keeps its height whatever bounds it is given
}

bool TEdit::eventFilter(QObject* watched, QEvent* event) {
  // The queued call reads autoSelect_ when it runs, not when the focus arrives, and Qt drops it if
  // the line edit is destroyed first.
  if (watched == line_ && event->type() == QEvent::FocusIn) {
    // The line edit sets its own selection after the focus event; ours comes after it.
    QMetaObject::invokeMethod(
        line_, [this] { autoSelect_ ? line_->selectAll() : line_->deselect(); }, Qt::QueuedConnection);
  }
  return HostedControl::eventFilter(watched, event);
}

std::vector<SkinProperty> TEdit::SkinProperties() {
  using namespace skinprop;
  // The skin default for autoSize is false although a new TEdit starts with true, so the two
  // defaults must not be confused.
  return {
      CopyPhase(Value<TEdit, std::string>("text", &TEdit::Text, &TEdit::SetText, std::string()), 1),
      Value<TEdit, bool>("autoSize", &TEdit::AutoSize, &TEdit::SetAutoSize, false, SkinWrite::UnlessDefault),
      Value<TEdit, bool>("autoSelect", &TEdit::AutoSelect, &TEdit::SetAutoSelect, true, SkinWrite::UnlessDefault),
      Enum<TEdit, TEditBorderStyle>("borderStyle", &TEdit::BorderStyle, &TEdit::SetBorderStyle, 2,
                                    TEditBorderStyle::bsSingle, SkinWrite::UnlessDefault),
      OptionalColorGroup(),
      FontGroup(),
  };
}

}  // namespace ui
