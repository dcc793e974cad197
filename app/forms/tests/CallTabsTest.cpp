// A call's tabs with the default skin (offscreen): the tab on the desktop form's page control and the skinned tab
// on the main window, cloned from the skin's templates, filled, selected and freed.
#include <QFontMetrics>
#include <QTextDocument>

#include "app/forms/tests/CallsFixture.h"
#include "ui/controls/Label.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Image.h"

namespace calls_test {
namespace {

class CallTabsTest : public CallsFixture {
 protected:
  ui::TLabel* Label(const std::string& name) { return dynamic_cast<ui::TLabel*>(Skin(name)); }
  ui::TQelFancyPageControl* Pages() { return dynamic_cast<ui::TQelFancyPageControl*>(Skin("QVO_MainPageControl")); }
  // Named children of a template panel.
  std::vector<ui::Control*> TemplateChildren(const std::string& panel) {
    std::vector<ui::Control*> out;
    for (QObject* o : dynamic_cast<ui::Control*>(Skin(panel))->children())
      if (auto* c = dynamic_cast<ui::Control*>(o); c && !c->Name().empty()) out.push_back(c);
    return out;
  }
};

TEST_F(CallTabsTest, AddCallClonesTheTemplateAndFillsTheLabels) {
  ASSERT_NE(Pages(), nullptr);
  const int pagesBefore = Pages()->GetPageCount();
  app::TQVO_Call* call = form->ADD_CALL(Guid(1), app::CALL_KIND_INCOMING, app::csDelivered, " \"200\" ",
                                        "Bob Builder", "alice", "", "About the roof");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetCallingParty(), "200");  // trimmed, quotes removed
  EXPECT_EQ(call->DisplayName, "Bob Builder");
  const std::string key = app::CallKey(*call);
  ASSERT_EQ(key.size(), 8u);

  // The form's tab: the record in its tag, caption, status label second, name label with the number as hint.
  ASSERT_EQ(form->CallCount(), 1);
  auto* tab = dynamic_cast<app::TQVO_CallTab*>(call->Tab);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Tag(), static_cast<intptr_t>(call->Serial()));
  EXPECT_EQ(call->Tab, tab);
  EXPECT_EQ(tab->Caption(), "200");
  EXPECT_EQ(tab->PageControl(), form->QVO_PageControl);
  EXPECT_EQ(form->QVO_PageControl->ActivePage(), tab);
  EXPECT_EQ(tab->children().at(1), tab->StatusLabel());
  EXPECT_EQ(tab->StatusLabel()->Caption(), "Calling...");
  EXPECT_EQ(tab->NameLabel()->Caption(), "Bob Builder");
  EXPECT_EQ(tab->NameLabel()->Hint(), "200");

  // The skinned tab: active, tagged, every template control copied under "<name>_<key>" at the template's place.
  auto* sheet = dynamic_cast<ui::TQelFancyTabSheet*>(Skin("TabSheet_" + key));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->Tag(), static_cast<intptr_t>(call->Serial()));
  EXPECT_EQ(Pages()->GetPageCount(), pagesBefore + 1);
  EXPECT_EQ(Pages()->ActivePage(), sheet);
  const auto templates = TemplateChildren("Panel_Call_Template");
  ASSERT_GE(templates.size(), 5u);
  EXPECT_EQ(sheet->ComponentCount(), static_cast<int>(templates.size()));
  for (ui::Control* t : templates) {
    auto* copy = dynamic_cast<ui::Control*>(Skin(t->Name() + "_" + key));
    ASSERT_NE(copy, nullptr) << t->Name();
    EXPECT_EQ(copy->Owner(), sheet);
    EXPECT_EQ(typeid(*copy), typeid(*t)) << t->Name();
    EXPECT_EQ(copy->pos(), t->mapTo(app::MainWindow, QPoint(0, 0))) << t->Name();
    EXPECT_EQ(copy->size(), t->size()) << t->Name();
    EXPECT_TRUE(copy->Visible()) << t->Name();
    EXPECT_EQ(copy->Command(), t->Command()) << t->Name();
  }
  EXPECT_EQ(Label("Label_Call_Status_" + key)->Caption(), "Calling...");
  EXPECT_EQ(Label("Label_Call_Number_" + key)->Caption(), "Bob Builder");
  EXPECT_EQ(Label("Label_Call_Number_" + key)->Hint(), "200");
  EXPECT_TRUE(Label("Label_Call_Number_" + key)->ShowHint());
  EXPECT_EQ(Label("Label_Call_Subject_" + key)->Caption(), "About the roof");
  EXPECT_EQ(Label("Label_Call_Time_" + key)->Caption(), "");
  // The template is left as it was.
  EXPECT_FALSE(dynamic_cast<ui::Control*>(Skin("Panel_Call_Template"))->Visible());
  EXPECT_EQ(Label("Label_Call_Status")->Caption(), "");

  // A click on the copied hang-up button reaches the form's command handler as the template's command.
  EXPECT_EQ(form->FIND_SELECTED_CALL("B_CallHangUp_" + key), call);

  // An outgoing call: number without a name, no hint.
  app::TQVO_Call* out = form->ADD_CALL(Guid(2), app::CALL_KIND_OUTGOING, app::csCalling, "alice", "", "300", "", "");
  ASSERT_NE(out, nullptr);
  const std::string outKey = app::CallKey(*out);
  EXPECT_EQ(Label("Label_Call_Status_" + outKey)->Caption(), "Calling");
  EXPECT_EQ(Label("Label_Call_Number_" + outKey)->Caption(), "300");
  EXPECT_FALSE(Label("Label_Call_Number_" + outKey)->ShowHint());
  EXPECT_EQ(Pages()->ActivePage(), Skin("TabSheet_" + outKey));
  // Selecting a call selects both of its tabs.
  ASSERT_EQ(form->FIND_CALL(Guid(1), true), call);
  EXPECT_EQ(form->QVO_PageControl->ActivePage(), tab);
  EXPECT_EQ(Pages()->ActivePage(), sheet);
}

TEST_F(CallTabsTest, RemoveCallFreesTheTabsAndTheirControls) {
  const int pagesBefore = Pages()->GetPageCount();
  app::TQVO_Call* call = form->ADD_CALL(Guid(3), app::CALL_KIND_INCOMING, app::csActive, "200", "", "alice", "", "");
  ASSERT_NE(call, nullptr);
  const std::string key = app::CallKey(*call);
  const uint32_t serial = call->Serial();
  ui::ComponentRef<ui::Component> sheet(Skin("TabSheet_" + key));
  ui::ComponentRef<ui::Component> status(Skin("Label_Call_Status_" + key));
  ui::ComponentRef<ui::Component> image(Skin("Image_Call_Portrait_" + key));
  ASSERT_TRUE(sheet && status && image);
  testsupport::ProcessEvents();

  form->REMOVE_CALL(Guid(3));
  EXPECT_FALSE(sheet);
  EXPECT_FALSE(status);
  EXPECT_FALSE(image);
  EXPECT_EQ(Skin("Label_Call_Number_" + key), nullptr);
  EXPECT_EQ(app::TQVO_Call::FindBySerial(serial), nullptr);
  EXPECT_EQ(form->CallCount(), 0);
  EXPECT_EQ(Pages()->GetPageCount(), pagesBefore);
  testsupport::ProcessEvents();
  testsupport::Render(*app::MainWindow);  // paints without the freed controls

  // A call still there when the forms go is freed with them.
  ASSERT_NE(form->ADD_CALL(Guid(4), app::CALL_KIND_INCOMING, app::csActive, "201", "", "alice", "", ""), nullptr);
}

TEST_F(CallTabsTest, PeerTextsShowAsPlainText) {
  app::TQVO_Call* call = form->ADD_CALL(Guid(5), app::CALL_KIND_INCOMING, app::csDelivered, "A&B <i>1</i>",
                                        "<b>x</b>", "alice", "", "<a href='http://x'>y</a> & z");
  ASSERT_NE(call, nullptr);
  const std::string key = app::CallKey(*call);
  EXPECT_EQ(Label("Label_Call_Number_" + key)->DisplayText(), "<b>x</b>");
  EXPECT_EQ(Label("Label_Call_Subject_" + key)->DisplayText(), "<a href='http://x'>y</a> & z");
  auto* tab = dynamic_cast<app::TQVO_CallTab*>(call->Tab);
  EXPECT_EQ(tab->NameLabel()->DisplayText(), "<b>x</b>");
  // The number shows as the name label's hint, as written.
  QTextDocument hint;
  hint.setHtml(tab->NameLabel()->toolTip());
  EXPECT_EQ(hint.toPlainText().toStdString(), "A&B <i>1</i>");
  // The tab shows the party as it is: "&" is no mnemonic there.
  EXPECT_EQ(tab->Caption(), "A&&B <i>1</i>");
  auto* sheet = dynamic_cast<ui::TQelFancyTabSheet*>(Skin("TabSheet_" + key));
  EXPECT_EQ(sheet->Caption().rfind("A&B", 0), 0u) << sheet->Caption();
}

// A party too long for its tab among the main window's tabs shows its start and "..", in the bold font of the
// active tab and within the tab's width, and whole on hover.
TEST_F(CallTabsTest, ALongPartyIsShortenedToItsTab) {
  const std::string party = "1002@127.0.0.1:5070";
  app::TQVO_Call* call =
      form->ADD_CALL(Guid(7), app::CALL_KIND_OUTGOING, app::csCalling, "ada", "", party, "", "");
  ASSERT_NE(call, nullptr);
  auto* sheet = dynamic_cast<ui::TQelFancyTabSheet*>(Skin("TabSheet_" + app::CallKey(*call)));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->Caption(), party);
  ui::TQelFancyButton* tab = sheet->TabButton();
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(sheet->PageControl()->ActivePage(), sheet);
  EXPECT_EQ(tab->Font().Style & ui::fsBold, sheet->PageControl()->TabFontSelected().Style & ui::fsBold);
  const std::string shown = tab->Caption();
  EXPECT_EQ(shown.rfind("1002@", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "..") << shown;
  EXPECT_LE(QFontMetrics(ui::ToQFont(tab->Font())).horizontalAdvance(QString::fromStdString(shown)) + 2,
            tab->Width());
  EXPECT_EQ(tab->Hint(), party);
  EXPECT_TRUE(tab->ShowHint());
}

TEST_F(CallTabsTest, ContactGivesNameRingtoneAndPortrait) {
  app::TQVO_Contact& carol = *form->ContactForKey("300");
  // A 1x1 bitmap portrait.
  const std::string bmp = "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAA/wAAAA==";
  carol.Properties.SetText("DisplayName=Carol\r\nRingtone=../../../etc/passwd\r\nportrait=BMP xxxx" + bmp);
  app::TQVO_Call* call = form->ADD_CALL(Guid(6), app::CALL_KIND_INCOMING, app::csDelivered, "300", "", "alice", "", "");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->DisplayName, "Carol");
  EXPECT_EQ(call->ContactID, "300");
  EXPECT_EQ(call->Ringtone, platform::ProgramFolder() + "/RingTones/.._.._.._etc_passwd.wav");
  const std::string key = app::CallKey(*call);
  EXPECT_EQ(Label("Label_Call_Number_" + key)->Caption(), "Carol");
  auto* image = dynamic_cast<ui::TImage*>(Skin("Image_Call_Portrait_" + key));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Picture().Image().size(), QSize(1, 1));
}

TEST_F(CallTabsTest, ConferenceTabComesFromTheConferenceTemplate) {
  int refreshed = 0;
  form->Calls().CallHooks.RefreshConferencePanel = [&](app::TQVO_Call&) { ++refreshed; };
  app::TQVO_Call* conference =
      form->ADD_CALL("CONF@7", app::CALL_KIND_CONFERENCE, app::csIdle, "", "", "CONF", "", "Plans");
  ASSERT_NE(conference, nullptr);
  const std::string key = app::CallKey(*conference);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(dynamic_cast<app::TQVO_CallTab*>(conference->Tab)->Caption(), "Conf");
  EXPECT_NE(Skin("Label_Conf_Subject_" + key), nullptr);
  EXPECT_NE(Skin("Label_Call_Number__1_" + key), nullptr);
  EXPECT_NE(Skin("B_HangUp__2_" + key), nullptr);
  EXPECT_EQ(Skin("Label_Call_Status_" + key), nullptr);
  EXPECT_EQ(dynamic_cast<ui::TQelFancyTabSheet*>(Skin("TabSheet_" + key))->ComponentCount(),
            static_cast<int>(TemplateChildren("Panel_Conference_Template").size()));
}

// Turning to a call's tab sets the call menu from the tab's status: an incoming call still showing "Calling..." can
// be answered; an outgoing one only held, muted or hung up.
TEST_F(CallTabsTest, PageChangeToACallTabSetsTheCallMenuFromItsStatus) {
  ASSERT_NE(form->ADD_CALL(Guid(8), app::CALL_KIND_INCOMING, app::csActive, "200", "", "alice", "", ""), nullptr);
  form->QVO_PageControlChange(form->QVO_PageControl);
  EXPECT_TRUE(form->Calls().Answer1->Enabled);
  EXPECT_FALSE(form->Calls().Hold1->Enabled);

  ASSERT_NE(form->ADD_CALL(Guid(9), app::CALL_KIND_OUTGOING, app::csActive, "alice", "", "300", "", ""), nullptr);
  form->QVO_PageControlChange(form->QVO_PageControl);
  EXPECT_FALSE(form->Calls().Answer1->Enabled);
  EXPECT_TRUE(form->Calls().Hold1->Enabled);
}

}  // namespace
}  // namespace calls_test

