#pragma once
// TQelFancyListBox: a windowless list of text items, each row drawn as a copy of a template panel from the skin.
// An item is a text of fields split by SeparatorChar; the template's labels show fields (Tag n = field n, negative
// from the end, Tag 0 = the label's own caption), its pictures show images chosen by fields, its shapes are drawn
// as rectangles. The selected row may use a second, taller template and lies on a colour gradient. The templates
// are ordinary hidden panels: the list box only reads their children.
//
// Only the rows in view are drawn, so a long list costs no more to paint than a short one.
#include <QPoint>
#include <functional>
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/graphics/Bitmap.h"
#include "ui/listbox/ListBoxItems.h"
#include "ui/listbox/TemplateParts.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TImageList;

// Asked for the picture of a template picture that has no image list; `tag` is the picture's Tag.
using TGetImageEvent =
    std::function<void(Component& sender, const std::string& item, intptr_t tag, Bitmap& bitmap, bool& handled)>;

class TQelFancyListBox : public Control {
 public:
  explicit TQelFancyListBox(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  ~TQelFancyListBox() override;

  TListBoxItems& Items() { return items_; }
  const TListBoxItems& Items() const { return items_; }

  int ItemIndex() const { return itemIndex_; }
  // Limited to -1 .. count - 1; a new selection is scrolled into view and reported by OnClick.
  void SetItemIndex(int value);
  int TopIndex() const { return topIndex_; }
  // Limited to 0 .. count - 1 (so -1 for an empty list); always reported by OnChange.
  void SetTopIndex(int value);

  Control* TemplatePanel() const { return template_.Get(); }
  void SetTemplatePanel(Control* panel);
  Control* SelectedTemplatePanel() const { return selectedTemplate_.Get(); }
  void SetSelectedTemplatePanel(Control* panel);
  // How much taller the selected template is (0 unless both are set and it is not shorter).
  int SelectedExtra() const;

  TColor SelColorFrom() const { return selColorFrom_; }
  void SetSelColorFrom(TColor c);
  TColor SelColorTo() const { return selColorTo_; }
  void SetSelColorTo(TColor c);
  bool Sorted() const { return items_.Sorted(); }
  void SetSorted(bool sorted);
  char SeparatorChar() const { return separator_; }
  void SetSeparatorChar(char c);

  // Rows that fit: at least 1.
  int PageSize() const;

  // Row geometry in client coordinates.
  TRect ItemRect(int index) const;
  // The row at a point: -1 outside; past the last row `beyondEnd` (-1, or the count).
  int ItemAtPos(QPoint p, int beyondEnd) const;
  void MakeVisible(int index);
  // The enabled template control under a point (the template panel itself where no child is), or null.
  Control* SubControlAt(QPoint p) const;
  // The hint at a point and the rectangle it belongs to; empty when there is none.
  std::string HintAt(QPoint p, TRect* rect = nullptr) const;

  TNotifyEvent OnChange;
  TNotifyEvent OnSubitemClick;  // sender: the template control clicked
  TGetImageEvent OnGetImage;

 protected:
  virtual void Changed();
  void Paint(Canvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ItemsChanged();
  Control* RowTemplate(int index) const;
  int TemplateHeight() const;
  std::string Field(int index, intptr_t tag) const;
  std::string LabelText(const Control& label, int index) const;
  TImageList* ImageListNamed(const std::string& name) const;
  void DrawItem(Canvas& canvas, int index, const TRect& r, const Control& tpl);
  void DrawImage(Canvas& canvas, const Control& image, const TemplateImage& info, int index, const TRect& r);

  TListBoxItems items_;
  int itemIndex_ = -1;
  int topIndex_ = 0;
  ComponentRef<Control> template_;
  ComponentRef<Control> selectedTemplate_;
  TColor selColorFrom_ = clNavy;
  TColor selColorTo_ = clWhite;
  char separator_ = '\x01';
};

}  // namespace ui
