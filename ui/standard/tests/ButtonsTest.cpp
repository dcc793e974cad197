// Push buttons, check boxes and radio buttons offscreen: their uses reported as commands, Enter and Escape on the
// form, and the check-mark rules.
#include <gtest/gtest.h>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Panel.h"
#include "ui/standard/tests/CommandLog.h"

namespace {

using namespace ui;
using standard_tests::CommandLog;
using standard_tests::Log;

// The form is already visible when a test body starts, so clicks and keys can be sent at once. The
// controls are owned by the form and no test deletes them. Their click handlers write to log
// through its address, so log has to stay a member next to the form.
class ButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 300, 200);
    form.Show();
  }
  // Sets the position but no size, so a control keeps the size its class starts with. A test that
  // needs another parent than the form, such as a panel, has to build its control by hand.
  template <class T>
  T* Make(const char* name, int x, int y) {
    auto* c = new T(&form);
    c->SetName(name);
    c->SetParent(&form);
    c->SetLeft(x);
    c->SetTop(y);
    c->OnClick = log.OnClick();
    return c;
  }
  Form form{nullptr};
  CommandLog log;
};

TEST_F(ButtonsTest, APushButtonClickIsReportedAsItsCommandAndEnterAndEscapeClickDefaultAndCancel) {
  auto* ok = Make<TButton>("OkButton", 10, 10);
  ok->SetCaption("OK");
  ok->SetCommand("ACCEPT");
  auto* cancel = Make<TButton>("CancelButton", 100, 10);
  EXPECT_EQ(ok->Caption(), "OK");
  // Nothing has set a size, so 75 by 25 is what a new TButton has by itself.
  EXPECT_EQ(ok->Width(), 75);
  EXPECT_EQ(ok->Height(), 25);

  testsupport::Click(ok->QtButton(), {5, 5});
  testsupport::Click(cancel->QtButton(), {5, 5});
  // CancelButton was given no command, so the log writes the word Click in its place.
  EXPECT_EQ(log.Take(), (Log{"OkButton:ACCEPT", "CancelButton:Click"}));

  ok->SetDefault(true);
  cancel->SetCancel(true);
  // The keys go to the form and not to a button, so the form has to find the default and the
  // cancel button itself. The log must equal that of the two mouse clicks above.
  testsupport::KeyPress(&form, Qt::Key_Return);
  testsupport::KeyPress(&form, Qt::Key_Escape);
  EXPECT_EQ(log.Take(), (Log{"OkButton:ACCEPT", "CancelButton:Click"}));

  // A disabled button takes neither the mouse nor the key.
  ok->SetEnabled(false);
  testsupport::Click(ok->QtButton(), {5, 5});
  testsupport::KeyPress(&form, Qt::Key_Return);
  // The button is still the default one, so being disabled is what keeps Enter from reaching it.
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(ButtonsTest, DefaultSetBeforeTheButtonHasAFormTakesEffectWhenItIsShown) {
  auto* ok = new TButton(&form);
  ok->SetName("Ok");
  ok->OnClick = log.OnClick();
  // The button has an owner but no parent at this point, so the setting has to be kept in the
  // button until it stands on the form. Moving this line below SetParent would test the ordinary
  // order instead.
  ok->SetDefault(true);
  ok->SetParent(&form);
  ok->show();
  testsupport::KeyPress(&form, Qt::Key_Return);
  EXPECT_EQ(log.Take(), Log{"Ok:Click"});
}

TEST_F(ButtonsTest, ACheckBoxClicksWhenItsMarkChangesByHandOrByCode) {
  auto* box = Make<TCheckBox>("Record", 10, 50);
  box->SetCaption("Record calls");
  box->SetCommand("RECORD");
  EXPECT_FALSE(box->Checked());

  testsupport::Click(box->QtButton(), {5, 5});
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(log.Take(), Log{"Record:RECORD"});

  box->SetChecked(true);  // no change: no click
  EXPECT_TRUE(log.Take().empty());
  // Clearing the mark from code reports the same command as the mouse click did; the handler
  // cannot tell the two apart.
  box->SetChecked(false);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(log.Take(), Log{"Record:RECORD"});

  box->SetAllowGrayed(true);
  // Checked() is false both before and after this call, yet one click is expected. What counts as
  // a change is the three-valued state, here from unchecked to grayed, and not the value of
  // Checked().
  box->SetState(TCheckBoxState::cbGrayed);
  EXPECT_EQ(box->State(), TCheckBoxState::cbGrayed);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(log.Take(), Log{"Record:RECORD"});
}

TEST_F(ButtonsTest, RadioButtonsExcludeTheirSiblingsOnlyAndACheckedOneStaysChecked) {
  auto* a = Make<TRadioButton>("LineA", 10, 10);
  auto* b = Make<TRadioButton>("LineB", 10, 30);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(150, 0, 140, 100);
  // Built by hand because it needs the panel as its parent. It gets no OnClick, so checking it
  // leaves the log empty for the steps below.
  auto* other = new TRadioButton(&form);
  other->SetName("Other");
  other->SetParent(panel);
  other->SetChecked(true);

  testsupport::Click(a->QtButton(), {5, 5});
  EXPECT_TRUE(a->Checked());
  EXPECT_EQ(log.Take(), Log{"LineA:Click"});

  // Two marks change here, LineB on and LineA off, but one entry is logged: the button that loses
  // its mark to a sibling stays silent.
  b->SetChecked(true);
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(other->Checked());  // another parent, another group
  EXPECT_EQ(log.Take(), Log{"LineB:Click"});

  // A click on the checked one changes nothing and reports nothing.
  testsupport::Click(b->QtButton(), {5, 5});
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(log.Take().empty());
}

// On a dark form the box of a check box or radio button is light with a dark mark, so an empty box is seen at all;
// the caption keeps the font's colour.
TEST_F(ButtonsTest, CheckBoxAndRadioButtonShowALightBoxOnADarkForm) {
  const QColor dark(0x14, 0x1c, 0x27);
  // TColor keeps red in the lowest byte, so 0x271c14 is the same colour as QColor(0x14, 0x1c,
  // 0x27) above.
  form.SetColor(TColor(0x271c14));
  auto* box = Make<TCheckBox>("Record", 10, 20);
  auto* radio = Make<TRadioButton>("Auto", 10, 60);
  for (TButtonControl* c : std::initializer_list<TButtonControl*>{box, radio}) {
    SCOPED_TRACE(c->Name());
    c->SetCaption("Caption");
    FontSpec font = c->Font();
    font.Color = TColor(0xFFFFFF);
    c->SetFont(font);
  }
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(form);
  for (TButtonControl* c : std::initializer_list<TButtonControl*>{box, radio}) {
    SCOPED_TRACE(c->Name());
    EXPECT_EQ(c->QtButton()->palette().color(QPalette::Window), dark);
    EXPECT_EQ(c->QtButton()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The box: within the first 16 pixels of the control, most of a light face.
    int light = 0;
    // The caption is white and would count as light too, so the strip is kept to the 16 columns on
    // the box's side. Pixels are read from a picture of the whole form, hence the offsets by
    // Left() and Top().
    for (int y = c->Top(); y < c->Top() + c->Height(); ++y)
      for (int x = c->Left(); x < c->Left() + 16; ++x)
        if (QColor(shot.pixel(x, y)).lightness() > 200) ++light;
    EXPECT_GT(light, 40);
  }
}

TEST_F(ButtonsTest, AButtonInADisabledPanelLooksEnabledButTakesNoInput) {
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 100);
  auto* box = new TCheckBox(&form);
  box->SetName("Record");
  box->SetParent(panel);
  box->OnClick = log.OnClick();
  panel->SetEnabled(false);
  testsupport::ProcessEvents();
  testsupport::Render(form);
  // Qt reports a widget as disabled when one of its ancestors is. True here therefore means that
  // disabling the panel has not disabled the Qt widget inside it, and the input has to be held
  // back in some other way.
  EXPECT_TRUE(box->QtButton()->isEnabled());  // painted as enabled
  testsupport::Click(box->QtButton(), {5, 5});
  testsupport::KeyPress(box->QtButton(), Qt::Key_Space);
  EXPECT_FALSE(box->Checked());
  EXPECT_TRUE(log.Take().empty());

  panel->SetEnabled(true);
  // The same click as before now works, which shows that the panel's state alone had blocked it.
  testsupport::Click(box->QtButton(), {5, 5});
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(log.Take(), Log{"Record:Click"});
}

}  // namespace
