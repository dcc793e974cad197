/*
 * Keeps a list of sheets, shows the content of one and hides that of the others, and places one
 * tab button per visible sheet in a row along the top edge. A click on a tab goes through
 * SetActivePage and SetActivePageIndex to UpdatePages, which settles the active index, lays out
 * the tabs, switches the content and fires OnChange. Joining, leaving, hiding or deleting a sheet
 * ends in the same UpdatePages. Sheet and page control point at each other, so pages_ and
 * pageControl_ have to change together before UpdatePages runs.
 */
#include "ui/pages/FancyPageControl.h"

#include <QFontMetrics>
#include <algorithm>

#include "ui/core/Canvas.h"
#include "ui/graphics/Drawing.h"

namespace ui {

TQelFancyPageControl::TQelFancyPageControl(Component* owner) : Control(owner, /*graphic=*/true) {
  SetBounds(0, 0, 200, 150);
}

TQelFancyPageControl::~TQelFancyPageControl() {
  // Turns UpdatePages into a no-op, so nothing is laid out and no OnChange fires while the sheets
  // go.
  destroying_ = true;
  while (!pages_.empty()) {
    TQelFancyTabSheet* sheet = pages_.back();
    RemovePage(sheet);
    // Cleared before the delete, or the sheet's destructor would remove itself and call
    // UpdatePages on a page control that is half destroyed.
    sheet->pageControl_ = nullptr;
    delete sheet;
  }
}

void TQelFancyPageControl::SetActivePageIndex(int index) {
  // Choosing the current index again does nothing, not even OnChange. Other values may be out of
  // range or name a hidden page: UpdatePages corrects them.
  if (index == activePageIndex_) return;
  activePageIndex_ = index;
  UpdatePages();
}

void TQelFancyPageControl::SetStyle(TQelFancyPageControlStyleSet style) {
  style_ = style;
  update();
}

void TQelFancyPageControl::SetTabWidth(int v) {
  tabWidth_ = v;
  update();
}

void TQelFancyPageControl::SetTabHeight(int v) {
  tabHeight_ = v;
  update();
}

void TQelFancyPageControl::SetTabOffset(int v) {
  tabOffset_ = v;
  update();
}

void TQelFancyPageControl::SetTabFontNormal(const FontSpec& font) {
  tabFontNormal_ = font;
  // The active tab is passed over because it wears the selected font; it gets this one in
  // UpdatePages when another page takes over. Captions are fitted again since a new font changes
  // their width.
  for (int i = 0; i < GetPageCount(); ++i)
    if (i != activePageIndex_ && pages_[static_cast<size_t>(i)]->tabButton_) {
      pages_[static_cast<size_t>(i)]->tabButton_->SetFont(tabFontNormal_);
      pages_[static_cast<size_t>(i)]->FitTabCaption();
    }
}

void TQelFancyPageControl::SetTabFontSelected(const FontSpec& font) {
  tabFontSelected_ = font;
  if (activePageIndex_ >= 0 && activePageIndex_ < GetPageCount())
    if (auto* b = pages_[static_cast<size_t>(activePageIndex_)]->tabButton_.data()) {
      b->SetFont(tabFontSelected_);
      pages_[static_cast<size_t>(activePageIndex_)]->FitTabCaption();
    }
}

void TQelFancyPageControl::SetPictureNormal(const Bitmap& b) {
  // A copy first: the caller may pass one of our own pictures.
  const Bitmap picture = b;
  pictureNormal_ = picture;
  for (TQelFancyTabSheet* sheet : pages_)
    if (sheet->useControlPictures_) sheet->SetTabPictureNormal(pictureNormal_);
  update();
}

void TQelFancyPageControl::SetPictureSelected(const Bitmap& b) {
  const Bitmap picture = b;
  pictureSelected_ = picture;
  for (TQelFancyTabSheet* sheet : pages_)
    if (sheet->useControlPictures_) sheet->SetTabPictureSelected(pictureSelected_);
  update();
}

TQelFancyTabSheet* TQelFancyPageControl::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount())
    throw EComponentError("Page index out of bounds (" + std::to_string(index) + ")");
  return pages_[static_cast<size_t>(index)];
}

void TQelFancyPageControl::SetActivePage(TQelFancyTabSheet* sheet) {
  // A null sheet or one that belongs to another page control is ignored.
  if (sheet && sheet->pageControl_ == this) SetActivePageIndex(sheet->PageIndex());
}

TRect TQelFancyPageControl::ClientRect() const {
  int h = tabHeight_;
  // With no tab height set, the page area starts below one line of text plus 4 pixels: a font 16
  // pixels high gives a top of 20.
  if (h == 0) h = QFontMetrics(ToQFont(Font())).height() + 4;
  return {0, h, Width(), Height()};
}

void TQelFancyPageControl::InsertPage(TQelFancyTabSheet* sheet) { pages_.push_back(sheet); }

void TQelFancyPageControl::RemovePage(TQelFancyTabSheet* sheet) {
  pages_.erase(std::remove(pages_.begin(), pages_.end(), sheet), pages_.end());
  // Leaves no pointer to a sheet that may be about to be freed. The active index is not touched
  // here, so callers follow up with UpdatePages.
  if (activePage_ == sheet) activePage_ = nullptr;
}

void TQelFancyPageControl::UpdatePages() {
  if (destroying_) return;
  const int count = GetPageCount();
  // Limits the index to the list, then looks for a visible page, forward first and then back. With
  // page 0 visible and 1 and 2 hidden, a request for 1 moves on to 2, finds it hidden and returns
  // to 0. An empty list, or one with no visible page, ends at -1.
  int index = activePageIndex_;
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  while (index < count - 1 && !pages_[static_cast<size_t>(index)]->visible_) ++index;
  while (index >= 0 && !pages_[static_cast<size_t>(index)]->visible_) --index;
  activePageIndex_ = index;
  // Set before the loop below, because ShowPage compares each sheet with activePage_ to decide
  // which tab to disable.
  activePage_ = index >= 0 ? pages_[static_cast<size_t>(index)] : nullptr;
  update();
  // A copy: a handler run from here (focus) must not pull the list from under the loop.
  const std::vector<TQelFancyTabSheet*> pages = pages_;
  for (size_t i = 0; i < pages.size(); ++i) {
    TQelFancyTabSheet* sheet = pages[i];
    const bool active = static_cast<int>(i) == activePageIndex_;
    // ShowPage comes first because it gives the tab its width; the caption can be fitted only when
    // both width and font are final.
    ShowPage(sheet, sheet->visible_ && active);
    if (auto* b = sheet->tabButton_.data()) b->SetFont(active ? tabFontSelected_ : tabFontNormal_);
    sheet->FitTabCaption();
  }
  // Fires after every pass, so also when a sheet was added, hidden or removed and the active page
  // stayed the same.
  Fire(OnChange, *this);
}

void TQelFancyPageControl::ShowPage(TQelFancyTabSheet* sheet, bool selected) {
  if (auto* b = sheet->tabButton_.data()) {
    const int width = ShownTabWidth();
    // The tab is a sibling of the page control, not its child, so the control's own Left and Top
    // are added. With Left 10, offset 5 and width 80, the third visible tab starts at 10 + 5 + 2 *
    // 80 = 175.
    const int left = Left() + tabOffset_ + sheet->TabIndex() * width;
    b->SetBounds(left, Top(), width, tabHeight_);
    // A tab with no window to sit in stays hidden rather than becoming a window of its own.
    b->SetVisible(sheet->visible_ && b->parentWidget());
    // The active tab is disabled: it can't be clicked again, and it shows the button's disabled
    // picture, which is where SetTabPictureSelected puts the selected look.
    b->SetEnabled(sheet != activePage_);
  }
  Control* focusTarget = nullptr;
  // The page content is whatever controls the sheet owns as components, whichever widget they sit
  // in. Their visibility is overwritten on every pass, so a control hidden by other code reappears
  // when its page is shown.
  for (int i = 0; i < sheet->ComponentCount(); ++i) {
    auto* c = dynamic_cast<Control*>(sheet->Components(i));
    if (!c) continue;
    c->SetVisible(selected);
    // Focus only goes to a control that can take it: windowed, a tab stop, and enabled.
    if (selected && !focusTarget && !c->IsGraphic() && (c->focusPolicy() & Qt::TabFocus) && c->EffectivelyEnabled())
      focusTarget = c;
  }
  // Done after the loop, when all the page's controls have their new visibility; the first
  // suitable one in component order wins.
  if (focusTarget) focusTarget->setFocus(Qt::OtherFocusReason);
}

// Gives the tabs their set width while they fit and otherwise divides the room evenly. Four
// visible tabs of 100 in a control 300 wide with offset 20 need 400 but have 280, so each gets 70.
// The result of the division is kept at 1 or more.
int TQelFancyPageControl::ShownTabWidth() const {
  int shown = 0;
  for (const TQelFancyTabSheet* sheet : pages_)
    if (sheet->visible_) ++shown;
  const int room = Width() - tabOffset_;
  if (shown == 0 || shown * tabWidth_ <= room || room <= 0) return tabWidth_;
  return std::max(1, room / shown);
}

void TQelFancyPageControl::Paint(Canvas& canvas) {
  if (!(style_ & qfpcsWireFrame)) return;
  canvas.Pen = {TColor(0x808080), 1, PenStyle::Solid};
  canvas.Brush.Style = BrushStyle::Clear;
  const int width = ShownTabWidth();
  int k = 0;
  for (TQelFancyTabSheet* sheet : pages_) {
    if (!sheet->visible_) continue;
    // The extra pixel makes neighbouring boxes overlap, so they share one border line instead of
    // showing two.
    canvas.Rectangle(k * width, 0, (k + 1) * width + 1, tabHeight_ + 1);
    ++k;
  }
  // The body's frame starts under the tabs, or at the very top when no tab is visible.
  canvas.Rectangle(0, k > 0 ? tabHeight_ : 0, Width(), Height());
}

// ---------------------------------------------------------------------------------------------------------------

TQelFancyTabSheet::TQelFancyTabSheet(Component* owner) : Component(owner) {
  // Made without a parent and hidden, so it doesn't appear as a window of its own. Once it has a
  // parent, that widget may delete it before the sheet goes, hence the null checks on tabButton_
  // throughout.
  tabButton_ = new TQelFancyButton(nullptr);
  tabButton_->SetVisible(false);
  tabButton_->OnClick = [this](Component&) {
    if (pageControl_) pageControl_->SetActivePage(this);
  };
}

TQelFancyTabSheet::~TQelFancyTabSheet() {
  if (pageControl_) {
    TQelFancyPageControl* old = pageControl_;
    // The sheet leaves the list before UpdatePages runs, so the old page control never lays out a
    // sheet that is being destroyed.
    old->RemovePage(this);
    pageControl_ = nullptr;
    old->UpdatePages();
  }
  // The page content goes before the tab, while the sheet is still whole.
  DestroyComponents();
  delete tabButton_.data();
}

void TQelFancyTabSheet::SetPageControl(TQelFancyPageControl* pageControl) {
  if (pageControl == pageControl_) return;
  TQelFancyPageControl* old = pageControl_;
  if (old) {
    old->RemovePage(this);
    // Goes back to the parent given to SetParent, since the tab had been moved to the page
    // control's parent.
    if (tabButton_) tabButton_->SetParent(parent_);
  }
  // Has to be set before the caption is fitted, as FitTabCaption shortens only for a sheet that
  // has a page control.
  pageControl_ = pageControl;
  if (pageControl_) {
    pageControl_->InsertPage(this);
    if (auto* b = tabButton_.data()) {
      b->SetParent(pageControl_->parentWidget());
      if (parentFont_)
        b->SetParentFont(true);
      else
        b->SetFont(font_);
      FitTabCaption();
      if (useControlPictures_) {
        SetTabPictureNormal(pageControl_->PictureNormal());
        SetTabPictureSelected(pageControl_->PictureSelected());
      }
    }
  }
  // Without a page control the tab has no place to be.
  if (!pageControl_ && tabButton_) tabButton_->SetVisible(false);
  // Both sides: the old one closes the gap, the new one places the newcomer's tab.
  if (old) old->UpdatePages();
  if (pageControl_) pageControl_->UpdatePages();
}

void TQelFancyTabSheet::SetParent(QWidget* parent) {
  parent_ = parent;
  if (tabButton_) tabButton_->SetParent(parent);
}

void TQelFancyTabSheet::SetCaption(const std::string& caption) {
  caption_ = caption;
  FitTabCaption();
}

// Shortens the caption to what the tab can show; caption_ keeps the full text, so a wider tab
// later gets it back. Has to run again after a change of width, font, caption or hint. A button 80
// wide with no text rectangle leaves 72 for the text; with no room at all the caption is left
// whole.
void TQelFancyTabSheet::FitTabCaption() {
  TQelFancyButton* b = tabButton_.data();
  if (b == nullptr) return;
  // The room the tab paints its caption in, less a margin on each side and the pixel it moves when hovered.
  const int room = (b->TextRect().Width() == 0 ? b->Width() : b->TextRect().Width()) - 8;
  std::string shown = caption_;
  if (pageControl_ != nullptr && room > 0 && !caption_.empty()) {
    const FontSpec font = b->Font();
    shown = ShortenTextToWidth(caption_, room, &font);
  }
  b->SetCaption(shown);
  const bool cut = shown != caption_;
  // A shortened caption puts its full text in the hint and forces the hint on; once it fits, the
  // sheet's own hint settings return.
  b->SetHint(cut ? caption_ : hint_);
  b->SetShowHint(cut || showHint_);
}

void TQelFancyTabSheet::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (pageControl_)
    pageControl_->UpdatePages();
  else if (tabButton_)
    tabButton_->SetVisible(false);
}

void TQelFancyTabSheet::SetFont(const FontSpec& font) {
  font_ = font;
  parentFont_ = false;
}

void TQelFancyTabSheet::SetParentFont(bool parentFont) { parentFont_ = parentFont; }

void TQelFancyTabSheet::SetHint(const std::string& hint) {
  hint_ = hint;
  FitTabCaption();
}

void TQelFancyTabSheet::SetShowHint(bool show) {
  showHint_ = show;
  FitTabCaption();
}

void TQelFancyTabSheet::SetUseControlPictures(bool use) {
  // Switching this off changes no picture: the tab keeps those it last took from the page control
  // until it is given its own.
  useControlPictures_ = use;
  if (use && pageControl_) {
    SetTabPictureNormal(pageControl_->PictureNormal());
    SetTabPictureSelected(pageControl_->PictureSelected());
  }
}

const Bitmap& TQelFancyTabSheet::TabPictureNormal() const {
  // A static empty bitmap, so the returned reference stays valid when the button is gone.
  static const Bitmap kNone;
  return tabButton_ ? tabButton_->BmpNormal() : kNone;
}

void TQelFancyTabSheet::SetTabPictureNormal(const Bitmap& b) {
  // The argument may be the very reference TabPictureNormal returns, which the first setter would
  // overwrite; that is why a copy is taken below.
  if (!tabButton_) return;
  // The tab has one look for resting, hover and press.
  const Bitmap picture = b;
  tabButton_->SetBmpNormal(picture);
  tabButton_->SetBmpFocused(picture);
  tabButton_->SetBmpPressed(picture);
}

const Bitmap& TQelFancyTabSheet::TabPictureSelected() const {
  static const Bitmap kNone;
  return tabButton_ ? tabButton_->BmpDisabled() : kNone;
}

void TQelFancyTabSheet::SetTabPictureSelected(const Bitmap& b) {
  if (tabButton_) tabButton_->SetBmpDisabled(b);
}

int TQelFancyTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  const auto& pages = pageControl_->pages_;
  const auto it = std::find(pages.begin(), pages.end(), this);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

// Counts visible sheets only, unlike PageIndex. With pages A, hidden B and C, sheet C has page
// index 2 but tab index 1; B has -1.
int TQelFancyTabSheet::TabIndex() const {
  if (!pageControl_ || !visible_) return -1;
  int n = 0;
  for (const TQelFancyTabSheet* sheet : pageControl_->pages_) {
    if (sheet == this) return n;
    if (sheet->visible_) ++n;
  }
  return -1;
}

std::vector<SkinProperty> TQelFancyPageControl::SkinProperties() {
  using namespace skinprop;
  using Pages = TQelFancyPageControl;
  return {
      Value<Pages, int>("tabWidth", &Pages::TabWidth, &Pages::SetTabWidth, std::nullopt),
      Value<Pages, int>("tabHeight", &Pages::TabHeight, &Pages::SetTabHeight, std::nullopt),
      Value<Pages, int>("tabOffset", &Pages::TabOffset, &Pages::SetTabOffset, std::nullopt),
      Flags<Pages, TQelFancyPageControlStyleSet>("style", &Pages::Style, &Pages::SetStyle, 0,
                                                 {{"wireFrame", qfpcsWireFrame}}),
      NamedFont<Pages>("tabFontNormal", &Pages::TabFontNormal, &Pages::SetTabFontNormal),
      NamedFont<Pages>("tabFontSelected", &Pages::TabFontSelected, &Pages::SetTabFontSelected),
      Picture<Pages>("normal", &Pages::PictureNormal, &Pages::SetPictureNormal),
      Picture<Pages>("selected", &Pages::PictureSelected, &Pages::SetPictureSelected),
  };
}

// A sheet's own tab pictures are read, written and copied only when it does not use its page control's.
std::vector<SkinProperty> TQelFancyTabSheet::SkinProperties() {
  using namespace skinprop;
  using Sheet = TQelFancyTabSheet;
  std::vector<SkinProperty> pictures{
      Picture<Sheet>("normal", &Sheet::TabPictureNormal, &Sheet::SetTabPictureNormal),
      Picture<Sheet>("selected", &Sheet::TabPictureSelected, &Sheet::SetTabPictureSelected),
  };
  // Wraps the three functions of both picture properties in a test of the sheet's flag. Each
  // original is moved into its wrapper before the wrapper takes its place. When copying, the
  // source sheet's flag decides.
  for (SkinProperty& p : pictures) {
    p.read = [read = std::move(p.read)](Component& c, SkinIn& in) {
      if (!As<Sheet>(c).UseControlPictures()) read(c, in);
    };
    p.write = [write = std::move(p.write)](const Component& c, SkinOut& out) {
      if (!As<Sheet>(c).UseControlPictures()) write(c, out);
    };
    p.copy = [copy = std::move(p.copy)](const Component& from, Component& to, SkinCopy& context) {
      if (!As<Sheet>(from).UseControlPictures()) copy(from, to, context);
    };
  }
  // parentPictures stands ahead of the two pictures, so a pass in list order sets the flag before
  // the wrappers test it.
  return {
      Value<Sheet, std::string>("caption", &Sheet::Caption, &Sheet::SetCaption, std::string()),
      Value<Sheet, bool>("parentPictures", &Sheet::UseControlPictures, &Sheet::SetUseControlPictures, true),
      pictures[0],
      pictures[1],
      CopyOnly<Sheet>("visible", &Sheet::Visible, &Sheet::SetVisible),
      CopiedOnly(Reference<Sheet, TQelFancyPageControl>("pageControl", &Sheet::PageControl, &Sheet::SetPageControl)),
  };
}

}  // namespace ui
