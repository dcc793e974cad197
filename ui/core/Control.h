#pragma once
// The base of every control: a QWidget that is also a Component, with the behaviour the forms are written for.
//
//  - Visible and Enabled are the control's own flags. A control whose parent is disabled still paints as enabled,
//    but takes no mouse or keyboard input.
//  - Hint shows as the tool tip only while ShowHint is set; Cursor takes the cursor ids of the forms.
//  - Click comes on the release of the left button inside the control after a press on it; a double click gives
//    OnDblClick and no second click.
//  - A right click (or the context-menu key) asks OnContextPopup first, then pops up the popup menu.
//  - Align and Anchors: the parent lays out its aligned children on every resize, and moves or stretches anchored
//    ones by how much the parent grew.
//  - Graphic (windowless) controls never take focus and stay below their windowed siblings.
//  - Every handler runs through the event guard (Application.h).
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/core/Colors.h"
#include "ui/core/Component.h"
#include "ui/core/Cursors.h"
#include "ui/core/Fonts.h"

namespace ui {

class Canvas;
class Control;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftFlag : uint16_t {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
using TShiftState = uint16_t;

using TNotifyEvent = std::function<void(Component& sender)>;
using TMouseEvent = std::function<void(Component& sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(Component& sender, TShiftState shift, int x, int y)>;
// Key codes are Qt's; a handler that sets `key` to 0 has used the key and nothing else sees it.
using TKeyEvent = std::function<void(Component& sender, int& key, TShiftState shift)>;
using TContextPopupEvent = std::function<void(Component& sender, QPoint mousePos, bool& handled)>;

// What a control pops up on a right click; the popup menus of the toolkit implement it.
class PopupMenuBase : public Component {
 public:
  using Component::Component;
  bool AutoPopup = true;
  // Set to the control the menu was popped up for, before it shows.
  Component* PopupComponent = nullptr;
  // Shows the menu at a global screen position.
  virtual void Popup(QPoint globalPos) = 0;
};

class Control : public QWidget, public Component {
 public:
  // `graphic` makes a windowless control: no focus, kept below windowed siblings.
  explicit Control(Component* owner, bool graphic = false);
  ~Control() override;

  // The visual parent. Setting it restacks the parent's graphic controls and takes the anchor origin anew.
  Control* Parent() const;
  void SetParent(QWidget* parent);

  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled, and so is every parent: the control takes input.
  bool EffectivelyEnabled() const;

  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  // The command text the skin gives the control (reported in place of the event name).
  const std::string& Command() const { return command_; }
  void SetCommand(const std::string& command) { command_ = command; }

  // With ParentColor set, the parent's colour; setting a colour clears ParentColor.
  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool parentColor);
  const FontSpec& Font() const { return font_; }
  void SetFont(const FontSpec& font);
  // True: the font follows the parent's (the default); setting a font clears it.
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool parentFont);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);

  PopupMenuBase* PopupMenu() const { return popupMenu_.Get(); }
  void SetPopupMenu(PopupMenuBase* menu) { popupMenu_.Reset(menu); }

  bool IsGraphic() const { return graphic_; }

  // Lays out the aligned children and moves the anchored ones now. `trigger` is the child whose change asks for
  // it; it wins ties of position within its alignment group.
  void Realign(Control* trigger = nullptr);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnResize;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TContextPopupEvent OnContextPopup;

  // What a click does; calls OnClick. Controls with their own click behaviour override it.
  virtual void Click();
  virtual void DblClick();

 protected:
  // Frees what it owns on its way out (its destructor, and a form's before its own): a window hidden first, so
  // that what goes marks nothing of it for repainting, then every owned component, last created first, each found
  // at once in this control's list of children (see the body).
  void FreeOwnedComponents();

  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseEnter();
  virtual void MouseLeave();
  // Paints the control; the canvas starts with the control's font and colour.
  virtual void Paint(Canvas& canvas);

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  // Calls a handler when it is set, through the event guard.
  template <class H, class... A>
  void Fire(const H& handler, A&&... args) {
    if (handler) GuardedCall([&] { handler(std::forward<A>(args)...); });
  }
  static void GuardedCall(const std::function<void()>& f);

 private:
  friend class AlignPass;
  void UpdateAnchorRules();
  void ApplyFontToChildren();

  bool graphic_;
  bool visible_ = true;
  bool enabled_ = true;
  Qt::FocusPolicy focusWhenEnabled_ = Qt::ClickFocus;
  bool showHint_ = false;
  bool parentFont_ = true;
  bool parentColor_ = true;  // as with fonts, controls take their parent's colour until given one
  bool clicked_ = false;
  bool aligning_ = false;
  std::string hint_;
  std::string command_;
  TCursor cursor_ = crDefault;
  TColor color_ = clBtnFace;
  FontSpec font_;
  TAlign align_ = TAlign::alNone;
  TAnchors anchors_ = akLeft | akTop;
  ComponentRef<PopupMenuBase> popupMenu_;
  // Bounds and parent size when the anchors were last taken.
  QRect anchorBounds_;
  QSize anchorParentSize_;
};

// Lowers the graphic children of `parent` below its windowed ones, keeping their order among themselves; with
// `deep`, the same for every descendant. For loaders that create controls out of painting order.
void RestackGraphicControls(QWidget* parent, bool deep = false);
// Places a graphic control that has just joined its parent above the other graphic controls and below every
// windowed sibling.
void StackNewGraphicControl(Control& control);

// While one is alive on a thread, graphic controls that join a parent there are stacked when the outermost one
// ends, each parent's at once, as they would have been one by one. Qt finds a widget's place among its siblings
// by a walk through them, so a form of thousands of labels stacked one at a time took time growing with the square
// of its labels. For loaders that make many controls.
class GraphicStackingBatch {
 public:
  GraphicStackingBatch();
  ~GraphicStackingBatch();
  GraphicStackingBatch(const GraphicStackingBatch&) = delete;
  GraphicStackingBatch& operator=(const GraphicStackingBatch&) = delete;
};

// The modifier and button state of a Qt event as shift flags.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);

}  // namespace ui
