// The desktop form's contact handlers: the contact for a key, adding a contact, the audio settings, the chat
// button and the choice of chat window, and the requests for the contact list and the call list.
#include <QApplication>
#include <charconv>
#include <cstdio>

#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/FormatText.h"
#include "platform/Random.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"

namespace app {
namespace {

constexpr char kContactFieldSeparator = '\x01';
constexpr int kContactKeyField = 13;
constexpr int32_t kDefaultContactLimit = 1000;

// A server text in a list line: bytes below 0x20 would shift its fields (the contact line drops them the same way).
std::string ContactLineValue(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

int32_t ContactLimit(const std::string& value) {
  const std::string text = base::Trim(value);
  int32_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kDefaultContactLimit;
  return limit;
}

}  // namespace

std::string TDesktopContacts::KeyOf(const std::string& ContactID) {
  return QString::fromStdString(ContactID).toCaseFolded().toStdString();
}

TQVO_Contact* TQVO_MainDesktopForm::ContactForKey(const std::string& Key) {
  TQVO_Contact* contact = nullptr;
  const std::string key = TDesktopContacts::KeyOf(Key);
  {
    platform::Lock guard(Contacts.Lock);
    if (auto found = Contacts.ByKey.find(key); found != Contacts.ByKey.end()) {
      contact = found->second;
      contact->Loaded = true;
    }
  }
  if (contact == nullptr) {
    auto made = std::make_unique<TQVO_Contact>();
    made->SetContactID(Key);
    contact = made.get();
    platform::Lock guard(Contacts.Lock);
    Contacts.ByKey.emplace(key, contact);
    Contacts.Items.push_back(std::move(made));
  }
  if (!contact->Loaded) {
    if (ui::TQelFancyListBox* list = ContactLines())
      contact->ListRowHint =
          list->Items().Add(base::SetField(kContactFieldSeparator, "", kContactKeyField, ContactLineValue(Key)));
  }
  return contact;
}

void TQVO_MainDesktopForm::QVO_ToolButtonAddContactClick() {
  const int count = Contacts.Count();
  const int32_t limit = ContactLimit(SetupServiceValue("MSK_phonebook_num"));
  if (count >= limit) {
    // The text may come from a language file: formatted by the safe formatter, never by printf.
    const std::string text = base::Format(StringResource->Text(64), {limit});
    if (ShowMessageBox) ShowMessageBox(text);
    return;
  }
  if (!CreateProfileDialog) {
    Log(7, "", {"AddContact", "no profile dialog"});
    return;
  }
  std::unique_ptr<TAddContactDialog> dialog = CreateProfileDialog();
  if (!dialog) return;
  dialog->PrepareForNewContact(StringResource->Text(11), StringResource->Text(12), StringResource->Text(13),
                               StringResource->Text(14));
  if (dialog->ShowModal() != ui::mrOk) return;
  TQVO_Contact* contact = ContactForKey(dialog->GetMasterId());
  dialog->SaveToContact(*contact);
  contact->Save();
  contact->UpdateListItem(false);
  OwnContact->SetPresenceRule(dialog->IMAlias(), dialog->PresenceAllowed(), "");
  RefreshLineSlots();
}

void TQVO_MainDesktopForm::QVO_ToolButtonProfileClick() {
  TVKR_Library* library = SetupVkrLibrary();
  if (library == nullptr) return;
  TerminalEventsSuspended = true;
  try {
    const auto channel = static_cast<TVKR_Library::Channel_t>(SetupVkrChannel());
    if (library->OpenAudioSettingsForm(channel, Handle()) != 0) {
      std::string value;
      library->RTP_GetProperty(channel, "pkr_speaker_device_name", value);
      Calls().VoiceOutDevice->SetValue(value);
      value.clear();
      library->RTP_GetProperty(channel, "pkr_microphone_device_name", value);
      Calls().VoiceInDevice->SetValue(value);
    }
  } catch (const std::exception& e) {
    Log(1, "", {"ProfileClick", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  TerminalEventsSuspended = false;
}

void TQVO_MainDesktopForm::QVO_ToolButtonChatClick() {
  try {
    std::string alias = QVO_ComboBox_Dial->Text();
    if (alias.empty()) {
      if (TQVO_Contact* selected = SelectedContact()) alias = selected->Properties.Values("IMAlias");
    }
    if (TQVO_Contact* found = FindContact(alias, false, false)) {
      const std::string imAlias = found->Properties.Values("IMAlias");
      if (!imAlias.empty()) alias = imAlias;
    }
    alias = ShortAlias(alias);
    if (alias.empty()) return;
    const int index = QVO_SelectChatForm(alias, "");
    ChatForms[static_cast<size_t>(index)]->Show();
    if (ImMessageSupported()) ChatForms[static_cast<size_t>(QVO_SelectChatForm(alias, ""))]->SetTag(1);
  } catch (const std::exception& e) {
    Log(1, "", {"ChatClick", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

void TQVO_MainDesktopForm::GetContacts(const std::string&, const std::string&) {
  if (!login_->WbqLibrary) return;
  Log(7, "", {"WBQ_ReqContactList", "in"});
  login_->WbqLibrary->ReqContactList(nullptr, nullptr);
  Log(7, "", {"WBQ_ReqContactList", "out"});
}

void TQVO_MainDesktopForm::GetCallList(const std::string&, const std::string&) {
  try {
    if (!login_->YmtLibrary) return;
    Log(7, "", {"YMT_ReqCallList", "in"});
    login_->YmtLibrary->ReqCallList(0, 0);
    Log(7, "", {"YMT_ReqCallList", "out"});
  } catch (const std::exception& e) {
    Log(1, "", {"GetCallList", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

void TQVO_MainDesktopForm::Rename1Click() { ViewProfile1Click(); }

void TQVO_MainDesktopForm::RemoveFromContacts1Click() { DeleteContact("", true); }

}  // namespace app
