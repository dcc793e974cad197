#pragma once
// TQVO_ChatForm: the window of one chat conversation. The desktop form finds or makes it (by conversation id or
// by member) and hands it what arrives through QueueMessage; the window's timer shows one queued entry per tick.
//
// What peers send is shown as plain text in the sender's (checked) font; smiley codes become the skin's pictures.
// Closing hides the window; a conversation that grew is kept as "<members>.html" in the user's chats folder (what
// it gained added to the file, ChatHistory.h) and recorded in the call list.
#include <QTextCharFormat>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "base/DateTime.h"

class QTimer;

namespace base {
class tIniString;
}
namespace ui {
class tQelRichEdit;
class TImageList;
class TLabel;
class TPopupMenu;
class Control;
class tImage2;
class TQelSkinEngine;
}  // namespace ui

namespace app {

class TQVO_Contact;

// What a chat window needs of the desktop around it. Without one (Host null) the window leaves out what needs it.
struct TChatWindowHost {
  // The window's sending by default: an instant message to each of the ";"-separated aliases.
  virtual void SendChatText(const std::string& Recipients, const std::string& Text) = 0;
  // "Send File": an upload offered to Recipient.
  virtual void StartUpload(const std::string& FileName, const std::string& Recipient) = 0;
  // The contact of an alias, the own profile's record (null when there is none) and every listed contact.
  virtual TQVO_Contact* FindContact(const std::string& Alias) = 0;
  virtual TQVO_Contact* OwnContact() = 0;
  virtual void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) = 0;
  // A finished conversation into the call list (CallId, the entry's "name=value" CR LF lines).
  virtual void AddCallListEntry(const std::string& CallId, const std::string& Text) = 0;
  // The main window's skin (smileys and presence pictures); null without one.
  virtual ui::TQelSkinEngine* MainSkinEngine() = 0;
  // The program runs in debug mode (the message generator).
  virtual bool DebugMode() = 0;

 protected:
  ~TChatWindowHost() = default;
};

class TQVO_ChatForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_ChatForm(ui::Component* owner);
  ~TQVO_ChatForm() override;

  std::string ClassName() const override { return "TQVO_ChatForm"; }

  // The members of the conversation, ";"-separated; the first is the main partner.
  const std::string& Members() const { return members_; }
  void UpdateMembers(const std::string& Members);
  // The call-control conversations (CallGUIDs) the window carries, ";"-separated.
  std::string ChatIds;

  ui::tQelRichEdit* E_Text = nullptr;  // the conversation, read-only
  ui::tQelRichEdit* E_Send = nullptr;  // what the user types
  // Says when what E_Send holds is too long for one message, before it is sent.
  ui::TLabel* L_Status = nullptr;
  ui::Control* B_Font = nullptr;
  ui::Control* B_Smiley = nullptr;
  ui::Control* B_AddMember = nullptr;
  ui::Control* B_Send = nullptr;
  ui::Control* B_SendFile = nullptr;
  ui::TLabel* L_Topic = nullptr;
  ui::TLabel* L_MyName = nullptr;
  ui::TLabel* L_YourName = nullptr;
  ui::TLabel* L_YourCityState = nullptr;
  ui::tImage2* IMG_YourPortrait = nullptr;
  ui::TPopupMenu* PopupMenu_Smileys = nullptr;
  ui::TPopupMenu* PopupMenu_AddMember = nullptr;
  QTimer* Timer = nullptr;

  // Entries: sender TAB members TAB text with its control bytes escaped, and TAB "cut" when the text arrived cut.
  std::deque<std::string> IncomingQueue;
  std::string LastSender;
  uint32_t LastSenderTick = 0;
  base::TDateTime ShowTime = 0;
  int LinesAtShow = 0;
  bool HistoryPending = false;
  // "Chat\Font": the font text of what the user sends.
  std::unique_ptr<base::tIniString> ChatFontSetting;

  // The desktop around the window; whoever makes the window sets it.
  TChatWindowHost* Host = nullptr;
  // The host's sending by default; tests set their own.
  std::function<void(const std::string& Recipients, const std::string& Text)> SendText;
  // The millisecond tick of the heading rule; the system's by default.
  static std::function<uint32_t()> TickSource;

  // ArrivedCut: the text is not all the sender wrote; the window says so under it.
  void QueueMessage(const std::string& Sender, const std::string& Members, const std::string& Text,
                    bool ArrivedCut = false);
  void QueueDeliveryFailed(const std::string& Sender);
  // Shows one message (or control message) of Sender; a text that was cut on its way, or that says it is shorter
  // than its sender wrote it, gets a line that says so.
  void AddMessage(const std::string& Sender, const std::string& Text, bool ArrivedCut = false);
  // The window that collects the messages of senders who get no window of their own: each message under its
  // sender's name, no members, nothing to send from it, and a history file of its own.
  void SetCollecting();
  bool Collecting() const { return collecting_; }
  // A line of the desktop form's own, as plain text.
  void AddInformationLine(const std::string& Text);

  void FormShow();
  void TimerTimer();
  void B_SendClick();
  void B_FontClick();
  void M_AddContactClick(const std::string& Alias);
  void M_Text_ClearAllClick();
  void PopupMenu_SmileysPopup();
  void PopupMenu_AddMemberPopup();
  // True when a key of E_Send was handled (Enter, Shift+Enter, Escape).
  bool E_SendKey(int key, Qt::KeyboardModifiers modifiers);

  // The history file of the conversation: inside ChatsFolder() whatever the aliases hold.
  std::string HistoryFileName() const;
  // The collecting window's history file, in the same folder.
  static constexpr const char* kCollectedHistoryName = "(unknown senders).html";
  static std::string ChatsFolder();
  // Writes the history when the conversation grew since the window was shown, as closing the window does: for a
  // window that goes without being closed (log-off, the program's end). Each message shown is added to the file as
  // it is shown, so this finds at most the last lines of the view left to write.
  void KeepHistory();
  // The text's paragraphs.
  int LineCount() const;
  // True while the view shows only the end of its history: older messages come in above when the user scrolls to
  // the top (LoadOlderHistory).
  bool HasOlderHistory() const { return olderEnd_ > 0; }
  // Puts the history's next older stretch above what the view shows, the view's visible text kept in place.
  // False when there is none.
  bool LoadOlderHistory();
  // The font text E_Send's text goes with.
  const std::string& SendFontText() const { return sendFontText_; }
  void SetSendFontText(const std::string& FontText);

  // The debug generator (debug mode only, toggled by Ctrl+Shift+F12): a random message every 100-499 ms.
  bool TestGenerator = false;
  int TestCounter = 0;
  uint32_t TestTick = 0;

 protected:
  void OwnCommand(ui::TQelSkinEngine& sender, const std::string& controlName, const std::string& command,
                  std::string& response, bool& handled) override;
  void DialogClose(ui::TCloseAction& action) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Smileys {
    ui::TImageList* Images = nullptr;
    std::vector<std::string> Codes;
  };
  Smileys FindSmileys() const;
  void BuildControls();
  void FormCloseQuery(bool& canClose);
  void WriteHeading(const std::string& Sender, std::string& Body, bool SystemLine);
  void WriteBodyLine(const std::string& Line, const QTextCharFormat& Format, const Smileys& Set);
  void WriteSeparator();
  void LoadHistory();
  void LoadOlderWhenAtTop();
  // What the view gained since the history was read or last written goes into the file: added after its bytes
  // (flushed to the disk), or, where the view holds another file's conversation or was cleared, in a whole new
  // file that replaces it in one step.
  void SaveHistory();
  // Whether what E_Send holds fits one message; L_Status says what happens when it does not.
  void ShowSendRoom();
  QTextCharFormat TextFormat() const;
  void AddCallListEntry();
  void RunTestGenerator();
  bool DebugMode() const { return Host != nullptr && Host->DebugMode(); }
  // The tick of the heading rule and the own alias as the window shows it.
  static uint32_t ChatTick();
  static std::string OwnChatAlias();

  std::string members_;
  std::string closingMembers_;  // the members as they were when the user left a group conversation
  bool collecting_ = false;
  std::string sendFontText_;
  // The history file the view was read from or last written to, and where the view's part not yet in it begins;
  // after Clear All the file is written anew rather than added to.
  std::string historyPath_;
  int historyFrom_ = 0;
  bool historyReplace_ = false;
  // The view shows only the end of that file (a long history): a save to another file carries the file's bytes.
  bool historyTail_ = false;
  // The history file's bytes before what the view shows (none when 0): read into the view when the user scrolls
  // to its top, a stretch at a time.
  std::string olderPath_;
  size_t olderEnd_ = 0;
  bool olderQueued_ = false;
};

// The open chat windows, in the order they were made; a window leaves the list when it goes.
extern std::vector<TQVO_ChatForm*> ChatForms;

}  // namespace app
