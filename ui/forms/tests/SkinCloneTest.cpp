// Building a form as a copy of a template form: the template is built from a skin package, copied into a second
// form, and the two are compared control by control, by their references and menus, by where their commands go,
// and pixel by pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"

namespace {

using namespace ui;
using Sent = std::pair<std::string, std::string>;

// The fixture holds one of each thing that a copy could get wrong: nested owners, a sheet that is
// not active, references by name (popupMenu, templatePanel, imageListName) and a scroll bar with a
// button of its own. The tests repeat its names, sizes and colours, so a change here has to be
// carried over to them.
const char* kTemplate = R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" caption="Template"
      width="220" height="190" color="0x00FFFF">
    <Label name="Status" x="5" y="5" width="60" height="15" caption="Ready" popupMenu="LineMenu" command="status"/>
    <Edit name="Number" x="70" y="5" width="50" height="20" text="123"/>
    <Image name="Logo" x="130" y="10" width="10" height="10"><Bitmap src="red.bmp"/></Image>
    <Panel name="Side" x="150" y="0" width="60" height="50" color="0x00FF00" parentFont="1">
      <Button name="Inner" x="2" y="3" width="30" height="12" caption="in" command="inner"/>
    </Panel>
    <PageControl name="Pages" x="20" y="60" width="120" height="70" tabWidth="40" tabHeight="16" style="1">
      <TabSheet name="First" caption="One">
        <Button name="Dial" x="4" y="6" width="30" height="12" caption="Dial" command="dial"/>
      </TabSheet>
      <TabSheet name="Second" caption="Two">
        <Button name="Hang" x="4" y="6" width="30" height="12" caption="Hang" command="hang"/>
        <Panel name="Box" x="40" y="6" width="50" height="30" color="0x0000FF">
          <Button name="Deeper" x="2" y="2" width="20" height="10" caption="d" command="deeper"/>
        </Panel>
      </TabSheet>
    </PageControl>
    <Panel name="Row" x="150" y="60" width="60" height="20" color="0xFF0000"/>
    <ListBox name="Lines" x="150" y="90" width="60" height="40" templatePanel="Row" popupMenu="LineMenu"/>
    <ScrollBar name="Bar" x="0" y="170" width="200" height="12" kind="0">
      <Button name="position" caption="thumb"/>
    </ScrollBar>
    <ImageList name="Icons" width="10" height="10" src="red.bmp"/>
    <PopupMenu name="LineMenu" imageListName="Icons" drawStyle="1">
      <MenuItem name="Hold" caption="Hold" command="hold" imageIndex="0">
        <MenuItem name="Deep" caption="Deep" command="deep" checked="1"/>
      </MenuItem>
      <MenuSeparator name="Gap"/>
    </PopupMenu>
  </Skin></Form></Brisko_Skin>)";

class TTemplateForm : public Form {
 public:
  using Form::Form;
  std::string ClassName() const override { return "TTemplateForm"; }
};

// A component the toolkit cannot make.
class TOddComponent : public Component {
 public:
  using Component::Component;
};

// SetUp leaves the template fully built and the copy as an empty form with only an engine, so each
// test makes the call to LoadSkinFromForm itself and can also watch it fail.
class SkinCloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSkinFileManager();
    const std::string path = testsupport::TestTempPath("template.skn");
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    SkinPackageWriter writer(path);
    writer.AddEntry(SkinPackage::kDocumentEntry, kTemplate);
    // The entry name has to match the src that both the Logo image and the Icons list give in the
    // document.
    writer.AddEntry("red.bmp", Bitmap(red, TPixelFormat::pf24bit).SaveToBmp());
    writer.Finish();
    SetSkinEnginePackagePath(path);

    source = std::make_unique<TTemplateForm>(nullptr);
    source->SetName("MainForm");
    // The form owns its engine and frees it, so these raw pointers are good only until the form is
    // reset.
    sourceEngine = new TQelSkinEngine(source.get());
    sourceEngine->OnCommand = Recorder(&sourceSent);
    sourceEngine->LoadSkinFromFile("");
    // This row is added at run time and is not in the skin document. Finding it in the copy shows
    // that the copy is taken from the live form and not from the package.
    Find<TQelFancyListBox>(*source, "Lines")->Items().Add("one");
    // Building the template may already have reported commands. Dropping them lets a test demand
    // that the template's engine hears nothing from then on.
    sourceSent.clear();

    copy = std::make_unique<TTemplateForm>(nullptr);
    copyEngine = new TQelSkinEngine(copy.get());
    copyEngine->OnCommand = Recorder(&copySent);
  }
  // Both forms go while the file manager still exists, and before the vectors that their handlers
  // write to: as members declared later, the vectors would otherwise be destroyed ahead of the
  // forms.
  void TearDown() override {
    copy.reset();
    source.reset();
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
  }

  // The handler keeps only the pointer, so the vector must outlive the engine. Marking every
  // command as handled keeps the engine's built-in commands from acting on the form.
  TOnCommandEvent Recorder(std::vector<Sent>* sent) {
    return [sent](TQelSkinEngine&, const std::string& control, const std::string& command, std::string&,
                  bool& handled) {
      sent->emplace_back(control, command);
      handled = true;
    };
  }
  // Searches nested owners too, so it reaches a control that a tab sheet owns. The result is null
  // both for an unknown name and for a component of another type.
  template <class T>
  static T* Find(Form& form, const char* name) {
    return dynamic_cast<T*>(form.FindComponentDeep(name));
  }

  std::unique_ptr<Form> source;
  std::unique_ptr<Form> copy;
  TQelSkinEngine* sourceEngine = nullptr;
  TQelSkinEngine* copyEngine = nullptr;
  std::vector<Sent> sourceSent;
  std::vector<Sent> copySent;
};

TEST_F(SkinCloneTest, CopiesEveryControlOfTheTemplateToTheSamePlaceAndLook) {
  copyEngine->LoadSkinFromForm(source.get());
  source->Show();
  copy->Show();
  testsupport::ProcessEvents();
  EXPECT_FALSE(copyEngine->IsLoading());
  EXPECT_EQ(copyEngine->OwnerForm(), copy.get());
  EXPECT_EQ(copy->Caption(), "Template");
  EXPECT_EQ(copy->Width(), 220);

  // Only controls can be compared this way. The image list, the menu and the tab sheets are
  // checked separately further down and in the next test.
  for (const char* name : {"Status", "Number", "Logo", "Side", "Inner", "Pages", "Dial", "Hang", "Box", "Deeper",
                           "Row", "Lines", "Bar"}) {
    SCOPED_TRACE(name);
    auto* from = Find<Control>(*source, name);
    auto* to = Find<Control>(*copy, name);
    ASSERT_TRUE(from && to);
    EXPECT_NE(from, to);
    EXPECT_EQ(typeid(*to), typeid(*from));
    EXPECT_EQ(to->geometry(), from->geometry());
    EXPECT_EQ(to->Command(), from->Command());
    EXPECT_EQ(to->Visible(), from->Visible());
    EXPECT_EQ(to->Color(), from->Color());
    ASSERT_NE(to->Parent(), nullptr);
    EXPECT_EQ(to->Parent()->Name(), from->Parent()->Name());
    // SetUp gives the copy no name, so for controls that the form itself owns this also demands
    // that the load took over the name "MainForm".
    EXPECT_EQ(to->Owner()->Name(), from->Owner()->Name());
    // Dial, for example, is owned by the sheet First, so there it is the sheet's owner that must
    // be the copied form.
    EXPECT_TRUE(to->Owner() == copy.get() || to->Owner()->Owner() == copy.get());
  }
  // Only the active page's controls show, in the template as built from the skin and in the copy.
  EXPECT_TRUE(Find<Control>(*source, "Dial")->Visible());
  EXPECT_FALSE(Find<Control>(*source, "Hang")->Visible());
  EXPECT_EQ(Find<TEdit>(*copy, "Number")->Text(), "123");
  EXPECT_EQ(Find<TImage>(*copy, "Logo")->Picture().Width(), 10);
  EXPECT_EQ(Find<TQelFancyScrollBar>(*copy, "Bar")->PosButton()->Caption(), "thumb");
  EXPECT_EQ(copy->FindComponentDeep("position"), nullptr);  // the bar's own buttons, not new ones
  EXPECT_EQ(Find<TQelFancyListBox>(*copy, "Lines")->Items().Count(), 1);
  EXPECT_EQ(Find<TImageList>(*copy, "Icons")->Count(), 1);

  // The tab sheets own their controls and belong to the copied page control, in the template's order.
  auto* pages = Find<TQelFancyPageControl>(*copy, "Pages");
  ASSERT_EQ(pages->GetPageCount(), 2);
  EXPECT_EQ(pages->GetPage(0), Find<TQelFancyTabSheet>(*copy, "First"));
  EXPECT_EQ(pages->GetPage(1)->Caption(), "Two");
  EXPECT_EQ(Find<Control>(*copy, "Dial")->Owner(), pages->GetPage(0));

  // The template's engine stays its own: the copy has one.
  int engines = 0;
  // The walk also meets the template's engine, which adds 0 because its owner is the other form.
  ForEachSkinEngine([&](TQelSkinEngine& e) { engines += e.Owner() == copy.get(); });
  EXPECT_EQ(engines, 1);

  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();  // one window has it: the edit's caret
  const QImage before = testsupport::Render(*source);
  const QImage after = testsupport::Render(*copy);
  EXPECT_TRUE(testsupport::SavePng(after, testsupport::TestTempPath("copy.png")));
  EXPECT_TRUE(testsupport::SavePng(before, testsupport::TestTempPath("template.png")));
  // Logo covers x 130 to 139 and y 10 to 19, so this point lies inside it. The two fixed points
  // catch the case where both forms paint nothing and would still compare equal.
  EXPECT_EQ(testsupport::PixelAt(after, 135, 15), "#ff0000");  // the picture
  // Side covers x 150 to 209 and y 0 to 49, and its button Inner ends at x 181, so only the
  // panel's own colour can show here.
  EXPECT_EQ(testsupport::PixelAt(after, 205, 45), "#00ff00");  // the panel
  EXPECT_TRUE(before == after) << "the copy paints otherwise than its template";
}

TEST_F(SkinCloneTest, ReferencesAndMenusPointIntoTheCopyAndCommandsReachItsEngine) {
  copyEngine->LoadSkinFromForm(source.get());
  auto* menu = Find<TPopupMenu>(*copy, "LineMenu");
  ASSERT_NE(menu, nullptr);
  // The references below are compared by address, which proves something only if the copy's menu
  // is a different object from the template's.
  ASSERT_NE(menu, Find<TPopupMenu>(*source, "LineMenu"));
  EXPECT_EQ(Find<Control>(*copy, "Status")->PopupMenu(), menu);
  EXPECT_EQ(Find<TQelFancyListBox>(*copy, "Lines")->PopupMenu(), menu);
  EXPECT_EQ(Find<TQelFancyListBox>(*copy, "Lines")->TemplatePanel(), Find<Control>(*copy, "Row"));
  EXPECT_EQ(menu->Images(), Find<TImageList>(*copy, "Icons"));
  EXPECT_TRUE(menu->OwnerDraw);

  // Items are copied anew, without names, owned by the form.
  ASSERT_EQ(menu->Items().Count(), 2);
  TMenuItem* hold = menu->Items().Items(0);
  EXPECT_EQ(hold->Caption, "Hold");
  // A menu item carries its command in Hint, here the "hold" of the skin's command attribute.
  EXPECT_EQ(hold->Hint, "hold");
  EXPECT_EQ(hold->ImageIndex, 0);
  EXPECT_EQ(hold->Name(), "");
  EXPECT_EQ(hold->Owner(), copy.get());
  ASSERT_EQ(hold->Count(), 1);
  EXPECT_TRUE(hold->Items(0)->Checked);
  EXPECT_TRUE(menu->Items().Items(1)->IsLine());
  // Checked on the nested item, so the drawing handlers must have been connected below the top
  // level as well.
  EXPECT_TRUE(hold->Items(0)->OnAdvancedDrawItem && hold->Items(0)->OnMeasureItem);

  copy->Show();
  testsupport::ProcessEvents();
  copySent.clear();  // the page control's changes as its sheets joined it
  testsupport::Click(Find<Control>(*copy, "Inner"), QPoint(3, 3));
  testsupport::DoubleClick(Find<Control>(*copy, "Status"), QPoint(3, 3));
  hold->Items(0)->Click();
  Find<TEdit>(*copy, "Number")->SetText("456");
  // The double click gives two entries: its first press reports the label's command, then the
  // double click reports its event name. A menu item reports an empty control name, and Number,
  // which has no command, reports "Change".
  EXPECT_EQ(copySent, (std::vector<Sent>{{"Inner", "inner"},
                                         {"Status", "status"},
                                         {"Status", "DblClick"},
                                         {"", "deep"},
                                         {"Number", "Change"}}));
  // Empty since SetUp, so neither copying the template nor using the copy's controls reached the
  // template's engine.
  EXPECT_TRUE(sourceSent.empty());
}

TEST_F(SkinCloneTest, LoadsThatCannotCopyRaiseAndEndTheLoad) {
  struct Case {
    const char* what;
    std::function<void()> load;
    std::string message;
  } cases[] = {
      {"no template", [&] { copyEngine->LoadSkinFromForm(nullptr); },
       "TQelSkinEngine.LoadSkinFromForm: no template form"},
      {"the form itself", [&] { copyEngine->LoadSkinFromForm(copy.get()); },
       "TQelSkinEngine.LoadSkinFromForm: no template form"},
      {"a class that cannot be made",
       [&] {
         // The template owns this component and keeps it, so every later copy of it would meet the
         // same class. That is why this case comes last in the table.
         new TOddComponent(source.get());
         copyEngine->LoadSkinFromForm(source.get());
       },
       "Class (anonymous namespace)::TOddComponent not found"},
  };
  // All cases share one engine, so each also shows that the failed load before it left the engine
  // able to start another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.load();
      ADD_FAILURE() << "loaded";
    } catch (const base::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Reached after the exception was caught: a failed load must reset the loading state too, not
    // only a completed one.
    EXPECT_FALSE(copyEngine->IsLoading());
  }

  // An engine without an owner has no form to copy into, so even a call with a real template form
  // must raise.
  TQelSkinEngine orphan(nullptr);
  EXPECT_THROW(orphan.LoadSkinFromForm(source.get()), EQelSkinException);
}

}  // namespace
