// The chat window's input: sending, the font, the smiley and member menus, clearing the view, the keys, and the
// debug mode's message generator.
#include <QFontDialog>
#include <QKeyEvent>
#include <QScreen>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <random>

#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/messaging/ChatText.h"
#include "app/records/ContactRecord.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/settings/IniVariables.h"
#include "ui/graphics/ImageList.h"
#include "ui/standard/Menus.h"
#include "ui/standard/RichEdit.h"
#include "ui/standard/RichText.h"

namespace app {

namespace {

// The smiley menu: code, blank, name.
const char* const kSmileyList[] = {":) smiley",       ":D big smiley", "8) glasses",  ";) wink",
                                   ":S angry",        "(W) weird",     ":$ blush",    ":I confused",
                                   ":( crying",       "(A) angel",     "(U) broken heart", ":-# don't tell",
                                   "I-) sleepy",      ":Z teeth",      "(V) vampire", ":-O amazed",
                                   "(B) baby",        ":F envy",       ":P devil"};

}  // namespace

// Makes a made-up message and sends it by the same path as a typed one: it replaces whatever
// stands in E_Send and calls B_SendClick. The flag TestGenerator is not tested here, so the caller
// decides whether it runs.
void TQVO_ChatForm::RunTestGenerator() {
  static std::mt19937 random(std::random_device{}());
  const uint32_t now = ChatTick();
  // The wait is drawn afresh at each call, between 100 and 499 ticks: a call after 300 ticks
  // passes if the draw is below 300, and one after 500 or more passes at once.
  if (now - TestTick <= 100 + random() % 400) return;
  TestTick = now;
  char counter[16];
  std::snprintf(counter, sizeof counter, "%06d ", ++TestCounter);
  std::string text = counter;
  const Smileys set = FindSmileys();
  const int n = static_cast<int>(random() % 40);
  // The loop starts at 1, so n = 0 or 1 sends the counter alone, and n = 39 adds 38 pieces.
  for (int i = 1; i < n; ++i) {
    if (random() % 6 == 0) text += " ";
    else if (random() % 20 == 0 && !set.Codes.empty()) text += " " + set.Codes[random() % set.Codes.size()] + " ";
    else text += static_cast<char>('a' + random() % 25);
  }
  E_Send->setPlainText(QString::fromStdString(text));
  B_SendClick();
}

// Nothing is thrown out of here. When SendText fails, the input is not yet cleared and nothing is
// queued, so the user still has the text.
void TQVO_ChatForm::B_SendClick() {
  try {
    const std::string text = E_Send->toPlainText().replace('\n', "\r\n").toStdString();
    // Tested before the font header is put in front, since the finished message is never empty.
    if (text.empty()) return;
    const std::string message = ChatMessageText(sendFontText_, text);
    // With no members or no SendText the message still goes to the own view below.
    if (!members_.empty() && SendText) SendText(members_, message);
    E_Send->clear();
    QueueMessage(OwnChatAlias(), "", message);
  } catch (const std::exception& e) {
    Log(1, "", {"ERROR", "Send", base::ExceptionMessage(e)});
  }
}

void TQVO_ChatForm::B_FontClick() {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, E_Send->font(), this);
  if (!ok) return;
  ui::FontSpec spec;
  spec.Name = font.family().toStdString();
  // pointSize() is -1 for a font sized in pixels; 10 then stands in.
  spec.Size = font.pointSize() > 0 ? font.pointSize() : 10;
  spec.Style = (font.bold() ? ui::fsBold : 0) | (font.italic() ? ui::fsItalic : 0) |
               (font.underline() ? ui::fsUnderline : 0) | (font.strikeOut() ? ui::fsStrikeOut : 0);
  spec.Color = 0;
  spec.Charset = 0;
  SetSendFontText(ui::FontToStr(spec));
  // Takes the field, not the local spec, so it must come after SetSendFontText.
  ChatFontSetting->SetValue(sendFontText_);
}

// Rebuilt at each opening from the current smiley set; a listed code the set lacks gets no item.
void TQVO_ChatForm::PopupMenu_SmileysPopup() {
  PopupMenu_Smileys->Items().Clear();
  const Smileys set = FindSmileys();
  PopupMenu_Smileys->SetImages(set.Images);
  for (const char* line : kSmileyList) {
    const std::string entry = line;
    // Only the first blank splits: "(U) broken heart" gives the code "(U)" and the name "broken
    // heart".
    const std::string code = entry.substr(0, entry.find(' '));
    const auto at = std::find(set.Codes.begin(), set.Codes.end(), code);
    if (at == set.Codes.end()) continue;
    auto* item = new ui::tCMenuItem(PopupMenu_Smileys);
    item->Caption = entry.substr(entry.find(' ') + 1);
    // A code's place in set.Codes is also its picture's index in set.Images, so the two must stay
    // in step.
    item->ImageIndex = static_cast<int>(at - set.Codes.begin());
    item->OnClick = [this, code](ui::Component&) { E_Send->insertPlainText(QString::fromStdString(code)); };
    PopupMenu_Smileys->Items().Add(item);
  }
}

// Without a Host the menu is left empty, as the old items are already gone.
void TQVO_ChatForm::PopupMenu_AddMemberPopup() {
  PopupMenu_AddMember->Items().Clear();
  if (ui::TQelSkinEngine* main = Host != nullptr ? Host->MainSkinEngine() : nullptr)
    PopupMenu_AddMember->SetImages(dynamic_cast<ui::TImageList*>(main->FindComponentR("ImageList_Presence")));
  if (Host == nullptr) return;
  struct Entry {
    std::string alias, caption;
    int image;
  };
  std::vector<Entry> entries;
  Host->VisitContacts([&](const TQVO_Contact& contact) {
    const std::string alias = contact.Properties.Values("IMAlias");
    // Leaves out contacts with no alias, the user, and those already in the conversation.
    if (alias.empty() || base::SameText(alias, gImUsername) || base::FindField(';', alias, members_) >= 0) return;
    const std::string name = contact.GetDisplayName();
    // An alias "ann1" with the name "Ann" shows as "Ann (ann1)"; with no name, or one equal to the
    // alias, the alias stands alone.
    entries.push_back({alias, !name.empty() && name != alias ? name + " (" + alias + ")" : alias, contact.PresenceCode});
  });
  for (const Entry& entry : entries) {
    auto* item = new ui::tCMenuItem(PopupMenu_AddMember);
    item->Caption = entry.caption;
    item->ImageIndex = entry.image;
    const std::string alias = entry.alias;
    // The alias is captured by value, because entries is gone by the time the item is clicked.
    item->OnClick = [this, alias](ui::Component&) { M_AddContactClick(alias); };
    PopupMenu_AddMember->Items().Add(item);
  }
}

void TQVO_ChatForm::M_AddContactClick(const std::string& Alias) {
  // Checked again here, as the members may have changed while the menu was open.
  if (Alias.empty() || base::FindField(';', Alias, members_) >= 0) return;
  // Kept before UpdateMembers changes the list. Adding "d" to "b;c" sends "AddMembers: b;c" to d
  // and "AddMembers: d" to b;c, so neither side is told of itself.
  const std::string others = members_;
  UpdateMembers(base::AddField(';', members_, Alias));
  if (SendText) {
    if (!others.empty()) SendText(Alias, "AddMembers: " + others);
    if (!others.empty()) SendText(others, "AddMembers: " + Alias);
  }
  QueueMessage(OwnChatAlias(), "", "AddMembers: " + Alias);
}

// The file is not touched yet. historyReplace_ makes the next SaveHistory write it anew instead of
// appending, and olderEnd_ = 0 keeps LoadOlderHistory from bringing the cleared text back.
void TQVO_ChatForm::M_Text_ClearAllClick() {
  E_Text->clear();
  olderEnd_ = 0;
  // KeepHistory saves only when the line count exceeds this by more than 1; at -10 even an empty
  // view passes, so the clearing itself gets saved.
  LinesAtShow = -10;
  historyReplace_ = true;
}

// Returns true when the key is used up, which keeps E_Send from handling it as well.
bool TQVO_ChatForm::E_SendKey(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (modifiers & Qt::ShiftModifier) {
      E_Send->insertPlainText("\n");
    } else if (!E_Send->toPlainText().isEmpty()) {
      B_SendClick();
    }
    // Also for an empty input, so Enter there does not leave a blank line.
    return true;
  }
  if (key == Qt::Key_Escape) {
    // The first Escape drops the text, and only one on an empty input closes the window.
    if (!E_Send->toPlainText().isEmpty()) E_Send->clear();
    else Close();
    return true;
  }
  return false;
}

bool TQVO_ChatForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == E_Send && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (E_SendKey(key->key(), key->modifiers())) return true;
  }
  return TQVO_DialogFrame::eventFilter(watched, event);
}

// Shift+Alt with an arrow moves the window by 16 pixels.
void TQVO_ChatForm::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers();
  if (held.testFlag(Qt::ShiftModifier) && held.testFlag(Qt::AltModifier)) {
    QPoint at = pos();
    switch (event->key()) {
      case Qt::Key_Left: at.rx() -= 16; break;
      case Qt::Key_Right: at.rx() += 16; break;
      case Qt::Key_Up: at.ry() -= 16; break;
      case Qt::Key_Down: at.ry() += 16; break;
      // Leaves at once, so the debug key below does not work while Alt is held too.
      default: TQVO_DialogFrame::keyPressEvent(event); return;
    }
    const QRect screen = this->screen() != nullptr ? this->screen()->geometry() : QRect(0, 0, 1024, 768);
    // On a screen 1024 wide, x stays within 0 to 1008, so a corner of the window can still be
    // reached. The inner max keeps the upper bound from falling below 0, which std::clamp does not
    // allow.
    move(std::clamp(at.x(), 0, std::max(0, screen.width() - 16)), std::clamp(at.y(), 0, std::max(0, screen.height() - 16)));
    return;
  }
  if (DebugMode() && event->key() == Qt::Key_F12 && held.testFlag(Qt::ControlModifier) &&
      held.testFlag(Qt::ShiftModifier)) {
    TestGenerator = !TestGenerator;
    return;
  }
  TQVO_DialogFrame::keyPressEvent(event);
}

}  // namespace app
