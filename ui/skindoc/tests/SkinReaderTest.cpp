// Reading skin elements into a form: one fixture form over every class the reader knows, read back from the
// widgets, then the matching rules, the odd values the format defines and hostile documents.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/PageControl.h"
#include "ui/standard/ProgressBar.h"
#include "ui/scroll/DragWindowArea.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/skin/SkinException.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

namespace {

using namespace ui;

// Each test gets a fresh ownerless form and an empty XML document. The usual path is Wrap, which
// puts skin elements into a full document, then Apply, which parses it and runs the reader on the
// form, then Find, which fetches the resulting components by name for checking. Tests that need
// components to exist beforehand create them on the form before calling Apply. Expected numbers
// and flags come from the attribute text in the test itself, so a change to either side has to be
// made in both.
class SkinReaderTest : public ::testing::Test {
 protected:
  // Parses `text` and reads the "Skin" element of the form "MainForm" into the form.
  void Apply(const std::string& text) {
    // A fatal assertion returns from this helper only, not from the calling test, which then goes
    // on with a form that was never read. Exceptions from the reader do pass through, and the
    // tests on bad input depend on that.
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    // The node is only a handle into the document, so the document has to stay loaded while the
    // form is being read.
    const pugi::xml_node skin = FindFormSkin(doc, "MainForm");
    ASSERT_TRUE(skin);
    ApplySkinToForm(*form, skin);
  }
  // The body is pasted in as raw XML and must be well formed. A caption is always written here, so
  // a test about a missing caption has to spell out its own document.
  static std::string Wrap(const std::string& skinBody, const std::string& skinAttrs = "") {
    return R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" caption="Main" )" + skinAttrs + ">" +
           skinBody + "</Skin></Form></Brisko_Skin>";
  }
  template <class T>
  T* Find(const char* name) {
    // Null means either that no component has the name or that it is of another class, so one null
    // check covers both. The search also reaches components nested below other controls.
    return dynamic_cast<T*>(form->FindComponentDeep(name));
  }

  std::unique_ptr<Form> form = std::make_unique<Form>(nullptr);
  // Loading again replaces the previous tree, which lets one test call Apply several times.
  pugi::xml_document doc;
};

TEST_F(SkinReaderTest, FixtureFormReadsEveryClass) {
  // The label gives no font of its own but sets parentFont, so it has to take Arial from the panel
  // around it. The Logo image names a list that this document does not define, and some attributes
  // are left out on purpose of the checks below on what a control gets without them.
  Apply(Wrap(R"(
    <Panel name="Top" x="0" y="0" width="300" height="40" align="1" caption="panel" bevelInner="1" bevelOuter="2"
           bevelWidth="3" color="0x00FF00" parentFont="0" hint="tip" cursor="-21">
      <font face="Arial" size="12" color="0x0000FF" bold="1" underline="1"/>
      <Label name="Caption" x="4" y="5" width="80" height="14" caption="Hello" command="say" wordWrap="1"
             alignment="2" parentColor="0" color="$FF0000" transparent="1" tag="7" parentFont="1"/>
      <Edit name="Number" x="90" y="5" width="100" height="20" text="123" autoSelect="0" borderStyle="0"
            color="0xFFFFFF" enabled="0"/>
    </Panel>
    <CheckBox name="Loud" x="1" y="50" width="50" height="20" parentFont="0"><Font face="Verdana" size="9"/></CheckBox>
    <ComboBox name="Lines" x="60" y="50" width="80" height="20" color="0x00FFFF"/>
    <Image name="Logo" x="0" y="80" width="32" height="32" imgList="Icons" command="logo" stretch="1"
           transparent="1"/>
    <Shape name="Box" x="40" y="80" width="20" height="20" type="4">
      <brush style="6" color="0x00FF00"/><pen width="3" color="0x0000FF" style="1"/>
    </Shape>
    <Shape name="Bare" x="70" y="80" width="20" height="20"/>
    <Bevel name="OldBevel" x="100" y="80" width="20" height="20" Shape="1" Style="1"/>
    <Bevel name="NewBevel" x="130" y="80" width="20" height="20" shape="5" style="1"/>
    <Bevel name="PlainBevel" x="160" y="80" width="20" height="20"/>
    <PopupMenu name="LineMenu" drawStyle="1" autoHotKeys="1">
      <MenuItem name="Hold" caption="Hold" command="hold" checked="1" imageIndex="2"/>
      <MenuSeparator/>
      <MenuItem name="More" caption="More" enabled="0">
        <MenuItem name="Park" caption="Park" command="park" default="1" visible="0"/>
      </MenuItem>
    </PopupMenu>
    <Button name="Dial" x="0" y="120" width="60" height="24" caption="Dial" captionX="2" captionY="3"
            captionW="50" captionH="18" command="dial" parentColor="0" color="0x123456">
      <style solid="1" pressed="1"/>
    </Button>
    <ScrollBar name="Volume" x="200" y="50" width="16" height="100" kind="1" min="0" max="50" pageSize="10"
               position="20"><style noDecBtn="1" noMiddleLine="1"/></ScrollBar>
    <WindowRegion name="Outline" region="0,0;10,0;10,10"/>
    <DragWindowArea name="Grip" x="0" y="150" width="300" height="10" visible="0"/>
  )",
             R"(width="320" height="200" borderStyle="3" color="0x0000FF" tag="5" hint="form hint")"));

  EXPECT_EQ(form->Caption(), "Main");
  EXPECT_EQ(form->Width(), 320);
  EXPECT_EQ(form->Height(), 200);
  EXPECT_EQ(form->BorderStyle(), TBorderStyle::bsDialog);
  // The skin has no borderIcons element, so this is the set a form ends up with when none is
  // given.
  EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMinimize);
  // Colours are written with blue in the high byte and red in the low one: 0x0000FF is red,
  // 0x00FF00 lime and $FF0000 blue.
  EXPECT_EQ(form->Color(), clRed);
  EXPECT_EQ(form->Tag(), 5);
  EXPECT_EQ(form->Hint(), "form hint");
  // Nothing in the skin asks for hints to be shown; giving a hint text is enough. The same holds
  // for the panel below.
  EXPECT_TRUE(form->ShowHint());

  auto* top = Find<TPanel>("Top");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->Parent(), form.get());
  EXPECT_EQ(top->Caption(), "panel");
  EXPECT_EQ(top->Align(), TAlign::alTop);
  // The inner and outer bevels share one numbering, in which 1 is lowered and 2 is raised.
  EXPECT_EQ(top->BevelInner(), TPanelBevel::bvLowered);
  EXPECT_EQ(top->BevelOuter(), TPanelBevel::bvRaised);
  EXPECT_EQ(top->BevelWidth(), 3);
  EXPECT_EQ(top->Color(), clLime);
  EXPECT_FALSE(top->ParentFont());
  EXPECT_EQ(top->Font().Name, "Arial");
  EXPECT_EQ(top->Font().Size, 12);
  EXPECT_EQ(top->Font().Color, clRed);
  EXPECT_EQ(top->Font().Style, fsBold | fsUnderline);
  EXPECT_EQ(top->Cursor(), -21);
  EXPECT_EQ(top->Hint(), "tip");
  EXPECT_TRUE(top->ShowHint());
  auto* menu = Find<TPopupMenu>("LineMenu");
  ASSERT_NE(menu, nullptr);

  auto* caption = Find<TQelFancyLabel>("Caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->Parent(), top);
  // Parent and owner differ for nested elements: the panel is the parent, while the form owns the
  // component at whatever depth it is declared.
  EXPECT_EQ(caption->Owner(), form.get());
  EXPECT_EQ(caption->Caption(), "Hello");
  EXPECT_EQ(caption->Command(), "say");
  EXPECT_TRUE(caption->WordWrap());
  // The label has no attribute for this. It must be off for the width and height from the skin to
  // hold.
  EXPECT_FALSE(caption->AutoSize());
  EXPECT_EQ(caption->Alignment(), TAlignment::taCenter);
  EXPECT_EQ(caption->Color(), clBlue);
  EXPECT_TRUE(caption->Transparent());
  EXPECT_FALSE(caption->ShowAccelChar());
  EXPECT_TRUE(caption->ParentFont());
  EXPECT_EQ(caption->Font().Name, "Arial");
  EXPECT_EQ(caption->Tag(), 7);
  EXPECT_EQ(caption->Left(), 4);
  EXPECT_EQ(caption->Top(), 5);

  auto* number = Find<TEdit>("Number");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->Text(), "123");
  EXPECT_FALSE(number->AutoSelect());
  EXPECT_FALSE(number->AutoSize());
  EXPECT_EQ(number->BorderStyle(), TEditBorderStyle::bsNone);
  EXPECT_EQ(number->Color(), clWhite);
  EXPECT_FALSE(number->Enabled());

  auto* loud = Find<TCheckBox>("Loud");
  ASSERT_NE(loud, nullptr);
  EXPECT_EQ(loud->Font().Name, "Verdana");  // "Font" matches "font" ignoring case
  EXPECT_EQ(Find<TComboBox>("Lines")->Color(), clYellow);

  auto* logo = Find<tImage2>("Logo");
  ASSERT_NE(logo, nullptr);
  // No image list called Icons exists in this form, yet the name is kept as plain text and the
  // load succeeds.
  EXPECT_EQ(logo->ImageListName, "Icons");
  EXPECT_EQ(logo->Command(), "logo");

  auto* box = Find<TShape>("Box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Shape(), TShapeType::stEllipse);
  EXPECT_EQ(box->Brush().Style, TShapeBrushStyle::bsCross);
  EXPECT_EQ(box->Brush().Color, clLime);
  EXPECT_EQ(box->Pen().Style, TShapePenStyle::psDash);
  EXPECT_EQ(box->Pen().Width, 3);
  EXPECT_EQ(box->Pen().Color, clRed);
  auto* bare = Find<TShape>("Bare");
  // A shape without brush and pen elements draws neither fill nor outline, so both styles are
  // expected to be clear.
  EXPECT_EQ(bare->Brush().Style, TShapeBrushStyle::bsClear);
  EXPECT_EQ(bare->Pen().Style, TShapePenStyle::psClear);

  // Both spellings of the bevel's attributes are read; without them the defaults (top line, lowered).
  EXPECT_EQ(Find<TBevel>("OldBevel")->Shape(), TBevelShape::bsFrame);
  EXPECT_EQ(Find<TBevel>("OldBevel")->Style(), TBevelStyle::bsRaised);
  EXPECT_EQ(Find<TBevel>("NewBevel")->Shape(), TBevelShape::bsRightLine);
  EXPECT_EQ(Find<TBevel>("NewBevel")->Style(), TBevelStyle::bsRaised);
  EXPECT_EQ(Find<TBevel>("PlainBevel")->Shape(), TBevelShape::bsTopLine);
  EXPECT_EQ(Find<TBevel>("PlainBevel")->Style(), TBevelStyle::bsLowered);

  EXPECT_TRUE(menu->OwnerDraw);
  EXPECT_EQ(menu->AutoHotKeys, TMenuAutoFlag::maManual);
  // Only direct children count: Hold, the separator and More. Park sits one level down, under
  // More.
  ASSERT_EQ(menu->Items().Count(), 3);
  TMenuItem* hold = menu->Items().Items(0);
  EXPECT_EQ(hold->Name(), "Hold");
  // Menu items carry their command in Hint, unlike the controls above, which have a Command of
  // their own.
  EXPECT_EQ(hold->Hint, "hold");
  EXPECT_TRUE(hold->Checked);
  EXPECT_EQ(hold->ImageIndex, 2);
  EXPECT_TRUE(menu->Items().Items(1)->IsLine());
  TMenuItem* more = menu->Items().Items(2);
  EXPECT_FALSE(more->Enabled);
  ASSERT_EQ(more->Count(), 1);
  EXPECT_EQ(more->Items(0)->Hint, "park");
  EXPECT_TRUE(more->Items(0)->Default);
  EXPECT_FALSE(more->Items(0)->Visible);
  // An item in a submenu still finds the popup menu at the top, not just the item that holds it.
  EXPECT_EQ(more->Items(0)->GetParentMenu(), menu);

  auto* dial = Find<TQelFancyButton>("Dial");
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->Caption(), "Dial");
  EXPECT_EQ(dial->TextRect().Left, 2);
  EXPECT_EQ(dial->TextRect().Top, 3);
  // The skin gives a position and a size, but the rectangle stores edges: left 2 plus width 50 is
  // 52, and top 3 plus height 18 is 21.
  EXPECT_EQ(dial->TextRect().Right, 52);
  EXPECT_EQ(dial->TextRect().Bottom, 21);
  EXPECT_EQ(dial->Command(), "dial");
  // Each style attribute set to 1 adds one flag, and the flags are combined into a single value.
  EXPECT_EQ(dial->Style(), fbsSolid | fbsPressed);
  EXPECT_EQ(dial->Color(), 0x123456);

  auto* volume = Find<TQelFancyScrollBar>("Volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->Kind(), TQelFancyScrollBarKind::sbkVertical);
  EXPECT_EQ(volume->Max(), 50);
  EXPECT_EQ(volume->PageSize(), 10);
  EXPECT_EQ(volume->Position(), 20);
  EXPECT_EQ(volume->Style(), sbsNoDecBtn | sbsNoMiddleLine);

  ASSERT_NE(Find<TQelWindowRegion>("Outline"), nullptr);
  EXPECT_EQ(Find<TQelWindowRegion>("Outline")->Region(), "0,0;10,0;10,10");
  auto* grip = Find<TDragWindowArea>("Grip");
  ASSERT_NE(grip, nullptr);
  EXPECT_FALSE(grip->Visible());
}

TEST_F(SkinReaderTest, ReferencesResolveOnceTheFormIsRead) {
  // Most names here are used before the element they refer to: P wants M, M wants Icons, and Calls
  // wants Row and Sel. Looking them up while the elements are still being read would miss them.
  Apply(Wrap(R"(
    <Panel name="P" popupMenu="M"/><Panel name="Q" popupMenu="Nothing"/><Panel name="R" popupMenu="P"/>
    <ListBox name="Calls" templatePanel="Row" selectedTemplatePanel="Sel" selColorFrom="0x0000FF" selColorTo="$FF0000"/>
    <PopupMenu name="M" imageListName="Icons"/><ImageList name="Icons" width="16" height="16"/>
    <Panel name="Row" height="20"/><Panel name="Sel" height="30"/>)"));
  EXPECT_EQ(Find<TPanel>("P")->PopupMenu(), Find<TPopupMenu>("M"));
  // A name that matches nothing leaves the reference empty and is not an error.
  EXPECT_EQ(Find<TPanel>("Q")->PopupMenu(), nullptr);
  EXPECT_EQ(Find<TPanel>("R")->PopupMenu(), nullptr);  // a panel is no menu
  EXPECT_EQ(Find<TPopupMenu>("M")->Images(), Find<TImageList>("Icons"));
  auto* calls = Find<TQelFancyListBox>("Calls");
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls->TemplatePanel(), Find<TPanel>("Row"));
  EXPECT_EQ(calls->SelectedTemplatePanel(), Find<TPanel>("Sel"));
  EXPECT_EQ(calls->SelColorFrom(), clRed);
  EXPECT_EQ(calls->SelColorTo(), clBlue);
}

TEST_F(SkinReaderTest, PageControlTakesItsSheets) {
  Apply(Wrap(R"(
    <PageControl name="Pages" tabWidth="70" tabHeight="22" tabOffset="3">
      <style wireFrame="1"/><Font name="tabFontSelected" face="Arial" bold="1"/><Font name="other" face="Courier"/>
      <TabSheet name="Calls" caption="Calls"/><TabSheet name="Chat" caption="Chat" parentPictures="0"/>
    </PageControl>)"));
  auto* pages = Find<TQelFancyPageControl>("Pages");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->TabWidth(), 70);
  EXPECT_EQ(pages->TabHeight(), 22);
  EXPECT_EQ(pages->TabOffset(), 3);
  EXPECT_EQ(pages->Style(), qfpcsWireFrame);
  // The name attribute of a Font element picks which tab font it sets. The one named "other"
  // matches none, so Courier must not turn up in the normal tab font.
  EXPECT_EQ(pages->TabFontSelected().Name, "Arial");
  EXPECT_EQ(pages->TabFontSelected().Style, fsBold);
  EXPECT_NE(pages->TabFontNormal().Name, "Courier");
  auto* calls = Find<TQelFancyTabSheet>("Calls");
  auto* chat = Find<TQelFancyTabSheet>("Chat");
  ASSERT_NE(calls, nullptr);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(calls->PageControl(), pages);
  // Pages are numbered from zero in document order, so the second sheet has index 1.
  EXPECT_EQ(chat->PageIndex(), 1);
  EXPECT_EQ(chat->Caption(), "Chat");
  // Without parentPictures a sheet uses the pictures of its control; only Chat turns this off.
  EXPECT_TRUE(calls->UseControlPictures());
  EXPECT_FALSE(chat->UseControlPictures());
}

TEST_F(SkinReaderTest, PlainPageControlAndProgressBarAreMadeAsStandardControls) {
  Apply(Wrap(R"(
    <PlainPageControl name="Plain" x="0" y="0" width="200" height="150">
      <PlainTabSheet name="First" caption="Contacts"/>
      <PlainTabSheet name="Second" caption="Call List"><ProgressBar name="Bar" max="20" step="1" position="25"/></PlainTabSheet>
    </PlainPageControl>)"));
  auto* pages = Find<TPageControl>("Plain");
  auto* first = Find<TTabSheet>("First");
  auto* second = Find<TTabSheet>("Second");
  auto* bar = Find<TProgressBar>("Bar");
  ASSERT_TRUE(pages && first && second && bar);
  ASSERT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(pages->Page(1), second);
  EXPECT_EQ(second->PageIndex(), 1);
  EXPECT_EQ(second->Caption(), "Call List");
  // The first sheet is active after loading, and the other one stays hidden until it is chosen.
  EXPECT_EQ(pages->ActivePage(), first);
  EXPECT_TRUE(first->Visible());
  EXPECT_FALSE(second->Visible());
  int changes = 0;
  // The counter is captured by reference, so it sees both the change made from code and the one
  // made through the tab bar.
  pages->OnChange = [&](Component&) { ++changes; };
  pages->SetActivePage(second);  // from code: no report
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  EXPECT_FALSE(first->Visible());
  EXPECT_EQ(changes, 0);
  pages->findChild<QTabBar*>()->setCurrentIndex(0);  // as a click on the first tab
  EXPECT_EQ(pages->ActivePage(), first);
  EXPECT_EQ(changes, 1);
  // The position is kept in range; stepping past the end starts again from the start.
  EXPECT_EQ(bar->Max(), 20);
  // The skin asks for position 25 with a maximum of 20, so the value is cut to 20.
  EXPECT_EQ(bar->Position(), 20);
  bar->SetPosition(19);
  bar->StepIt();
  // The step is 1, so 19 goes to 20, which is still in range. The next step would give 21 and
  // comes out at 1.
  EXPECT_EQ(bar->Position(), 20);
  bar->StepIt();
  EXPECT_EQ(bar->Position(), 1);
  // The first sheet is the active one at this point, so deleting it also tests that the remaining
  // sheet takes over.
  delete first;  // a sheet that goes leaves its control
  EXPECT_EQ(pages->PageCount(), 1);
  EXPECT_EQ(pages->ActivePage(), second);
}

TEST_F(SkinReaderTest, TagsOutsideTheCatalogueBuildNothingButTheirChildrenAreRead) {
  // Element names are matched by exact case, so "button" is not "Button" and counts as unknown,
  // just like RadioButton.
  Apply(Wrap(R"(<Panel name="P"><button name="Lower"><Label name="Inner" caption="x"/></button>
                <RadioButton name="Radio"/></Panel>)"));
  EXPECT_EQ(form->FindComponentDeep("Lower"), nullptr);
  EXPECT_EQ(form->FindComponentDeep("Radio"), nullptr);
  auto* inner = Find<TQelFancyLabel>("Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Parent(), form.get());  // with the form as parent, not the panel
}

TEST_F(SkinReaderTest, ScrollBarChildrenBuildNothing) {
  Apply(Wrap(R"(<ScrollBar name="S"><Label name="Stray"/><Button name="position"/></ScrollBar>)"));
  ASSERT_NE(Find<TQelFancyScrollBar>("S"), nullptr);
  // This differs from an unknown tag, whose children are still built: a label inside a scroll bar
  // is dropped.
  EXPECT_EQ(form->FindComponentDeep("Stray"), nullptr);
}

TEST_F(SkinReaderTest, MenuItemOutsideAMenuBelongsToNone) {
  Apply(Wrap(R"(<Panel name="P"><MenuItem name="Loose" caption="Loose"/></Panel>)"));
  auto* item = Find<TMenuItem>("Loose");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetParentMenu(), nullptr);
  // The item is built and can be found by name, but the panel does not become its parent.
  EXPECT_EQ(item->Parent(), nullptr);
}

TEST_F(SkinReaderTest, OddValuesTheFormatDefines) {
  // These three exist before the read and hold values that differ from the skin's, so a value that
  // was left alone can be told from one that was written.
  auto* edit = new TEdit(form.get());
  edit->SetName("Number");
  edit->SetColor(clAqua);
  auto* button = new TQelFancyButton(form.get());
  button->SetName("Dial");
  button->SetCaption("Before");
  auto* label = new TQelFancyLabel(form.get());
  label->SetName("Title");
  label->SetColor(clMaroon);
  Apply(Wrap(R"(
    <Edit name="Number" color="666"/>
    <Button name="Dial"/>
    <Label name="Title" parentColor="0" Color="0x0000FF"/>
    <Panel name="Filled" align="5"><anchors right="1" bottom="1"/></Panel>
    <Panel name="Anchored"><anchors left="0" right="1"/></Panel>
    <Panel name="Custom" align="6"/>
  )"));
  EXPECT_EQ(edit->Color(), clAqua);       // 666 stands for "not given"
  EXPECT_EQ(button->Caption(), "");       // a missing caption clears it
  EXPECT_EQ(label->Color(), clMaroon);    // "Color" is not "color": the current colour stays
  EXPECT_EQ(Find<TPanel>("Filled")->Align(), TAlign::alClient);
  // The element asks for right and bottom, but the panel fills its parent through align 5, and its
  // anchors stay at left and top.
  EXPECT_EQ(Find<TPanel>("Filled")->Anchors(), akLeft | akTop);
  // Sides that are not mentioned keep their state: left is switched off, right is switched on, and
  // top remains from the starting left and top.
  EXPECT_EQ(Find<TPanel>("Anchored")->Anchors(), akTop | akRight);
  // Align 6 is accepted but has the effect of no alignment. The next value, 7, is refused in the
  // test on bad values.
  EXPECT_EQ(Find<TPanel>("Custom")->Align(), TAlign::alNone);
}

TEST_F(SkinReaderTest, ExistingComponentKeepsItsClass) {
  auto* ok = new TButton(form.get());
  ok->SetName("OkButton");
  Apply(Wrap(R"(<Button name="okbutton" command="ok" default="1" caption="ignored"/>)"));
  // The name is matched without regard to case, so "okbutton" finds OkButton. A count of one
  // proves that no second button was created for the Button tag.
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(ok->Command(), "ok");
  EXPECT_TRUE(ok->Default());
  EXPECT_EQ(ok->Parent(), form.get());
}

TEST_F(SkinReaderTest, SkinWithoutCaptionBlanksTheTitleAndBorderIconsAreRead) {
  form->SetCaption("Old");
  // This document is written out by hand because Wrap would supply a caption.
  ASSERT_TRUE(doc.load_string(R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" borderStyle="2">
      <borderIcons systemMenu="1" minimize="0" maximize="1" help="1"/></Skin></Form></Brisko_Skin>)"));
  ApplySkinToForm(*form, FindFormSkin(doc, "MainForm"));
  EXPECT_EQ(form->Caption(), "");
  EXPECT_EQ(form->BorderStyle(), TBorderStyle::bsSizeable);
  EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMaximize | biHelp);
  EXPECT_EQ(form->Color(), clBtnFace);
}

TEST_F(SkinReaderTest, BadValuesFailTheLoadWithAClearError) {
  struct Case {
    const char* body;
    const char* message;  // a part of the error text
  };
  // The two "inside itself" cases reuse a name further down. The inner A would resolve to the
  // outer A, which would then have to become a child of its own descendant, or of itself.
  const Case cases[] = {
      {R"(<Panel name="P" color="red"/>)", "'red' is not a valid integer value"},
      {R"(<Panel name="P" width="12px"/>)", "'12px' is not a valid integer value"},
      {R"(<Panel name="P" align="7"/>)", "\"align\""},
      {R"(<Bevel name="B" shape="-1"/>)", "\"shape\""},
      {R"(<PopupMenu name="M" autoHotKeys="3"/>)", "\"autoHotKeys\""},
      {R"(<Panel name="P"><brush/><Shape name="S" type="6"/></Panel>)", "\"type\""},
      {R"(<Panel name="1bad"/>)", ""},
      {R"(<Panel name="A"><Panel name="B"><Panel name="A"/></Panel></Panel>)", "inside itself"},
      {R"(<Panel name="A"><Panel name="A"/></Panel>)", "inside itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The cases reuse names such as P, so each starts with a new form; otherwise it would find
    // components left by the case before.
    form = std::make_unique<Form>(nullptr);
    try {
      Apply(Wrap(c.body));
      // Reached only if the reader raised nothing, which means the bad value was taken.
      ADD_FAILURE() << "accepted";
    } catch (const base::Exception& e) {
      // An empty message is found in any text, so the case with the bad component name checks only
      // that an exception of this kind is raised.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(SkinReaderTest, DeepNestingIsRefused) {
  std::string body;
  // Even levels are an unknown tag and odd levels a panel, so the depth runs through elements that
  // build nothing as well as those that build a control.
  for (int i = 0; i < 5000; ++i) body += i % 2 ? "<Panel>" : "<x>";
  // The tags are closed in reverse order, from level 4999 down to 0, so that each end tag matches
  // its start tag and the parser accepts the document.
  for (int i = 4999; i >= 0; --i) body += i % 2 ? "</Panel>" : "</x>";
  EXPECT_THROW(Apply(Wrap(body)), EQelSkinException);
  std::string shallow;
  for (int i = 0; i < 30; ++i) shallow += "<Panel>";
  for (int i = 0; i < 30; ++i) shallow += "</Panel>";
  // Thirty nested panels must still load, into the same form that has just refused the deep
  // document. Together the two checks place the limit above 30 panels and below 5000 levels
  // without fixing its exact value.
  EXPECT_NO_THROW(Apply(Wrap(shallow)));
}

}  // namespace
