#pragma once
// TPageControl and TTabSheet: the plain page control of the standard controls, a row of tabs over a stack of
// sheets of which only the active one shows. A sheet is a page of the control it is placed in (its parent), in the
// order the sheets were placed; its caption is its tab's text. A click on a tab makes its sheet active and
// reports OnChange; making a sheet active from code reports nothing.
#include <QTabBar>
#include <string>
#include <vector>

#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TPageControl;

class TTabSheet : public Control {
 public:
  explicit TTabSheet(Component* owner);
  ~TTabSheet() override;
  static std::vector<SkinProperty> SkinProperties();

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // The page control the sheet is placed in; null when its parent is none.
  TPageControl* PageControl() const;
  // Index among the page control's sheets; -1 without one.
  int PageIndex() const;

 protected:
  void Paint(Canvas& canvas) override;

 private:
  std::string caption_;
};

class TPageControl : public Control {
 public:
  explicit TPageControl(Component* owner);
  ~TPageControl() override;
  static std::vector<SkinProperty> SkinProperties();

  int PageCount() const { return static_cast<int>(pages_.size()); }
  // Null for an index out of range.
  TTabSheet* Page(int index) const;
  TTabSheet* ActivePage() const;
  // A sheet of another control, or null: no active sheet.
  void SetActivePage(TTabSheet* sheet);
  int ActivePageIndex() const { return active_; }
  void SetActivePageIndex(int index);
  int TabHeight() const { return tabHeight_; }
  void SetTabHeight(int height);

  TNotifyEvent OnChange;

 protected:
  void childEvent(QChildEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TTabSheet;
  void Adopt(TTabSheet* sheet);
  void Release(TTabSheet* sheet);
  void CaptionChanged(TTabSheet* sheet);
  void Arrange();

  QTabBar* tabs_;
  std::vector<TTabSheet*> pages_;
  int active_ = -1;
  int tabHeight_ = 22;
  bool syncing_ = false;
};

}  // namespace ui
