// The desktop's own presence: publishing and showing it, its picture from the skin's presence menu, and the
// away and on-the-phone switches the form makes by itself.
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "app/desktop/DesktopTexts.h"
#include "app/presence/DesktopPresence.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/ImageList.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"

namespace app {

namespace {

std::string TrimBlanks(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return Text.substr(first, Text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void TDesktopPresence::SetPresence(const std::string& Presence) {
  CurrentPresence = Presence;
  const std::string basic = base::GetField(';', Presence, 0);
  const std::string note = base::GetField(';', Presence, 1);
  const std::string text = base::GetField(';', Presence, 2);
  try {
    host_.PublishPresence(basic, note, text);
  } catch (...) {
    const std::string message = base::CurrentExceptionMessage();
    Log(1, "", {"SetPresence", "EXCEPTION", message});
  }
  StatusPanelText = text.empty() ? note : text;
  if (ui::TPanel* statusBar = host_.PresenceStatusBar()) statusBar->SetCaption(StatusPanelText);
  if (auto* label = dynamic_cast<ui::TLabel*>(MainSkinComponent("LPresenceStatus"))) {
    label->SetCaption(StatusPanelText);
    label->update();
  }
  auto* button = dynamic_cast<ui::TQelFancyButton*>(MainSkinComponent("B_PresenceDropDown"));
  auto* images = dynamic_cast<ui::TImageList*>(MainSkinComponent("ImageList_Presence_Large"));
  if (images == nullptr) images = dynamic_cast<ui::TImageList*>(MainSkinComponent("ImageList_Presence"));
  if (button == nullptr || images == nullptr) return;
  button->SetCaption(text);
  const int index = PresenceImageIndex(Presence);
  if (index < 0 || index >= images->Count()) return;
  // The picture of the presence on a transparent picture of the button's size: centred, or, when the skin gives
  // the caption a place of its own, centred in the wider free strip beside it, so the two never cover each other.
  QImage glyph(button->Width(), button->Height(), QImage::Format_ARGB32);
  glyph.fill(Qt::transparent);
  ui::Bitmap cell;
  if (images->GetBitmap(index, cell)) {
    QPainter painter(&glyph);
    const QImage picture = cell.ForDrawing();
    int from = 0, to = glyph.width();
    if (const ui::TRect& caption = button->TextRect(); caption.Width() != 0) {
      if (caption.Left >= glyph.width() - caption.Right)
        to = std::max(0, caption.Left);
      else
        from = std::min(glyph.width(), caption.Right);
    }
    painter.drawImage(from + (to - from - picture.width()) / 2, (glyph.height() - picture.height()) / 2, picture);
  }
  ui::Bitmap normal(glyph, ui::TPixelFormat::pf32bit);
  normal.Transparent = true;
  button->SetBmpNormal(normal);
  button->SetBmpFocused(ui::Bitmap());
  button->SetBmpPressed(ui::Bitmap());
  button->SetBmpDisabled(ui::Bitmap());
  button->update();
}

int TDesktopPresence::PresenceImageIndex(const std::string& Presence) {
  auto* menu = dynamic_cast<ui::TPopupMenu*>(MainSkinComponent("PopupMenuPresence"));
  if (menu == nullptr) return -1;
  const std::string note = base::GetField(';', Presence, 1);
  const std::string basic = base::GetField(';', Presence, 0);
  int found = -1;
  ui::TMenuItem& items = menu->Items();
  for (int i = 0; i < items.Count(); ++i) {
    const ui::TMenuItem* item = items.Items(i);
    if (item == nullptr) continue;
    const size_t colon = item->Hint.find(':');
    const std::string presence = colon == std::string::npos ? item->Hint : item->Hint.substr(colon + 1);
    if (base::SameText(base::GetField(';', presence, 1), note)) return item->ImageIndex;
    if (found < 0 && base::SameText(TrimBlanks(presence.substr(0, presence.find(';'))), basic))
      found = item->ImageIndex;
  }
  return found;
}

void TDesktopPresence::TimerAFKTimer() {
  try {
    if (!IdleSource) IdleSource = MakeDesktopIdleSource();
    const uint32_t now = host_.PresenceTick();
    LastAFKLookTick = now;
    // Before any input the idle time counts from the first tick, not from the clock's zero (which would make a
    // machine that has run for ten minutes show away at once).
    if (LastActivityTick == 0) LastActivityTick = now;
    const bool locked = IdleSource->Locked();
    int x = 0, y = 0;
    IdleSource->CursorPos(x, y);
    const bool moved = (std::abs(x - LastCursorX) >= 5 || std::abs(y - LastCursorY) >= 5) && !locked;
    if (moved) LastActivityTick = now;
    LastCursorX = x;
    LastCursorY = y;
    const bool enterDown = IdleSource->EnterDown();
    const bool keyChanged = enterDown != LastEnterDown && !locked;
    if (keyChanged) LastActivityTick = now;
    LastEnterDown = enterDown;
    const bool online = base::SameText(base::GetField(';', CurrentPresence, 1), "online");
    if (AwayByTimer) {
      if (moved || keyChanged) {
        AwayByTimer = false;
        Online1->Click();
      }
    } else if (online && (locked || now - LastActivityTick > AwayAfterMs)) {
      AwayByTimer = true;
      Away->Click();
    }
    // Online is as the tick found it: a lock during a call shows the call.
    const bool inCall = host_.FIND_ACTIVE_CALL() != nullptr || host_.FIND_CALLING_CALL() != nullptr;
    if (!OnThePhone) {
      if (online && inCall) {
        OnThePhone = true;
        SetPresence("inuse;onthephone;On the phone");
      }
    } else if (!inCall) {
      OnThePhone = false;
      Online1->Click();
    }
    ScheduleAFK(true);
  } catch (...) {
    const std::string message = base::CurrentExceptionMessage();
    Log(1, "", {"TimerAFKTimer", "EXCEPTION", message});
  }
}

// A prompt answer is needed while away by the timer (the return), and while the on-the-phone switch is due either
// way: a call with the presence "online" and not yet on the phone, or on the phone with no call left. In a call
// that already shows on the phone nothing waits for the tick.
bool TDesktopPresence::AFKPromptNeeded() {
  if (AwayByTimer) return true;
  const bool inCall = host_.FIND_ACTIVE_CALL() != nullptr || host_.FIND_CALLING_CALL() != nullptr;
  if (OnThePhone) return !inCall;
  return inCall && base::SameText(base::GetField(';', CurrentPresence, 1), "online");
}

void TDesktopPresence::ScheduleAFK(bool AfterTick) {
  if (TimerAFK == nullptr || !TimerAFK->isActive()) return;
  int period = AFKPromptMs;
  if (!AFKPromptNeeded()) {
    if (!AfterTick) return;  // the tick sets the rest
    period = AFKRestMs;
    // The away switch is not left to wait for the rest's next look.
    const uint32_t idle = host_.PresenceTick() - LastActivityTick;
    if (LastActivityTick != 0 && base::SameText(base::GetField(';', CurrentPresence, 1), "online") &&
        idle <= AwayAfterMs)
      period = static_cast<int>(std::clamp<uint32_t>(AwayAfterMs - idle + 1, AFKPromptMs, AFKRestMs));
  }
  // After a look the rest starts afresh: its own tick is only for a loop that nothing else woke.
  if (AfterTick || TimerAFK->interval() != period) TimerAFK->start(period);
}

void TDesktopPresence::RideAFK() {
  if (TimerAFK == nullptr || !TimerAFK->isActive() || TimerAFK->interval() == AFKPromptMs) return;
  if (host_.PresenceTick() - LastAFKLookTick < static_cast<uint32_t>(AFKRideMs)) return;
  TimerAFKTimer();
}

}  // namespace app
