/*
 * Turns queued chat entries into lines of a read-only view. QueueMessage packs each arrival into
 * one tab-separated string; a 100 ms timer unpacks one entry a tick, passes it to AddMessage and
 * then saves the history. AddMessage lets control headers change the member list or become a
 * system line, and has WriteHeading and WriteBodyLine add the rest at the document's end. The
 * member list also drives the captions, the partner's details, the history file's name and who is
 * offered a file. When a group is left, its members are set aside first, because the file name and
 * the call-list entry still need them.
 */
#include "app/messaging/ChatForm.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFontDatabase>
#include <QFontDialog>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <random>

#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatText.h"
#include "app/records/ContactRecord.h"
#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "base/sys/SysPaths.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/core/Application.h"
#include "ui/graphics/Drawing.h"
#include "ui/graphics/ImageList.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"
#include "ui/standard/RichEdit.h"
#include "ui/standard/RichText.h"

namespace app {

// The constructor does not add the window here, so whoever makes one does; the destructor takes it
// out, which keeps dead pointers from staying in the list.
std::vector<TQVO_ChatForm*> ChatForms;
std::function<uint32_t()> TQVO_ChatForm::TickSource;

namespace {

// The window's texts.
const char* const kChatTexts[] = {
    "New member joined the chat: %s",
    "Member left the chat: %s",
    "%s said:",
    "Conversation with %s",
    "dddddd tt",
    "Some of the messages could not be delivered to all recipients",
    "This message was cut: only %s arrived",
    "Messages from senders not in your contacts",
    "Too long for one message: only the first %s bytes will be sent, marked as cut",
};
// The index is the text's position in kChatTexts and is not checked, so a new text belongs at the
// end of the table. Only the first "%s" is replaced, and the value is never read as a format:
// ChatText(3, "bob") gives "Conversation with bob".
std::string ChatText(int index, const std::string& value = "") {
  std::string text = kChatTexts[index];
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

const QColor kHeadingColour(0xFF, 0x73, 0x00);  // orange
const QColor kGrey(0x80, 0x80, 0x80);
// Counted from the sender's last heading, not from the last message: with a heading at tick 1000,
// a message at 31000 still goes under it and one at 31001 gets a new heading.
constexpr uint32_t kHeadingPauseMs = 30000;
const char* const kDefaultSendFont = "Verdana;0;;000000;10";

// "yyyy-mm-dd hh:nn:ss" (Stamp) or "hh:nn:ss".
std::string ChatTime(base::TDateTime value, bool Stamp) {
  int y, mo, d, h, mi, sec, ms;
  base::DecodeDateTime(value, y, mo, d, h, mi, sec, ms);
  // The longer form takes 19 characters and the closing zero for a four-digit year; snprintf cuts
  // anything longer instead of running past the buffer.
  char text[32];
  if (Stamp) std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
  else std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, mi, sec);
  return text;
}

// A part of a file name made from outside text: no folder separators or reserved characters, no control bytes,
// no leading dot, at most 120 bytes; "_" when nothing is left.
std::string SafeFileNamePart(const std::string& text) {
  std::string name;
  for (char c : base::MakeValidFileName(text)) {
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter are negative, would
    // count as below 32 and would become "_".
    const auto b = static_cast<unsigned char>(c);
    name.push_back(b < 32 || b == 127 || c == '/' ? '_' : c);
  }
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
  // The cut must not split a UTF-8 character. If a two-byte letter sits at bytes 119 and 120,
  // name[120] is a continuation byte, so end steps back to 119 and the whole letter is dropped.
  if (name.size() > 120) {
    size_t end = 120;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name.empty() ? "_" : name;
}

QTextCharFormat ViewFormat(const QTextEdit& view) {
  QTextCharFormat format;
  format.setFont(view.font());
  format.setForeground(QColor(Qt::black));
  return format;
}

// The sender's font text as text attributes; a family this system does not have becomes the view's.
QTextCharFormat SenderFormat(const std::string& fontText, const QTextEdit& view) {
  // Starting from the view's format gives a message without a font header the view's own look, and
  // gives the font text something to build on.
  QTextCharFormat format = ViewFormat(view);
  if (fontText.empty()) return format;
  ui::StrToTextAttributes(SafeChatFontText(fontText), format);
  // Only the first family is looked up; when it is missing, the whole family list is replaced,
  // while the other attributes read from the font text stay.
  const QStringList families = format.fontFamilies().toStringList();
  if (families.isEmpty() || families.front().isEmpty() || !QFontDatabase::hasFamily(families.front()))
    format.setFontFamilies(QStringList{view.font().family()});
  return format;
}

}  // namespace

QTextCharFormat TQVO_ChatForm::TextFormat() const { return ViewFormat(*E_Text); }
uint32_t TQVO_ChatForm::ChatTick() { return TickSource ? TickSource() : platform::GetTickCount(); }
std::string TQVO_ChatForm::OwnChatAlias() { return ShortAlias(gImUsername); }

TQVO_ChatForm::TQVO_ChatForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_ChatForm", TDialogCommands::Own, true) {
  SetCaption("Chat");
  SetBorderStyle(ui::TBorderStyle::bsSizeable);
  SetBounds(0, 0, 460, 404);
  // Its own task-bar entry: a top-level window of its own.
  setWindowFlag(Qt::Window, true);
  // Host is read when something is sent, not now: it is still null here and is set by whoever
  // makes the window. Without a host the text is dropped silently.
  SendText = [this](const std::string& Recipients, const std::string& Text) {
    if (Host != nullptr) Host->SendChatText(Recipients, Text);
  };
  OnShow = [this](ui::Component&) { FormShow(); };
  OnCloseQuery = [this](ui::Component&, bool& canClose) { FormCloseQuery(canClose); };
  try {
    FormCreate();
  } catch (const std::exception& e) {
    // A skin without the chat window still gives a usable window of the designed controls.
    Log(1, "", {"TQVO_ChatForm", "ERROR", "FormCreate", base::ExceptionMessage(e)});
  }
  // After FormCreate, because the skin's controls are looked up by name, and before the font
  // setting, because SetSendFontText works on E_Send.
  BuildControls();
  ChatFontSetting = std::make_unique<base::tIniString>(
      "Chat\\Font", "", "hkcu" + base::RegistryBasePath(), "",
      [this](base::tIniVariable&) { SetSendFontText(ChatFontSetting->Value()); });
  // Applies the stored font once at the start; the callback above serves later changes of the
  // setting.
  SetSendFontText(ChatFontSetting->Value());
  Timer = new QTimer(this);
  // With one queued message a tick, a burst is shown at no more than about ten messages a second
  // and the window stays responsive in between.
  Timer->setInterval(100);
  QObject::connect(Timer, &QTimer::timeout, this, [this] { ui::Guarded([&] { TimerTimer(); }); });
  Timer->start();
  E_Send->setFocus();
}

TQVO_ChatForm::~TQVO_ChatForm() {
  ChatForms.erase(std::remove(ChatForms.begin(), ChatForms.end(), this), ChatForms.end());
}

// Each control is taken from the skin when it has one of the right type under the name, and is
// otherwise made at a fixed place. The click handlers read the menu members only when clicked, so
// the menus can be made after the buttons.
void TQVO_ChatForm::BuildControls() {
  auto find = [this](const char* name) -> ui::Component* {
    return SkinEngine() != nullptr ? SkinEngine()->FindComponentR(name) : nullptr;
  };
  // A rich edit in place of what the skin placed under the name (a panel or an edit), else at a default place.
  auto richEdit = [&](const char* name, QRect fallback) {
    auto* edit = new ui::tQelRichEdit(this);
    edit->setObjectName(name);
    if (auto* placed = dynamic_cast<QWidget*>(find(name))) {
      // The edit moves to the placed control's parent because the geometry copied next is relative
      // to that parent.
      edit->setParent(placed->parentWidget() != nullptr ? placed->parentWidget() : this);
      edit->setGeometry(placed->geometry());
      placed->hide();
    } else {
      edit->setGeometry(fallback);
    }
    // Needed after the change of parent: Qt hides a widget when setParent is called on it.
    edit->show();
    return edit;
  };
  E_Text = richEdit("E_Text", QRect(12, 90, 436, 216));
  E_Text->setReadOnly(true);
  E_Text->setAcceptRichText(false);
  E_Text->setFont(QFont("Verdana", 9));
  E_Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // At the top of the view, the history's older messages come in above.
  QObject::connect(E_Text->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { LoadOlderWhenAtTop(); });
  E_Send = richEdit("E_Send", QRect(72, 350, 308, 44));
  E_Send->setAcceptRichText(false);
  E_Send->setFont(QFont("Verdana", 9));
  // The window's eventFilter sees the edit's events before the edit does, which is what allows a
  // key such as Enter to mean something other than a line break.
  E_Send->installEventFilter(this);
  E_Send->setTabChangesFocus(true);

  struct ButtonPlace {
    // A reference to the form's own pointer member: assigning place.control in the loop below
    // fills B_Smiley, B_Font and the others, even though the table itself is const.
    ui::Control*& control;
    const char* name;
    const char* caption;
    std::function<void()> click;
    QRect fallback;
  };
  const ButtonPlace buttons[] = {
      {B_Smiley, "B_Smiley", "o_o", [this] { PopupMenu_Smileys->Popup(B_Smiley->mapToGlobal(QPoint(0, B_Smiley->height()))); }, {12, 314, 60, 28}},
      {B_Font, "B_Font", "F", [this] { B_FontClick(); }, {78, 314, 60, 28}},
      {B_SendFile, "B_SendFile", "Send File",
       [this] {
         std::string response;
         bool handled = false;
         OwnCommand(*SkinEngine(), "B_SendFile", "QVO_CHATSENDFILE", response, handled);
       },
       {144, 314, 124, 28}},
      {B_AddMember, "B_AddMember", "Add participant",
       [this] { PopupMenu_AddMember->Popup(B_AddMember->mapToGlobal(QPoint(0, B_AddMember->height()))); },
       {274, 314, 124, 28}},
      {B_Send, "B_Send", ">>>", [this] { B_SendClick(); }, {388, 350, 60, 28}},
  };
  for (const ButtonPlace& place : buttons) {
    auto* button = dynamic_cast<ui::TQelFancyButton*>(find(place.name));
    if (button == nullptr) {
      button = MakeControl<ui::TQelFancyButton>(place.name, place.fallback.x(), place.fallback.y(),
                                                place.fallback.width(), place.fallback.height());
    }
    // A caption given by the skin wins; the table's caption only fills an empty one.
    if (button->Caption().empty()) button->SetCaption(place.caption);
    // The handler needs a copy of its own: the table is local to this method, and a reference into
    // it would dangle by the time of the first click.
    auto click = place.click;
    button->OnClick = [click](ui::Component&) { click(); };
    place.control = button;
  }
  // Names and the topic come from outside: shortened to their place, whole on hover.
  auto label = [&](const char* name, QRect fallback) -> ui::TLabel* {
    auto* found = dynamic_cast<ui::TLabel*>(find(name));
    return found != nullptr ? found
                            : MakeOutsideTextLabel(name, fallback.x(), fallback.y(), fallback.width(),
                                                   fallback.height());
  };
  L_YourName = label("L_YourName", {72, 12, 250, 18});
  L_YourCityState = label("L_YourCityState", {72, 32, 250, 16});
  L_MyName = label("L_MyName", {330, 12, 118, 16});
  L_Topic = label("L_Topic", {12, 70, 436, 16});
  if (find("L_Message") == nullptr) MakeControl<ui::TLabel>("L_Message", 12, 354, 56, 16)->SetCaption("Message:");
  // Stays null when the skin has no such picture; there is no default, so each use has to check
  // it.
  IMG_YourPortrait = dynamic_cast<ui::tImage2*>(find("IMG_YourPortrait"));

  PopupMenu_Smileys = new ui::TPopupMenu(this);
  PopupMenu_Smileys->SetName("PopupMenu_Smileys");
  PopupMenu_Smileys->OnPopup = [this](ui::Component&) { PopupMenu_SmileysPopup(); };
  PopupMenu_AddMember = new ui::TPopupMenu(this);
  PopupMenu_AddMember->SetName("PopupMenu_AddMember");
  PopupMenu_AddMember->OnPopup = [this](ui::Component&) { PopupMenu_AddMemberPopup(); };

  auto* textMenu = new ui::TPopupMenu(this);
  textMenu->SetName("PopupMenu_Text");
  auto addItem = [](ui::TPopupMenu* menu, const char* name, const char* caption, std::function<void()> click) {
    auto* item = new ui::tCMenuItem(menu);
    item->SetName(name);
    item->Caption = caption;
    item->OnClick = [click](ui::Component&) { click(); };
    menu->Items().Add(item);
  };
  addItem(textMenu, "M_Text_Copy", "&Copy", [this] { E_Text->copy(); });
  addItem(textMenu, "M_Text_ClearAll", "Cl&ear All", [this] { M_Text_ClearAllClick(); });
  addItem(textMenu, "M_Text_SelectAll", "Select &All", [this] { E_Text->selectAll(); });
  E_Text->SetPopupMenu(textMenu);
  auto* sendMenu = new ui::TPopupMenu(this);
  sendMenu->SetName("PopupMenu_Send");
  addItem(sendMenu, "M_Send_Cut", "Cu&t", [this] { E_Send->cut(); });
  addItem(sendMenu, "M_Send_Copy", "&Copy", [this] { E_Send->copy(); });
  addItem(sendMenu, "M_Send_Paste", "&Paste", [this] { E_Send->paste(); });
  addItem(sendMenu, "M_Send_Delete", "&Delete", [this] { E_Send->textCursor().removeSelectedText(); });
  addItem(sendMenu, "M_Send_SelectAll", "Select &All", [this] { E_Send->selectAll(); });
  E_Send->SetPopupMenu(sendMenu);
  // Typed text is neither filtered nor cut: the window says when it is more than one message carries.
  L_Status = label("L_Status", {72, 48, 250, 16});
  // A label taken from the skin may carry a designed text, and ShowSendRoom treats any caption as
  // a warning being shown.
  L_Status->SetCaption("");
  QObject::connect(E_Send, &QTextEdit::textChanged, this, [this] { ui::Guarded([&] { ShowSendRoom(); }); });
}

// Runs at each change of the typed text, so it avoids converting the text where the character
// count alone decides. The room depends on the font text that goes with the message.
void TQVO_ChatForm::ShowSendRoom() {
  const size_t room = ChatBodyRoom(sendFontText_);
  // Each character is one to three bytes of UTF-8 (a pair of UTF-16 units four), and each line break two: the
  // count of characters settles most texts without converting them.
  const auto characters = static_cast<size_t>(std::max(0, E_Send->document()->characterCount() - 1));
  size_t bytes = characters;
  // With room for 1000 bytes, 300 characters fit for certain (at most 900 bytes) and 1200 cannot
  // fit, as each takes at least one byte. Only counts in between, such as 400, need the real size.
  if (characters * 3 > room && characters <= room) {
    const QString text = E_Send->toPlainText();
    // toPlainText gives one "\n" for a line break, but two bytes are sent for it, so each is
    // counted once more: "a", a break and "b" make 3 + 1 = 4 bytes.
    bytes = static_cast<size_t>(text.toUtf8().size()) + static_cast<size_t>(text.count(QLatin1Char('\n')));
  }
  if (bytes <= room) {
    if (!L_Status->Caption().empty()) L_Status->SetCaption("");
    return;
  }
  // The exact figure only for the caption.
  const QString text = E_Send->toPlainText();
  bytes = static_cast<size_t>(text.toUtf8().size()) + static_cast<size_t>(text.count(QLatin1Char('\n')));
  // The figures go in as one value, as in "only the first 1000 of 1200 bytes will be sent, marked
  // as cut".
  L_Status->SetCaption(ChatText(8, std::to_string(room) + " of " + std::to_string(bytes)));
}

void TQVO_ChatForm::SetSendFontText(const std::string& FontText) {
  // The checked text is kept as it is, even when this system lacks the family: the fallback to the
  // view's family below changes only how E_Send looks.
  sendFontText_ = FontText.empty() ? kDefaultSendFont : SafeChatFontText(FontText);
  const QTextCharFormat format = SenderFormat(sendFontText_, *E_Send);
  E_Send->setFont(format.font());
  // A QFont carries no colour, so the font text's colour goes into the edit's palette.
  QPalette palette = E_Send->palette();
  palette.setColor(QPalette::Text, format.foreground().color());
  E_Send->setPalette(palette);
}

void TQVO_ChatForm::OwnCommand(ui::TQelSkinEngine& sender, const std::string& controlName,
                               const std::string& command, std::string& response, bool& handled) {
  if (base::SameText(command, "QVO_CHATSENDFILE")) {
    // Set before the checks, so that a command that finds no host or no member ends here and is
    // not passed on to DialogGlobalCommand.
    handled = true;
    // Only the main partner is offered the file, also in a group conversation.
    const std::string first = base::GetField(';', members_, 0);
    if (Host == nullptr || first.empty()) return;
    try {
      Host->StartUpload("", first);
    } catch (const std::exception& e) {
      Log(1, "", {"QVO_CHATSENDFILE", "EXCEPTION", base::ExceptionMessage(e)});
    }
    return;
  }
  DialogGlobalCommand(sender, controlName, command, response, handled);
}

void TQVO_ChatForm::UpdateMembers(const std::string& Members) {
  // Calling this with the same list costs nothing, but for that reason it also does not reread the
  // partner's name, city or portrait.
  if (Members == members_) return;
  members_ = Members;
  SetCaption(ChatText(3, members_));
  L_Topic->SetCaption(ChatText(3, members_));
  const std::string first = base::GetField(';', members_, 0);
  // The alias stands in until a contact with a non-empty display name is found; the city is
  // cleared so that the former partner's does not stay.
  L_YourName->SetCaption(first);
  L_YourCityState->SetCaption("");
  QImage portrait;
  if (Host != nullptr && !first.empty()) {
    if (TQVO_Contact* contact = Host->FindContact(first)) {
      if (!contact->GetDisplayName().empty()) L_YourName->SetCaption(contact->GetDisplayName());
      L_YourCityState->SetCaption(contact->Properties.Values("City"));
      LoadPortrait(contact->Properties.Values("portrait"), portrait);
    }
  }
  if (IMG_YourPortrait != nullptr && !portrait.isNull()) IMG_YourPortrait->SetPicture(ui::Bitmap(portrait, ui::TPixelFormat::pf32bit));
}

void TQVO_ChatForm::QueueMessage(const std::string& Sender, const std::string& Members, const std::string& Text,
                                 bool ArrivedCut) {
  // Escaping the text keeps its tabs and line breaks from being taken for field borders. Sender
  // and Members go in as they are and so must hold no tab. TimerTimer reads the sender, the text
  // and the cut mark, not the members.
  IncomingQueue.push_back(Sender + "\t" + Members + "\t" + base::EscapeControlChars(Text) +
                          (ArrivedCut ? "\tcut" : ""));
}

void TQVO_ChatForm::SetCollecting() {
  collecting_ = true;
  SetCaption(ChatText(7));
  L_Topic->SetCaption(ChatText(7));
  L_YourName->SetCaption("");
  // Nothing typed here would reach anybody: a reply goes from the sender's own chat.
  E_Send->setReadOnly(true);
  E_Send->setEnabled(false);
  for (ui::Control* button : {B_Send, B_SendFile, B_AddMember, B_Smiley, B_Font}) button->SetEnabled(false);
}

void TQVO_ChatForm::QueueDeliveryFailed(const std::string& Sender) {
  // Goes through the same queue as messages, so the notice appears in its turn. The text is a
  // header with no body; AddMessage finds the header and words the line.
  QueueMessage(Sender, "", "DeliveryFailed: 0\r\n\r\n");
}

void TQVO_ChatForm::FormShow() {
  if (TQVO_Contact* own = Host != nullptr ? Host->OwnContact() : nullptr) L_MyName->SetCaption(own->ContactName());
  ShowTime = base::Now();
  LinesAtShow = LineCount();
  // The history is read at the next timer tick, ahead of any queued message, so that the older
  // text comes first.
  HistoryPending = true;
}

// An empty QTextDocument still has one block, so it has to be counted as 0 here.
int TQVO_ChatForm::LineCount() const { return E_Text->document()->isEmpty() ? 0 : E_Text->document()->blockCount(); }

std::string TQVO_ChatForm::ChatsFolder() {
  // Without an "@", find gives npos and the whole name is used.
  const std::string user = gLoginUsername.substr(0, gLoginUsername.find('@'));
  return base::IncludeTrailingSlash(base::GetAppDataFolder()) + SafeFileNamePart(user) + "/chats/";
}

std::string TQVO_ChatForm::HistoryFileName() const {
  if (collecting_) return ChatsFolder() + kCollectedHistoryName;
  // After a group was left, members_ is empty, and the members set aside by FormCloseQuery still
  // lead to the group's file.
  const std::string members = members_.empty() ? closingMembers_ : members_;
  return ChatsFolder() + SafeFileNamePart(members) + ".html";
}

// Code number i belongs to picture number i, so the order in the label's caption matters. A skin
// counts only when it has both the pictures and the codes; the two are never mixed from different
// skins.
TQVO_ChatForm::Smileys TQVO_ChatForm::FindSmileys() const {
  Smileys set;
  // The main window's skin first, then the chat window's own.
  for (ui::TQelSkinEngine* engine : {Host != nullptr ? Host->MainSkinEngine() : nullptr, SkinEngine()}) {
    if (engine == nullptr) continue;
    auto* images = dynamic_cast<ui::TImageList*>(engine->FindComponentR("ImageList_Smileys"));
    auto* codes = dynamic_cast<ui::TLabel*>(engine->FindComponentR("L_SmileyCodes"));
    if (images == nullptr || codes == nullptr) continue;
    set.Images = images;
    std::string caption = codes->Caption();
    size_t start = 0;
    while (start < caption.size()) {
      // Without a further space, find gives npos and the caption's end is used. Runs of spaces add
      // no empty code, which WriteBodyLine relies on: ":)  :D" gives two codes.
      const size_t end = std::min(caption.find(' ', start), caption.size());
      if (end > start) set.Codes.push_back(caption.substr(start, end - start));
      start = end + 1;
    }
    return set;
  }
  return set;
}

void TQVO_ChatForm::WriteSeparator() {
  // The view being read-only stops the user's typing, not insertions through a QTextCursor of the
  // document.
  QTextCursor cursor(E_Text->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat grey = ViewFormat(*E_Text);
  grey.setForeground(kGrey);
  grey.setFontPointSize(7);
  cursor.insertText("\n", ViewFormat(*E_Text));
  cursor.insertText("____________\n", grey);
  cursor.insertText(QLocale().toString(QDateTime::currentDateTime(), QLocale::LongFormat) + "\n", grey);
  cursor.insertText("\n", ViewFormat(*E_Text));
}

void TQVO_ChatForm::TimerTimer() {
  if (HistoryPending) {
    HistoryPending = false;
    LoadHistory();
  }
  if (!IncomingQueue.empty()) {
    // Copied and taken off the queue before it is shown: an entry whose display throws is then
    // lost once instead of failing again at each tick and blocking those behind it.
    const std::string entry = IncomingQueue.front();
    IncomingQueue.pop_front();
    std::string text;
    try {
      text = base::UnescapeControlChars(base::GetFields('\t', entry, 2, 3));
    } catch (const std::exception&) {
      // A text that cannot be unescaped is shown in its escaped form rather than dropped.
      text = base::GetFields('\t', entry, 2, 3);
    }
    const std::string sender = base::GetField('\t', entry, 0);
    AddMessage(sender, text, base::GetField('\t', entry, 3) == "cut");
    // Each message is on the disk once it is shown.
    SaveHistory();
    // Logs the sender and the size, never the words of the message.
    Log(7, "", {"Chat", "message shown and kept", sender, std::to_string(text.size())});
  }
  if (TestGenerator && DebugMode()) RunTestGenerator();
}

// Body goes in and comes out: a system line is written here as the heading itself and Body is
// emptied, so AddMessage writes nothing below it.
void TQVO_ChatForm::WriteHeading(const std::string& Sender, std::string& Body, bool SystemLine) {
  QTextCursor cursor(E_Text->document());
  cursor.movePosition(QTextCursor::End);
  LastSender = Sender;
  LastSenderTick = ChatTick();
  QTextCharFormat spacer = ViewFormat(*E_Text);
  spacer.setFontPointSize(4);
  cursor.insertText(" \n", spacer);
  QTextCharFormat heading = ViewFormat(*E_Text);
  heading.setForeground(kHeadingColour);
  if (SystemLine) {
    cursor.insertText(QString::fromStdString(Body) + "\n", heading);
    Body.clear();
    // Forgetting the sender gives the next named sender a fresh heading, even the one who wrote
    // just before the system line.
    LastSender.clear();
    return;
  }
  heading.setFontWeight(QFont::Bold);
  cursor.insertText(QString::fromStdString(ChatText(2, Sender)), heading);
  QTextCharFormat grey = ViewFormat(*E_Text);
  grey.setForeground(kGrey);
  grey.setFontPointSize(7);
  cursor.insertText(QString::fromStdString("  [" + ChatTime(base::Now(), false) + "]\n"), grey);
}

void TQVO_ChatForm::WriteBodyLine(const std::string& Line, const QTextCharFormat& Format, const Smileys& Set) {
  QTextCursor cursor(E_Text->document());
  cursor.movePosition(QTextCursor::End);
  // Plain text only: whatever the peer wrote is characters, never markup.
  cursor.insertText("    ", Format);
  // Each round writes the text before the nearest smiley code, then its picture, and goes on
  // behind it. No code is empty, so the rest gets shorter each time and the loop ends.
  std::string rest = Line;
  while (!rest.empty()) {
    size_t best = std::string::npos;
    int which = -1;
    if (Set.Images != nullptr) {
      for (size_t i = 0; i < Set.Codes.size(); ++i) {
        const size_t at = rest.find(Set.Codes[i]);
        // The earliest place wins, and at the same place the code listed first: with ":)" before
        // ":))", the text "a:))" becomes "a", the first picture and ")". A code that is not found
        // gives npos, which is never less than best; a code without a picture stays text.
        if (at < best && static_cast<int>(i) < Set.Images->Count()) best = at, which = static_cast<int>(i);
      }
    }
    if (which < 0) break;
    cursor.insertText(QString::fromStdString(rest.substr(0, best)), Format);
    const QString name = "smiley:" + QString::number(which);
    // The picture is put into the document once under its number, and later uses of the same
    // smiley refer to it by name.
    if (E_Text->document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull()) {
      ui::Bitmap picture;
      Set.Images->GetBitmap(which, picture);
      E_Text->document()->addResource(QTextDocument::ImageResource, QUrl(name), picture.Image());
    }
    QTextImageFormat image;
    image.setName(name);
    cursor.insertImage(image);
    rest = rest.substr(best + Set.Codes[static_cast<size_t>(which)].size());
  }
  cursor.insertText(QString::fromStdString(rest) + "\n", Format);
}

void TQVO_ChatForm::AddMessage(const std::string& Sender, const std::string& Text, bool ArrivedCut) {
  int codePage = base::ProgramCodePage();
  const TChatText parsed = ParseChatText(Text, codePage);
  std::string body = parsed.Body;
  std::string font, value;
  FindChatHeader(parsed.Headers, "Font", font);
  bool systemLine = false;
  if (collecting_ && (FindChatHeader(parsed.Headers, "AddMembers", value) ||
                      FindChatHeader(parsed.Headers, "RemoveMembers", value))) {
    // Nobody is a member here: the collecting window only says what a sender's conversation would have done.
    body = FindChatHeader(parsed.Headers, "AddMembers", value) ? ChatText(0, value) : ChatText(1, value);
    // A system line has no sender heading, so the sender's name goes into the line itself.
    body = Sender + ": " + body;
    systemLine = true;
  } else if (FindChatHeader(parsed.Headers, "AddMembers", value)) {
    // Collected in a copy and handed over once, so the captions and the contact are looked up a
    // single time. Empty names and those already present are skipped: "bob" with "bob;;eve" gives
    // "bob;eve".
    std::string members = members_;
    for (int i = 0; i < base::CountChar(';', value) + 1; ++i) {
      const std::string alias = base::Trim(base::GetField(';', value, i));
      if (!alias.empty() && base::FindField(';', alias, members) < 0) members = base::AddField(';', members, alias);
    }
    UpdateMembers(members);
    body = ChatText(0, value);
    systemLine = true;
  } else if (FindChatHeader(parsed.Headers, "RemoveMembers", value)) {
    // Only a member's own leaving: nobody takes another out of the conversation.
    if (!base::SameText(value, Sender)) {
      Log(3, "", {"Chat", "WARNING: RemoveMembers for another alias ignored", Sender, value});
      return;
    }
    UpdateMembers(base::RemoveFields(';', members_, value));
    body = ChatText(1, value);
    systemLine = true;
  } else if (FindChatHeader(parsed.Headers, "DeliveryFailed", value)) {
    body = ChatText(5);
    systemLine = true;
  }
  // A message with neither text nor one of the headers above leaves no trace in the view, not even
  // a heading.
  if (body.empty()) return;
  // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
  // 0x00000100 is 0x200, or 512 ms.
  if (systemLine || Sender != LastSender || ChatTick() - LastSenderTick > kHeadingPauseMs)
    WriteHeading(Sender, body, systemLine);
  if (!body.empty()) {
    const QTextCharFormat format = SenderFormat(font, *E_Text);
    const Smileys set = FindSmileys();
    if (body.front() == '\n') body.erase(body.begin());
    size_t start = 0;
    // Lines end at "\r", and a "\n" left at the start of the next one is removed: "a\r\nb" gives
    // "a" and "b". The "<=" lets a body ending in a line break write one last blank line.
    while (start <= body.size()) {
      const size_t end = std::min(body.find('\r', start), body.size());
      std::string line = body.substr(start, end - start);
      if (!line.empty() && line.front() == '\n') line.erase(line.begin());
      WriteBodyLine(line.empty() ? " " : line, format, set);
      if (end == body.size()) break;
      start = end + 1;
    }
  }
  if (!systemLine && (parsed.Cut || ArrivedCut)) {
    // What arrived is not all that was written: the reader is told, under the text.
    const size_t shown = parsed.Body.size();
    // The whole size is named only when it is known to be larger: 1000 of 1200 gives "only its
    // first 1000 of 1200 bytes arrived", otherwise just the first figure appears.
    const std::string what = parsed.WholeBytes > shown
                                 ? "its first " + std::to_string(shown) + " of " + std::to_string(parsed.WholeBytes) +
                                       " bytes"
                                 : "its first " + std::to_string(shown) + " bytes";
    QTextCursor cursor(E_Text->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat mark = ViewFormat(*E_Text);
    mark.setForeground(kHeadingColour);
    mark.setFontItalic(true);
    cursor.insertText(QString::fromStdString("    [" + ChatText(6, what) + "]\n"), mark);
  }
  // Each message brings the view to its end, also when the user had scrolled up, and moving the
  // cursor drops a selection in the view.
  E_Text->moveCursor(QTextCursor::End);
  E_Text->ensureCursorVisible();
}

void TQVO_ChatForm::AddInformationLine(const std::string& Text) {
  QTextCursor cursor(E_Text->document());
  cursor.movePosition(QTextCursor::End);
  // LastSender is left alone, so a sender's next message within the pause follows this line
  // without a new heading.
  cursor.insertText(QString::fromStdString(Text) + "\n", ViewFormat(*E_Text));
}

void TQVO_ChatForm::FormCloseQuery(bool&) {
  // Only a group is left on closing; a conversation with one partner keeps its member. The flag is
  // not touched, so closing is never refused here.
  if (members_.find(';') == std::string::npos) return;
  // Sent while members_ still holds the group. It names the own alias, as the receiving side
  // accepts a removal only from the member it names.
  if (SendText) SendText(members_, "RemoveMembers: " + OwnChatAlias());
  closingMembers_ = members_;
  members_.clear();
}

void TQVO_ChatForm::DialogClose(ui::TCloseAction& action) {
  // The window is hidden, not destroyed, so its text and queue remain and the timer goes on
  // showing what arrives.
  action = ui::TCloseAction::caHide;
  SetTag(0);
  // Opening and closing without a new message records nothing. A first one-line message in an
  // empty view adds a spacer, a heading and a body line, which takes the count from 0 to 4.
  if (LineCount() - LinesAtShow > 1) {
    SaveHistory();
    AddCallListEntry();
  }
}

void TQVO_ChatForm::AddCallListEntry() {
  if (Host == nullptr) return;
  uint32_t random = 0;
  platform::RandomBytes(&random, sizeof random);
  char suffix[16];
  // Eight hex digits from 0 to 7FFFFFFE, added to the conversation ids so that showing the same
  // conversation again gets an entry of its own, barring a chance match.
  std::snprintf(suffix, sizeof suffix, "%08X", random % 2147483647u);
  const std::string members = members_.empty() ? closingMembers_ : members_;
  // The start is the time the window was shown, not that of the first message.
  const std::string text = "calling=" + members + "\r\ncallStart=" + ChatTime(ShowTime, true) +
                           "\r\ncallEnd=" + ChatTime(base::Now(), true) + "\r\ncallType=5\r\n";
  Host->AddCallListEntry(ChatIds + suffix, text);
}

}  // namespace app
