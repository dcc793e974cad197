// The account settings form, offscreen: its layout and masked password, and OPEN_USER_ACCOUNT_WIZARD filling it
// from the account, saving what the user confirmed and registering with it, or changing nothing on Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "base/settings/RegSettings.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/AccountSettingsForm.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "platform/DynLib.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

using testing::AccountTestChannel;

// Checks the account form in two ways: first as a bare widget whose controls are read directly,
// then through a channel that opens it modally. The fixture loads the fake engine, starts a
// channel on it and empties the account key around each test. Because OPEN_USER_ACCOUNT_WIZARD
// returns only once the form is closed, a wizard test first arms a timer with whenShown, and its
// callback edits and clicks while the modal loop runs. The results are then read from the
// registry, the fake engine's call list and the channel's account.
TEST(AccountSettingsForm, HasItsCaptionSizeControlsAndAMaskedPassword) {
  TVKRD_SIP_AccountSettingsForm form;
  EXPECT_EQ(form.objectName(), "VKRD_SIP_AccountSettingsForm");
  EXPECT_EQ(form.windowTitle(), "VoIP SIP Account Settings");
  EXPECT_EQ(form.size(), QSize(305, 278));
  EXPECT_EQ(form.VKR_Edit_UserPassword->echoMode(), QLineEdit::Password);
  // A form made on its own has this box disabled; the wizard test below sees it enabled after the
  // channel has opened the form.
  EXPECT_FALSE(form.VKR_CheckBox_LocalMachine->isEnabled());
  EXPECT_TRUE(form.VKR_Button_OK->isDefault());
  EXPECT_EQ(form.VKR_PageControl->tabText(0), "Account Settings");
  EXPECT_EQ(form.VKR_Label_Password->buddy(), form.VKR_Edit_UserPassword);
  for (const char* name : {"VKR_Edit_ProxyAddress", "VKR_Edit_UserName", "VKR_Edit_UserDomain",
                           "VKR_CheckBox_DisableProxyRegistration", "VKR_Bevel_UserProperties",
                           "VKR_Bevel_DeviceProperties", "VKR_Button_Cancel"})
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  // Rendering never shows the password.
  form.VKR_Edit_UserPassword->setText("visible?");
  EXPECT_NE(form.VKR_Edit_UserPassword->displayText(), "visible?");
  // The owner's helper greys an edit out and back.
  TVKRD_SIP_AccountSettingsForm::EnableColorControl(form.VKR_Edit_UserDomain, false);
  EXPECT_FALSE(form.VKR_Edit_UserDomain->isEnabled());
  // The grey is the palette's Button colour put into the Base role, from which an edit paints its
  // background. Comparing with the default palette keeps the check free of fixed colour values.
  EXPECT_EQ(form.VKR_Edit_UserDomain->palette().color(QPalette::Base), QPalette().color(QPalette::Button));
  TVKRD_SIP_AccountSettingsForm::EnableColorControl(form.VKR_Edit_UserDomain, true);
  EXPECT_TRUE(form.VKR_Edit_UserDomain->isEnabled());
  EXPECT_EQ(form.VKR_Edit_UserDomain->palette().color(QPalette::Base), QPalette().color(QPalette::Base));
  // A widget gets the focus only in a shown window, so the form is shown and its events are
  // processed before the focus is asked for.
  form.show();
  testsupport::ProcessEvents();
  EXPECT_EQ(QApplication::focusWidget(), form.VKR_Edit_ProxyAddress);
}

class AccountWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = platform::LoadLibrary(testing::FakeEnginePath());
    ASSERT_NE(module_, nullptr);
    fake_ = std::make_unique<testsupport::FakeEngineControl>(module_);
    fake_->reset();
    channel_ = std::make_unique<AccountTestChannel>();
    key_ = channel_->AccountKeyPath();
    testing::DeleteKeyEverywhere(key_);
    AccountOf(*channel_).LibraryFileName = testing::FakeEnginePath();
    AccountOf(*channel_).DisableMediaLibrary = true;
    ASSERT_TRUE(channel_->INITIALIZE_EX(nullptr, 1));
    // Drops what the start itself recorded, so that an empty call list after Cancel speaks of the
    // wizard alone.
    fake_->reset();
  }
  // The channel goes before the library whose functions it calls, and the control object before
  // the handle it was built on.
  void TearDown() override {
    timer_.reset();
    channel_.reset();
    testing::DeleteKeyEverywhere(key_);
    fake_.reset();
    platform::FreeLibrary(module_);
  }
  // Runs fn on the form once it is shown modally.
  void whenShown(std::function<void(TVKRD_SIP_AccountSettingsForm&)> fn) {
    // The timer must run before the wizard is called, since nothing after that call runs until the
    // form is closed. It is a member, and fn is copied into the lambda, because both are needed
    // after whenShown has returned.
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, fn] {
      // With no modal widget, or one of another type, the cast gives null and the next tick, 5 ms
      // later, tries again.
      auto* form = dynamic_cast<TVKRD_SIP_AccountSettingsForm*>(QApplication::activeModalWidget());
      if (form == nullptr || !form->isVisible()) return;
      // Stopped before fn, so that fn runs once even if it lets further events through.
      timer_->stop();
      fn(*form);
    });
    timer_->start();
  }

  std::unique_ptr<QTimer> timer_;
  platform::LibHandle module_ = nullptr;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
  std::unique_ptr<AccountTestChannel> channel_;
  std::string key_;
};

TEST_F(AccountWizard, OkSavesTheAccountAndRegistersWithIt) {
  AccountOf(*channel_).UserName = "old";
  AccountOf(*channel_).UserPassword = "oldpw";
  AccountOf(*channel_).ProxyAddress = "old.test";
  std::string shownName, shownPassword;
  bool machineBoxEnabled = false;
  whenShown([&](TVKRD_SIP_AccountSettingsForm& form) {
    // The old values are taken before the setText calls below overwrite them; they show that the
    // form was filled from the account.
    shownName = form.VKR_Edit_UserName->text().toStdString();
    shownPassword = form.VKR_Edit_UserPassword->text().toStdString();
    machineBoxEnabled = form.VKR_CheckBox_LocalMachine->isEnabled();
    form.VKR_Edit_ProxyAddress->setText("p.test");
    form.VKR_Edit_UserName->setText("alice");
    form.VKR_Edit_UserPassword->setText("newpw");
    form.VKR_Edit_UserDomain->setText("d.test");
    form.VKR_Button_OK->click();
  });
  EXPECT_TRUE(channel_->OPEN_USER_ACCOUNT_WIZARD(nullptr));
  EXPECT_EQ(shownName, "old");
  EXPECT_EQ(shownPassword, "oldpw");
  EXPECT_TRUE(machineBoxEnabled);  // the test's machine store can be written
  platform::Registry reg(platform::RegRoot::CurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly(key_));
  EXPECT_EQ(reg.ReadString("UserName"), "alice");
  EXPECT_EQ(reg.ReadString("ProxyAddress"), "p.test");
  EXPECT_EQ(reg.ReadString("UserDomain"), "d.test");
  EXPECT_EQ(base::UnscrambleString(reg.ReadString("UserPassword")), "newpw");
  EXPECT_EQ(fake_->callsOf("_SIP_UA_RegisterInitiate"),
            std::vector<std::string>{"_SIP_UA_RegisterInitiate\talice\talice@p.test\talice\tnewpw\tp.test\t(null)\t90"});
  // What was saved is what the channel reads at its next start.
  channel_->READ_DEFAULT_USER_ACCOUNT();
  EXPECT_EQ(AccountOf(*channel_).UserName, "alice");
  EXPECT_EQ(AccountOf(*channel_).UserPassword, "newpw");
}

TEST_F(AccountWizard, CancelChangesNothing) {
  AccountOf(*channel_).UserName = "kept";
  whenShown([](TVKRD_SIP_AccountSettingsForm& form) {
    form.VKR_Edit_UserName->setText("changed");
    form.VKR_Button_Cancel->click();
  });
  EXPECT_FALSE(channel_->OPEN_USER_ACCOUNT_WIZARD(nullptr));
  EXPECT_EQ(AccountOf(*channel_).UserName, "kept");
  platform::Registry reg(platform::RegRoot::CurrentUser);
  // SetUp deleted the key, so being unable to open it shows that Cancel wrote nothing at all.
  EXPECT_FALSE(reg.OpenKeyReadOnly(key_));
  EXPECT_TRUE(fake_->calls().empty());
}

}  // namespace
}  // namespace callcontrol
