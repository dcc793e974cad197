#pragma once
// TQELTabSet: a row of owner-drawn tabs along the top of the control, one per entry of its string list Tabs, in
// order. Writing an entry (a translation does so by index) repaints the tab set with the new caption.
//
// A press on a tab asks OnChange, which may refuse, and then selects it; the release gives OnClick as for any
// control. Tabs that do not fit are not shown; FirstIndex says which tab comes first, and selecting a tab scrolls
// it into view. With the owner-draw style OnMeasureTab gives each tab's width and OnDrawTab paints its face.
#include <functional>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "ui/core/Canvas.h"
#include "ui/core/Control.h"

namespace ui {

BASE_EXCEPTION_CLASS(ETabSetError, base::Exception);

enum class TTabStyle { tsStandard, tsOwnerDraw };

using TTabChangeEvent = std::function<void(Component& sender, int newTab, bool& allowChange)>;
using TDrawTabEvent = std::function<void(Component& sender, Canvas& canvas, const TRect& rect, int index,
                                         bool selected)>;
using TMeasureTabEvent = std::function<void(Component& sender, int index, int& width)>;

class TQELTabSet : public Control {
 public:
  // The captions. Every change repaints the tab set and keeps TabIndex inside the list.
  class TabList {
   public:
    int Count() const { return list_.Count(); }
    // Index errors raise EStringListError.
    const std::string& Strings(int index) const { return list_.Strings(index); }
    void SetStrings(int index, std::string text);
    const std::string& operator[](int index) const { return Strings(index); }
    int Add(std::string text);
    void Insert(int index, std::string text);
    void Delete(int index);
    void Clear();
    int IndexOf(std::string_view text) const { return list_.IndexOf(text); }
    void Assign(const base::TStringList& other);
    const base::TStringList& List() const { return list_; }

   private:
    friend class TQELTabSet;
    explicit TabList(TQELTabSet& owner) : owner_(owner) {}
    TQELTabSet& owner_;
    base::TStringList list_;
  };

  explicit TQELTabSet(Component* owner);

  TabList& Tabs() { return tabs_; }
  const TabList& Tabs() const { return tabs_; }

  int TabIndex() const { return tabIndex_; }
  // -1 selects no tab. OnChange may refuse; an index outside -1..Count-1 raises ETabSetError.
  void SetTabIndex(int index);
  int FirstIndex() const { return firstIndex_; }
  void SetFirstIndex(int index);
  // How many tabs are shown from FirstIndex on.
  int VisibleTabs() const;

  TTabStyle Style() const { return style_; }
  void SetStyle(TTabStyle style);
  int TabHeight() const { return tabHeight_; }
  void SetTabHeight(int height);
  int StartMargin() const { return startMargin_; }
  void SetStartMargin(int margin);
  int EndMargin() const { return endMargin_; }
  void SetEndMargin(int margin);
  TColor SelectedColor() const { return selectedColor_; }
  void SetSelectedColor(TColor c);
  TColor UnselectedColor() const { return unselectedColor_; }
  void SetUnselectedColor(TColor c);
  TColor BackgroundColor() const { return backgroundColor_; }
  void SetBackgroundColor(TColor c);

  // Where a tab is drawn; empty for a tab that is not shown.
  TRect TabRect(int index) const;
  // The shown tab at a point of the control, -1 for none.
  int TabAtPos(int x, int y) const;

  TTabChangeEvent OnChange;
  TDrawTabEvent OnDrawTab;
  TMeasureTabEvent OnMeasureTab;

 protected:
  void Paint(Canvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  struct Slot {
    int index;
    TRect rect;
  };
  void TabsChanged();
  int MeasureTab(int index) const;
  std::vector<Slot> Slots() const;
  void ScrollIntoView();

  TabList tabs_{*this};
  int tabIndex_ = -1;
  int firstIndex_ = 0;
  TTabStyle style_ = TTabStyle::tsStandard;
  int tabHeight_ = 20;
  int startMargin_ = 5;
  int endMargin_ = 15;
  TColor selectedColor_ = clBtnFace;
  TColor unselectedColor_ = clWindow;
  TColor backgroundColor_ = clBtnFace;
};

}  // namespace ui
