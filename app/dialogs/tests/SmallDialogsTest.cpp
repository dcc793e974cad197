// The new-version notice, the call-forwarding, conference and bandwidth dialogs, each over the default skin.
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/BandwidthForm.h"
#include "app/dialogs/CallForwardingForm.h"
#include "app/dialogs/ConferenceForm.h"
#include "app/dialogs/NewVersionForm.h"
#include "app/dialogs/tests/DialogsFixture.h"
#include "base/settings/RegSettings.h"
#include "base/sys/VersionInfo.h"

namespace {

using dialogtest::DialogsTest;

std::string LastVerChecked() { return base::AppRegIniFile()->ReadString("Options", "LastVerChecked", "<none>"); }

TEST_F(DialogsTest, NewVersionIsRememberedOnlyWhenTicked) {
  for (const bool ticked : {false, true}) {
    SCOPED_TRACE(ticked);
    app::TQVO_NewVersionForm form(nullptr);
    form.LatestVersion = "3.1.0.77";
    form.Show();
    // The notice and its link name this program.
    EXPECT_EQ(form.L_Notice->Caption(), "A new version of Quillet is available for download.");
    EXPECT_EQ(form.L_DownloadLink->Caption(), "Click here to open the Quillet download page");
    form.CB_DoNotShowAgain->SetChecked(ticked);
    form.B_Close->Click();
    EXPECT_EQ(form.ModalResult(), ui::mrOk);
    EXPECT_EQ(LastVerChecked(), ticked ? "3.1.0.77" : "<none>");
  }
}

// The work queue's command shows the notice for the version it names, modally, and frees it.
TEST_F(DialogsTest, NewVersionCommandShowsTheNoticeModally) {
  std::string shown;
  bool modal = false;
  QTimer::singleShot(0, [&] {
    auto* form = dynamic_cast<app::TQVO_NewVersionForm*>(QApplication::activeModalWidget());
    if (form == nullptr) return;
    shown = form->LatestVersion;
    modal = form->isModal();
    form->B_Close->Click();
  });
  app::RunNewVersionDialog("3.2.0.5");
  EXPECT_EQ(shown, "3.2.0.5");
  EXPECT_TRUE(modal);
}

TEST_F(DialogsTest, NewVersionRebuildsItsVersionCaptionsAtTheColon) {
  app::TQVO_NewVersionForm form(nullptr);
  form.LatestVersion = "3.1.0.77";
  form.L_VersionNew->SetCaption("Neueste Version");  // a translation without ":"
  form.Show();
  EXPECT_EQ(form.L_Version->Caption(), "Your current version is: " + base::GetAppVersion());
  EXPECT_EQ(form.L_VersionNew->Caption(), "Neueste Version");
  EXPECT_EQ(app::RebuildVersionCaption("Latest: 1.0: beta", "2.0"), "Latest: 2.0");

  // The link opens the download page in the browser.
  std::vector<std::string> opened;
  ui::TQelSkinEngine::SetStartOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  form.L_DownloadLink->Click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/orvela/user/download.php")) << opened[0];
  EXPECT_TRUE(opened[0].starts_with("https://")) << opened[0];
}

struct ServiceCall {
  std::string service, user, value;
};

TEST_F(DialogsTest, ForwardingBoxFollowsTheAddressAndOkSendsWhatIsEnabled) {
  app::gLoginUsername = "ann@svc.example";
  const struct {
    int kind;
    const char* code;
    const char* title;
  } kinds[] = {{1, "CFU", "Call Forwarding - Unconditional"},
               {2, "CFB", "Call Forwarding - Busy"},
               {3, "CFNR", "Call Forwarding - No Answer"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    std::vector<ServiceCall> sent;
    app::TQVO_CFForm form(nullptr, k.kind);
    form.SetService = [&](const std::string& service, const std::string& user, const std::string& value,
                          const std::string&, const std::string&) { sent.push_back({service, user, value}); };
    form.E_Address->SetText("0301234");
    form.Show();
    EXPECT_EQ(form.Caption(), k.title);
    EXPECT_EQ(app::CallForwardingService, k.code);
    EXPECT_TRUE(form.CB_Enable->Checked());

    // Deleting the last character unticks the box, typing the first ticks it again; a tick by hand stays.
    form.E_Address->SetText("");
    EXPECT_FALSE(form.CB_Enable->Checked());
    form.E_Address->SetText("5");
    EXPECT_TRUE(form.CB_Enable->Checked());
    form.E_Address->SetText("55");
    EXPECT_TRUE(form.CB_Enable->Checked());

    // OK with the box cleared sends an empty number.
    form.CB_Enable->SetChecked(false);
    form.B_OK->Click();
    EXPECT_EQ(form.ModalResult(), ui::mrOk);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, k.code);
    EXPECT_EQ(sent[0].user, "ann@svc.example");
    EXPECT_EQ(sent[0].value, "");
  }
  // Shown with no number: the box starts unticked; OK with a number and the box ticked sends it.
  std::vector<ServiceCall> sent;
  app::TQVO_CFForm form(nullptr, 2);
  form.SetService = [&](const std::string& service, const std::string& user, const std::string& value,
                        const std::string&, const std::string&) { sent.push_back({service, user, value}); };
  form.Show();
  EXPECT_FALSE(form.CB_Enable->Checked());
  form.E_Address->SetText("+49301234");
  form.B_OK->Click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, "+49301234");
}

TEST_F(DialogsTest, ConferenceMovesSelectedContactsInListOrder) {
  app::TQVO_Conf form(nullptr);
  form.LB_AllContacts->SetItems({"ann", "bo", "cy", "dan", "eve"});
  auto select = [](ui::TListBox& list, std::vector<int> rows) {
    list.ListWidget()->clearSelection();
    for (int r : rows) list.ListWidget()->item(r)->setSelected(true);
  };
  // Picked in another order than the list's: they arrive in the list's.
  form.LB_AllContacts->ListWidget()->setCurrentRow(3);
  select(*form.LB_AllContacts, {3, 0, 2});
  form.B_Add->Click();
  EXPECT_EQ(app::ListItems(*form.LB_Participants), (std::vector<std::string>{"ann", "cy", "dan"}));
  EXPECT_EQ(app::ListItems(*form.LB_AllContacts), (std::vector<std::string>{"bo", "eve"}));

  select(*form.LB_Participants, {1});
  form.B_Remove->Click();
  EXPECT_EQ(app::ListItems(*form.LB_Participants), (std::vector<std::string>{"ann", "dan"}));
  EXPECT_EQ(app::ListItems(*form.LB_AllContacts), (std::vector<std::string>{"bo", "eve", "cy"}));

  // Nothing selected moves nothing; a double click moves the selection.
  form.LB_AllContacts->ListWidget()->clearSelection();
  form.B_Add->Click();
  EXPECT_EQ(form.LB_Participants->Count(), 2);
  select(*form.LB_AllContacts, {0});
  emit form.LB_AllContacts->ListWidget()->itemDoubleClicked(form.LB_AllContacts->ListWidget()->item(0));
  EXPECT_EQ(app::ListItems(*form.LB_Participants), (std::vector<std::string>{"ann", "dan", "bo"}));
}

// The question comes with broadband chosen, so OK answers it at once; OK is enabled only while a kind is chosen.
TEST_F(DialogsTest, BandwidthStoresTheChosenKindAndComesWithBroadbandChosen) {
  for (const bool dialup : {false, true}) {
    SCOPED_TRACE(dialup);
    std::vector<std::string> stored;
    int codecUpdates = 0;
    app::TQVO_BandwidthForm form(nullptr);
    form.StoreLowBandwidth = [&](const std::string& value) { stored.push_back(value); };
    form.UpdateCodecs = [&] { ++codecUpdates; };
    form.Show();
    EXPECT_TRUE(form.RB_Broadband->Checked());
    EXPECT_FALSE(form.RB_Dialup->Checked());
    EXPECT_TRUE(form.B_OK->Enabled());
    if (dialup) form.RB_Dialup->SetChecked(true);
    form.B_OK->Click();
    EXPECT_EQ(stored, std::vector<std::string>{dialup ? "1" : "0"});
    EXPECT_EQ(codecUpdates, 1);
    EXPECT_FALSE(form.Visible());  // hidden, kept by its owner
  }
  app::TQVO_BandwidthForm form(nullptr);
  form.Show();
  form.RB_Broadband->SetChecked(false);
  form.RB_Click();
  EXPECT_FALSE(form.B_OK->Enabled());
  EXPECT_EQ(form.RB_Broadband->Caption(), "Broadband (ADSL, cable, LAN, \u2026)");
  EXPECT_EQ(form.RB_Dialup->Caption(), "Dial-up (analog, ISDN, \u2026)");
  EXPECT_EQ(form.L_Notice->Caption(),
            "In order to achieve optimal voice quality, please choose the type of your Internet connection:");
}

// Cancel, Escape and the close box answer the question too: broadband, the kind already in use, is stored (so the
// question does not come back at the next start) and the codecs stay as they are, whatever was clicked.
TEST_F(DialogsTest, BandwidthDismissedKeepsBroadbandAndStaysAnswered) {
  const std::vector<std::pair<const char*, std::function<void(app::TQVO_BandwidthForm&)>>> dismissals = {
      {"Cancel", [](app::TQVO_BandwidthForm& f) { f.B_Cancel->Click(); }},
      {"Escape", [](app::TQVO_BandwidthForm& f) { testsupport::KeyPress(&f, Qt::Key_Escape); }},
      {"close box", [](app::TQVO_BandwidthForm& f) { f.Close(); }},
  };
  for (const auto& [how, dismiss] : dismissals) {
    SCOPED_TRACE(how);
    std::vector<std::string> stored;
    app::TQVO_BandwidthForm form(nullptr);
    form.StoreLowBandwidth = [&](const std::string& value) { stored.push_back(value); };
    form.UpdateCodecs = [] { FAIL() << "codecs chosen on a dismissal"; };
    form.Show();
    form.RB_Dialup->SetChecked(true);
    dismiss(form);
    EXPECT_EQ(stored, std::vector<std::string>{"0"});
    EXPECT_FALSE(form.Visible());
  }
  // An answer by OK is not stored again by the close that follows it.
  std::vector<std::string> stored;
  app::TQVO_BandwidthForm form(nullptr);
  form.StoreLowBandwidth = [&](const std::string& value) { stored.push_back(value); };
  form.UpdateCodecs = [] {};
  form.Show();
  form.RB_Dialup->SetChecked(true);
  form.B_OK->Click();
  form.Close();
  EXPECT_EQ(stored, std::vector<std::string>{"1"});
}

}  // namespace
