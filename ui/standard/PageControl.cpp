/*
 * Keeps a tab bar and a list of sheets in step: pages_[i] belongs to tab i, so both gain and lose
 * entries together. Qt's child events drive this, with ChildAdded leading to Adopt and
 * ChildRemoved, or the sheet's destructor, to Release. The choice of the active page passes
 * through SetActivePageIndex, which sets the visibility of the sheets. While syncing_ is set, the
 * tab bar's signal is ignored, so changes made from code do not reach OnChange.
 */
#include "ui/standard/PageControl.h"

#include <QChildEvent>
#include <algorithm>

namespace ui {

// ---- sheet

TTabSheet::TTabSheet(Component* owner) : Control(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 185, 41);
}

TTabSheet::~TTabSheet() {
  // Done here, while the sheet still has its parent and its full type; Qt's ChildRemoved event
  // comes later and finds nothing left to release.
  if (TPageControl* pages = PageControl()) pages->Release(this);
}

std::vector<SkinProperty> TTabSheet::SkinProperties() {
  using namespace skinprop;
  return {Value<TTabSheet, std::string>("caption", &TTabSheet::Caption, &TTabSheet::SetCaption, std::string(),
                                        SkinWrite::UnlessDefault)};
}

void TTabSheet::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (TPageControl* pages = PageControl()) pages->CaptionChanged(this);
}

TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(parentWidget()); }

int TTabSheet::PageIndex() const {
  const TPageControl* pages = PageControl();
  if (pages == nullptr) return -1;
  const auto it = std::find(pages->pages_.begin(), pages->pages_.end(), this);
  return it == pages->pages_.end() ? -1 : static_cast<int>(it - pages->pages_.begin());
}

void TTabSheet::Paint(Canvas& canvas) { Control::Paint(canvas); }

// ---- page control

TPageControl::TPageControl(Component* owner) : Control(owner), tabs_(new QTabBar(this)) {
  SetBounds(0, 0, 289, 193);
  tabs_->setDrawBase(true);
  tabs_->setExpanding(false);
  QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (syncing_) return;
    // The page switches before OnChange, so a handler already sees the new ActivePage.
    SetActivePageIndex(index);
    Fire(OnChange, *this);
  });
  Arrange();
}

TPageControl::~TPageControl() {
  // The sheets go with their parent after this body; they find no page control then.
  pages_.clear();
}

std::vector<SkinProperty> TPageControl::SkinProperties() {
  using namespace skinprop;
  return {Value<TPageControl, int>("tabHeight", &TPageControl::TabHeight, &TPageControl::SetTabHeight, 22,
                                   SkinWrite::UnlessDefault),
          FontGroup()};
}

TTabSheet* TPageControl::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

TTabSheet* TPageControl::ActivePage() const { return Page(active_); }

void TPageControl::SetActivePage(TTabSheet* sheet) {
  const auto it = std::find(pages_.begin(), pages_.end(), sheet);
  SetActivePageIndex(it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin()));
}

void TPageControl::SetActivePageIndex(int index) {
  if (index < -1 || index >= PageCount()) index = -1;
  active_ = index;
  syncing_ = true;
  tabs_->setCurrentIndex(index);
  syncing_ = false;
  for (int i = 0; i < PageCount(); ++i) pages_[static_cast<size_t>(i)]->SetVisible(i == active_);
}

void TPageControl::SetTabHeight(int height) {
  tabHeight_ = std::max(0, height);
  Arrange();
}

void TPageControl::childEvent(QChildEvent* event) {
  Control::childEvent(event);
  if (event->type() == QEvent::ChildAdded) {
    // The cast needs a fully built sheet: Qt sends ChildAdded as soon as the parent is set, so a
    // sheet given its parent inside a base constructor would not be recognised.
    if (auto* sheet = dynamic_cast<TTabSheet*>(event->child())) Adopt(sheet);
  } else if (event->type() == QEvent::ChildRemoved) {
    // A sheet moved elsewhere (a sheet being destroyed released itself already); compared by address only.
    for (size_t i = 0; i < pages_.size(); ++i) {
      if (static_cast<QObject*>(pages_[i]) == event->child()) {
        Release(pages_[i]);
        break;
      }
    }
  }
}

void TPageControl::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  Arrange();
}

void TPageControl::Adopt(TTabSheet* sheet) {
  if (std::find(pages_.begin(), pages_.end(), sheet) != pages_.end()) return;
  pages_.push_back(sheet);
  // Adding the first tab makes Qt select it and send a signal; that is muted, and the active page
  // is chosen below.
  syncing_ = true;
  tabs_->addTab(QString::fromStdString(sheet->Caption()));
  syncing_ = false;
  Arrange();
  // With no active sheet, page 0 becomes active even if the new sheet is a later one.
  if (active_ < 0) {
    SetActivePageIndex(0);
  } else {
    sheet->SetVisible(false);
  }
}

void TPageControl::Release(TTabSheet* sheet) {
  const auto it = std::find(pages_.begin(), pages_.end(), sheet);
  if (it == pages_.end()) return;
  const int index = static_cast<int>(it - pages_.begin());
  pages_.erase(it);
  syncing_ = true;
  tabs_->removeTab(index);
  syncing_ = false;
  // Keeps the same sheet active where it can: with four sheets and index 2 active, removing 0
  // makes it 1. Removing the active sheet passes the role to the next one, or to the one before if
  // it was last; an empty list gives -1.
  if (active_ >= PageCount()) active_ = PageCount() - 1;
  else if (index < active_) --active_;
  SetActivePageIndex(active_);
}

void TPageControl::CaptionChanged(TTabSheet* sheet) {
  const int index = sheet->PageIndex();
  if (index >= 0) tabs_->setTabText(index, QString::fromStdString(sheet->Caption()));
}

void TPageControl::Arrange() {
  tabs_->setGeometry(0, 0, Width(), tabHeight_);
  // A two-pixel margin surrounds each sheet: at 289 by 193 with tabs 22 high, it lies at (2, 24)
  // and is 285 by 167.
  for (TTabSheet* sheet : pages_)
    sheet->SetBounds(2, tabHeight_ + 2, std::max(0, Width() - 4), std::max(0, Height() - tabHeight_ - 4));
}

}  // namespace ui
