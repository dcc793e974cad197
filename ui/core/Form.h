#pragma once
// A top-level window of the program. Border style and icons become window flags; KeyPreview lets the form see
// keys before the focused control; ShowModal runs until ModalResult is set or the window closes; Enter and Escape
// click the default and cancel controls when the focused control does not use them.
#include <QEventLoop>
#include <string>

#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = uint8_t;
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7;

using TCloseEvent = std::function<void(Component& sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(Component& sender, bool& canClose)>;
// Help asked for with F1. A handler that clears `callHelp` has dealt with it; the program has no help viewer of
// its own, so what remains is nothing.
using THelpEvent = std::function<bool(uint16_t command, intptr_t data, bool& callHelp)>;

class Form : public Control {
 public:
  explicit Form(Component* owner);
  ~Form() override;
  // The window settings a skin carries.
  static std::vector<SkinProperty> SkinProperties();

  // The form's class name as its skin may name it ("TMainForm"); each form class of the program gives its own.
  virtual std::string ClassName() const { return "TForm"; }

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons icons);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle style);
  bool KeyPreview = false;

  // Clicked by Enter and Escape. Cleared by themselves when the control goes.
  void SetDefaultControl(Control* c) { default_.Reset(c); }
  void SetCancelControl(Control* c) { cancel_.Reset(c); }

  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Asks OnCloseQuery, then OnClose decides: hide (the default), free later, minimise or nothing.
  void Close();
  // Shows the form modally and runs until ModalResult is set or the form is closed (mrCancel). Returns the result.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result);
  bool IsModal() const { return loop_ != nullptr; }
  // True once the form's destructor has begun, before any component it owns is freed: its controls may still fire
  // events while they go (a page control reports a change as each sheet leaves), but the form's own state is no
  // longer whole, so handlers acting for the form ignore them.
  bool Destroying() const { return destroying_; }

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  THelpEvent OnHelp;

 protected:
  void Paint(Canvas& canvas) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplyWindowFlags();
  bool CloseQuery();

  TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TFormStyle formStyle_ = TFormStyle::fsNormal;
  TModalResult modalResult_ = mrNone;
  ComponentRef<Control> default_;
  ComponentRef<Control> cancel_;
  QEventLoop* loop_ = nullptr;
  bool destroying_ = false;
};

}  // namespace ui
