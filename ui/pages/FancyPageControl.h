#pragma once
// TQelFancyPageControl and TQelFancyTabSheet: skinned pages with picture tabs and no window of their own.
//
// The page control is a windowless control that keeps its sheets in order, knows the active page, lays out one
// fancy button per visible sheet as its tab, and shows the content of the active sheet while hiding that of the
// others. A sheet is not a widget: it is a component with a visible flag whose page content is the set of
// components it owns. Showing a page makes every control the sheet owns visible, so a control that must stay
// hidden (a template or placeholder) does not belong on a tab sheet.
//
// The page control owns its sheets (frees them, last first, when it goes); each sheet owns its tab button, which
// has no owner and sits on the page control's parent.
#include <QPointer>
#include <string>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/core/Control.h"
#include "ui/graphics/Bitmap.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TQelFancyTabSheet;

enum TQelFancyPageControlStyle : uint8_t { qfpcsWireFrame = 1 };
using TQelFancyPageControlStyleSet = uint8_t;

class TQelFancyPageControl : public Control {
 public:
  explicit TQelFancyPageControl(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  ~TQelFancyPageControl() override;

  // Changing it runs UpdatePages, which may settle on another index (hidden sheets are skipped).
  int ActivePageIndex() const { return activePageIndex_; }
  void SetActivePageIndex(int index);

  TQelFancyPageControlStyleSet Style() const { return style_; }
  void SetStyle(TQelFancyPageControlStyleSet style);
  // Tab geometry takes effect on the next UpdatePages.
  int TabWidth() const { return tabWidth_; }
  // The width the tabs are laid out with: TabWidth, or, when the visible tabs would run past the control's right
  // edge, the room right of TabOffset shared evenly among them, so that every tab stays on the strip.
  int ShownTabWidth() const;
  void SetTabWidth(int v);
  int TabHeight() const { return tabHeight_; }
  void SetTabHeight(int v);
  int TabOffset() const { return tabOffset_; }
  void SetTabOffset(int v);

  const FontSpec& TabFontNormal() const { return tabFontNormal_; }
  void SetTabFontNormal(const FontSpec& font);
  const FontSpec& TabFontSelected() const { return tabFontSelected_; }
  void SetTabFontSelected(const FontSpec& font);

  // Copied here and pushed to the tabs of every sheet with UseControlPictures: the normal picture becomes the tab's
  // normal, hover and pressed picture, the selected picture its disabled one (the active tab is disabled).
  const Bitmap& PictureNormal() const { return pictureNormal_; }
  void SetPictureNormal(const Bitmap& b);
  const Bitmap& PictureSelected() const { return pictureSelected_; }
  void SetPictureSelected(const Bitmap& b);

  const std::vector<TQelFancyTabSheet*>& Pages() const { return pages_; }
  // Raises EComponentError for an index outside the list.
  TQelFancyTabSheet* GetPage(int index) const;
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  TQelFancyTabSheet* ActivePage() const { return activePage_; }
  void SetActivePage(TQelFancyTabSheet* sheet);

  // Below the tabs: (0, h) to (width, height), h being TabHeight or, when that is 0, the text height of "0" + 4.
  TRect ClientRect() const;

  // Settles the active index, places the tabs, shows the active content and fires OnChange (on every run).
  void UpdatePages();

  // Fires after every UpdatePages, also when nothing changed.
  TNotifyEvent OnChange;

 protected:
  void Paint(Canvas& canvas) override;

 private:
  friend class TQelFancyTabSheet;
  void InsertPage(TQelFancyTabSheet* sheet);
  void RemovePage(TQelFancyTabSheet* sheet);
  void ShowPage(TQelFancyTabSheet* sheet, bool selected);

  int activePageIndex_ = -1;
  TQelFancyTabSheet* activePage_ = nullptr;
  TQelFancyPageControlStyleSet style_ = 0;
  int tabWidth_ = 64;
  int tabHeight_ = 20;
  int tabOffset_ = 0;
  FontSpec tabFontNormal_;
  FontSpec tabFontSelected_;
  Bitmap pictureNormal_;
  Bitmap pictureSelected_;
  std::vector<TQelFancyTabSheet*> pages_;
  bool destroying_ = false;
};

class TQelFancyTabSheet : public Component {
 public:
  explicit TQelFancyTabSheet(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  // Leaves its page control and frees its tab button and the page content it owns.
  ~TQelFancyTabSheet() override;

  TQelFancyPageControl* PageControl() const { return pageControl_; }
  // Moves the sheet (to the end of the new control's list); both controls update their pages.
  void SetPageControl(TQelFancyPageControl* pageControl);

  // The sheet's own parent; the tab button follows it while the sheet has no page control.
  QWidget* Parent() const { return parent_; }
  void SetParent(QWidget* parent);

  // Null once something else freed it (its parent widget going first).
  TQelFancyButton* TabButton() const { return tabButton_; }

  // The whole caption; the tab shows it shortened with ".." to the tab's width in the font it paints with (and then
  // whole as its hint), at every layout of the tabs.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  const FontSpec& Font() const { return font_; }
  void SetFont(const FontSpec& font);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool parentFont);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);

  // True: the tab takes its pictures from the page control.
  bool UseControlPictures() const { return useControlPictures_; }
  void SetUseControlPictures(bool use);
  // The tab button's normal picture (also its hover and pressed one) and its disabled picture.
  const Bitmap& TabPictureNormal() const;
  void SetTabPictureNormal(const Bitmap& b);
  const Bitmap& TabPictureSelected() const;
  void SetTabPictureSelected(const Bitmap& b);

  // Position in the page control's list; -1 without one.
  int PageIndex() const;
  // Position among the visible sheets; -1 when hidden or without a page control.
  int TabIndex() const;

 private:
  friend class TQelFancyPageControl;
  // The tab button's caption and hint for its present width and font.
  void FitTabCaption();

  QPointer<TQelFancyButton> tabButton_;
  TQelFancyPageControl* pageControl_ = nullptr;
  QPointer<QWidget> parent_;
  std::string caption_;
  bool visible_ = true;
  FontSpec font_;
  bool parentFont_ = true;
  std::string hint_;
  bool showHint_ = false;
  bool useControlPictures_ = true;
};

}  // namespace ui
