// Every dialog built from the default skin as the program shows it, with sample content, checked for a finished
// layout: each control inside the window, no two controls of one parent overlapping, no text cut. With
// QUILLET_SCREENSHOT_DIR set each dialog's picture is written there as <form name>.png.
#include <QFontMetrics>
#include <QListWidget>
#include <QRegularExpression>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/AboutForm.h"
#include "app/dialogs/AuthSubscrForm.h"
#include "app/dialogs/BlockedUsersForm.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/dialogs/BandwidthForm.h"
#include "app/dialogs/CallForwardingForm.h"
#include "app/dialogs/ConferenceForm.h"
#include "app/dialogs/FileTransferForms.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/NewVersionForm.h"
#include "app/forms/AccountAdvancedForm.h"
#include "app/forms/AccountForm.h"
#include "app/dialogs/tests/DialogsFixture.h"
#include "skins/tests/StubForms.h"
#include "ui/controls/Label.h"
#include "ui/core/Fonts.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"

namespace {

using dialogtest::DialogsTest;

// What the dialogs without a class here yet design as button and box captions, and sample texts they show.
const std::map<std::string, std::string> kStandInTexts = {
    {"QVO_AccountForm.B_Login", "Log in"},
    {"QVO_AccountForm.B_Cancel", "Cancel"},
    {"QVO_AccountForm.B_Advanced", "Advanced..."},
    {"QVO_AccountAdvancedForm.CB_WEB_Same", "Use the SIP account for the web services"},
    {"QVO_ChatForm.B_Send", "Send"},
    {"QVO_ChatForm.B_SendFile", "Send file"},
    {"QVO_ChatForm.B_Smiley", "Smiley"},
    {"QVO_ChatForm.B_Font", "Font"},
    {"QVO_ChatForm.B_AddMember", "Invite"},
    {"QVO_MyProfile.CB_ShowMyContactCount", "Show how many contacts I have"},
    {"QVO_MyProfile.CB_ShowMyTime", "Show my local time"},
    {"QVO_MyProfile.B_PortraitChange", "Change..."},
    {"QVO_MyProfile.B_PortraitReset", "Reset"},
    {"QVO_MyProfile.B_FindContact", "Find contact"},
    {"QVO_MyProfile.B_Update", "Update"},
    {"QVO_MyProfile.B_Cancel", "Cancel"},
    {"QVO_BlockedUsers.B_Block", "Block"},
    {"QVO_BlockedUsers.B_Unblock", "Unblock"},
    {"QVO_BlockedUsers.B_OK", "OK"},
    {"QVO_BlockedUsers.B_Cancel", "Cancel"},
    {"QVO_AuthSubscrForm.RB_Allow", "Allow this person to see when I am online"},
    {"QVO_AuthSubscrForm.RB_Block", "Block this person"},
    {"QVO_AuthSubscrForm.RB_Deny", "Deny this time"},
    {"QVO_AuthSubscrForm.CB_AddToContacts", "Add this person to my contacts"},
    {"QVO_AuthSubscrForm.B_OK", "OK"},
    {"QVO_AuthSubscrForm.B_Cancel", "Cancel"},
};

void FillStandIn(ui::Form& form) {
  for (int i = 0; i < form.ComponentCount(); ++i) {
    ui::Component* c = form.Components(i);
    const auto text = kStandInTexts.find(form.Name() + "." + c->Name());
    if (text == kStandInTexts.end()) continue;
    if (auto* button = dynamic_cast<ui::TButtonControl*>(c)) button->SetCaption(text->second);
  }
  auto set = [&](const char* name, const std::string& value) {
    ui::Component* c = form.FindComponent(name);
    if (auto* label = dynamic_cast<ui::TLabel*>(c)) label->SetCaption(value);
    if (auto* edit = dynamic_cast<ui::TEdit*>(c)) edit->SetText(value);
    if (auto* list = dynamic_cast<ui::TListBox*>(c)) list->SetItems({value, "bruno.keller", "chiara.sol"});
    if (auto* combo = dynamic_cast<ui::TComboBox*>(c)) combo->SetText(value);
  };
  const std::string name = form.Name();
  if (name == "QVO_AccountForm") {
    set("CB_Username", "ada.wren");
    set("E_Password", "");
    set("CB_Server", "sip.quillet.example");
  } else if (name == "QVO_ChatForm") {
    set("L_MyName", "Ada Wren");
    set("L_YourName", "Bruno Keller");
    set("L_YourCityState", "Zurich, ZH");
  } else if (name == "QVO_MyProfile") {
    set("E_DisplayName", "Ada Wren");
    set("E_Email", "ada@quillet.example");
    set("E_City", "Bern");
  } else if (name == "QVO_BlockedUsers") {
    set("LB_BlockedUsers", "dmitri.volk");
  }
}

// Builds one dialog as the program shows it, with content of the kind it shows.
std::unique_ptr<ui::Form> MakeDialog(const skintest::SkinnedForm& skinned) {
  const std::string name = skinned.name;
  if (name == "QVO_MessageBoxForm") {
    auto box = std::make_unique<app::TQVO_MessageBoxForm>(nullptr);
    box->L_Title->SetCaption("New number");
    box->L_Notice->SetCaption("Bruno Keller has a new number: +41 44 555 01 23. It is in your contacts now.");
    return box;
  }
  if (name == "QVO_AboutForm") return std::make_unique<app::TQVO_AboutForm>(nullptr);
  if (name == "QVO_NewVersionForm") {
    auto notice = std::make_unique<app::TQVO_NewVersionForm>(nullptr);
    notice->LatestVersion = "2.4.1.310";
    return notice;
  }
  if (name == "QVO_Conf") {
    auto conf = std::make_unique<app::TQVO_Conf>(nullptr);
    conf->LB_AllContacts->SetItems({"Ada Wren", "Bruno Keller", "Chiara Sol", "Dmitri Volk", "Emil Berg"});
    conf->LB_Participants->SetItems({"Farah Amin"});
    conf->E_Topic->SetText("Release planning");
    return conf;
  }
  if (name == "QVO_CFForm") {
    auto cf = std::make_unique<app::TQVO_CFForm>(nullptr, 1);
    cf->E_Address->SetText("+41 44 555 01 23");
    return cf;
  }
  if (name == "QVO_FileTransferProgressForm") {
    auto progress = std::make_unique<app::TQVO_FileTransferProgressForm>(nullptr);
    progress->L_Filename->SetCaption("holiday-photos.zip");
    progress->L_FileSize->SetCaption("bruno.keller");
    progress->L_Status->SetCaption("Sending...");
    progress->ProgressBar->SetPosition(35);
    return progress;
  }
  if (name == "QVO_FileTransferReceiveForm") {
    auto receive = std::make_unique<app::TQVO_FileTransferReceiveForm>(nullptr);
    receive->Sender = "bruno.keller";
    receive->DownloadRunning = [] { return false; };
    receive->L_Filename->SetCaption("minutes.pdf");
    receive->L_FileSize->SetCaption("220 KB");
    receive->E_DestFolder->SetText("/home/ada/Downloads");
    return receive;
  }
  if (name == "QVO_BandwidthForm") return std::make_unique<app::TQVO_BandwidthForm>(nullptr);
  if (name == "QVO_MyProfile") {
    auto profile = std::make_unique<app::TQVO_MyProfile>(nullptr);
    profile->SetTitle("My profile", "");
    profile->E_DisplayName->SetText("Ada Wren");
    profile->E_Email->SetText("ada@quillet.example");
    profile->E_City->SetText("Bern");
    profile->CB_Country->SetText("Slovenija");
    profile->CB_BirthDay->SetText("5");
    profile->CB_BirthMonth->SetText("3");
    profile->CB_BirthYear->SetText("1980");
    return profile;
  }
  if (name == "QVO_BlockedUsers") {
    auto blocked = std::make_unique<app::TQVO_BlockedUsers>(nullptr);
    blocked->SetLines({"dmitri.volk", "bruno.keller", "chiara.sol"});
    return blocked;
  }
  if (name == "QVO_AuthSubscrForm") {
    auto watcher = std::make_unique<app::TQVO_AuthSubscrForm>(nullptr);
    watcher->Watcher = "bruno.keller";
    watcher->WatcherName = "Bruno Keller";
    return watcher;
  }
  if (name == "QVO_AccountForm") {
    auto account = std::make_unique<app::TQVO_AccountForm>(nullptr);
    account->Timer->stop();
    account->CB_Username->SetText("ada.wren");
    account->CB_Server->SetText("sip.quillet.example");
    return account;
  }
  if (name == "QVO_AccountAdvancedForm") {
    auto advanced = std::make_unique<app::TQVO_AccountAdvancedForm>(nullptr);
    advanced->E_SIP_Username->SetText("ada.wren");
    advanced->E_SIP_Password->SetText("secret");
    advanced->FormShow();
    return advanced;
  }
  auto stub = skintest::MakeStubForm(skinned);
  (new ui::TQelSkinEngine(stub.get()))->LoadSkinFromFile(ui::SkinEnginePackagePath());
  FillStandIn(*stub);
  return stub;
}

// The text a control shows and the room it has for it; false when it shows none worth checking.
bool TextAndRoom(ui::Control& c, QString& text, QFont& font, int& room, bool& wraps, int& height) {
  wraps = false;
  height = c.Height();
  if (auto* label = dynamic_cast<ui::TLabel*>(&c)) {
    text = QString::fromStdString(label->Caption());
    if (label->ShowAccelChar()) text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    font = ui::ToQFont(label->Font());
    room = label->Width();
    wraps = label->WordWrap();
    return !text.isEmpty();
  }
  if (auto* button = dynamic_cast<ui::TButtonControl*>(&c)) {
    text = QString::fromStdString(button->Caption());
    if (text.isEmpty()) return false;
    const QWidget* inner = button->findChild<QWidget*>();
    if (inner == nullptr) return false;
    font = inner->font();
    // The box of a check box or radio button, or a push button's margins, come off the width.
    room = button->Width() - (dynamic_cast<ui::TButton*>(&c) ? 8 : 22);
    return true;
  }
  return false;
}

void CheckLayout(ui::Form& form) {
  std::vector<ui::Control*> controls;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    auto* c = dynamic_cast<ui::Control*>(w);
    if (c == nullptr || c == &form || !c->isVisible() || c->Parent() == nullptr) continue;
    controls.push_back(c);
  }
  for (ui::Control* c : controls) {
    // Inside its parent.
    const QRect parent = c->parentWidget()->rect();
    EXPECT_TRUE(parent.contains(c->geometry())) << c->Name() << " leaves its parent";
    // No neighbour overlaps it; a picture named as a background lies under the others.
    for (ui::Control* d : controls) {
      if (d <= c || d->parentWidget() != c->parentWidget()) continue;
      if (c->Name().find("Background") != std::string::npos || d->Name().find("Background") != std::string::npos)
        continue;
      EXPECT_FALSE(c->geometry().intersects(d->geometry())) << c->Name() << " overlaps " << d->Name();
    }
    // Its text fits.
    QString text;
    QFont font;
    int room = 0, height = 0;
    bool wraps = false;
    if (!TextAndRoom(*c, text, font, room, wraps, height)) continue;
    const QFontMetrics metrics(font);
    if (wraps) {
      const QRect needed = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text);
      EXPECT_LE(needed.height(), height) << c->Name() << " \"" << text.toStdString() << "\" is cut at the bottom";
    } else {
      EXPECT_LE(metrics.horizontalAdvance(text), room) << c->Name() << " \"" << text.toStdString() << "\" is cut";
      EXPECT_LE(metrics.height(), height + 1) << c->Name() << " is too low for its text";
    }
  }
}

TEST_F(DialogsTest, EveryDialogLooksFinishedFromTheDefaultSkin) {
  const char* folder = std::getenv("QUILLET_SCREENSHOT_DIR");
  int dialogs = 0;
  for (const skintest::SkinnedForm& skinned : skintest::SkinnedForms()) {
    if (skinned.designed.empty()) continue;  // the main window and the lines window
    SCOPED_TRACE(skinned.name);
    ++dialogs;
    std::unique_ptr<ui::Form> form = MakeDialog(skinned);
    form->Show();
    testsupport::ProcessEvents();
    const QImage shot = testsupport::Render(*form);
    EXPECT_EQ(shot.size(), form->size());
    // The main window's colours: a dark face.
    EXPECT_LT(QColor(shot.pixel(2, shot.height() - 3)).lightness(), 80);
    CheckLayout(*form);
    if (folder != nullptr && *folder != '\0')
      EXPECT_TRUE(testsupport::SavePng(shot, std::string(folder) + "/" + skinned.name + ".png"));
    form->Hide();
  }
  EXPECT_EQ(dialogs, 14);
}

}  // namespace
