// Building forms from a skin package written at test time: one fixture form over the rules of building (designed
// controls, tab sheets, forward references, the scroll bar's own buttons, pictures), rendered to PNG; the form-name
// fallback; and every way a load fails.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"

namespace {

using namespace ui;

// Carries the class name the fallback cases search for: their documents say MainFormX, which is
// this name without its leading T, and one case spells it in lower case.
class TMainFormX : public Form {
 public:
  using Form::Form;
  std::string ClassName() const override { return "TMainFormX"; }
};

Bitmap Solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return Bitmap(image, TPixelFormat::pf24bit);
}

std::string Doc(const std::string& forms) { return "<Brisko_Skin>" + forms + "</Brisko_Skin>"; }
// Splices its arguments into the markup unescaped, so attrs must be complete attributes with their
// quotes and body must hold well-formed elements. Both end up in a single Normal_View skin.
std::string FormDoc(const std::string& name, const std::string& body, const std::string& attrs = "") {
  return R"(<Form name=")" + name + R"("><Skin name="Normal_View" )" + attrs + ">" + body + "</Skin></Form>";
}

class SkinEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateSkinFileManager(); }
  // The form goes first, while the skin file manager still exists, because destroying it also
  // frees the engine it owns. The package path is global, so it is reset to keep one test's
  // package out of the next.
  void TearDown() override {
    form.reset();
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
  }

  // Writes the package with `document` (and a red 10 x 10 picture "red.bmp") and points the engines at it.
  void WritePackage(const std::string& document, const std::string& file = "default.skn") {
    const std::string path = testsupport::TestTempPath(file);
    SkinPackageWriter writer(path);
    writer.AddEntry(SkinPackage::kDocumentEntry, document);
    writer.AddEntry("red.bmp", Solid(10, 10, qRgb(255, 0, 0)).SaveToBmp());
    writer.Finish();
    // Set after Finish, so an engine cannot open the package while it is half written.
    SetSkinEnginePackagePath(path);
  }
  // Replaces the previous form, which also frees that form's engine. The returned engine belongs
  // to the new form, so the reference holds until the next call or TearDown and must not be
  // deleted by the caller.
  TQelSkinEngine& MakeForm(const std::string& name) {
    form = std::make_unique<TMainFormX>(nullptr);
    form->SetName(name);
    return *new TQelSkinEngine(form.get());
  }
  template <class T>
  T* Find(const char* name) {
    // Gives null both for a missing name and for a component of another class, so a null check on
    // the result covers the type as well.
    return dynamic_cast<T*>(form->FindComponentDeep(name));
  }

  std::unique_ptr<Form> form;
};

TEST_F(SkinEngineTest, BuildsTheFixtureFormFromThePackage) {
  WritePackage(Doc(FormDoc("MainForm", R"(
    <Label name="Status" x="5" y="5" width="60" height="15" caption="Ready" popupMenu="LineMenu"/>
    <Label name="Number" x="70" y="5" width="50" height="20"/>
    <Image name="Logo" x="130" y="10" width="10" height="10"><Bitmap src="red.bmp"/></Image>
    <Panel name="Side" x="150" y="0" width="40" height="60" color="0x00FF00" parentFont="1">
      <Button name="Inner" x="2" y="3" width="20" height="10" caption="in"/>
    </Panel>
    <PageControl name="Pages" x="20" y="40" width="120" height="80" tabHeight="16">
      <TabSheet name="First" caption="One">
        <Button name="Dial" x="4" y="6" width="30" height="12" caption="Dial" command="dial"/>
      </TabSheet>
    </PageControl>
    <ScrollBar name="Bar" x="0" y="130" width="200" height="12" kind="0">
      <Button name="position" caption="thumb"/>
    </ScrollBar>
    <PopupMenu name="LineMenu"><MenuItem name="Hold" caption="Hold" command="hold"/></PopupMenu>
  )", R"(caption="Quillet" width="200" height="150" color="0x0000FF")")));
  TQelSkinEngine& engine = MakeForm("MainForm");
  // Must exist before the load: the document's element named Number is a Label, yet the load has
  // to find this edit by name and only set its properties.
  auto* designed = new TEdit(form.get());  // placed at design time: the skin updates it, keeping its class
  designed->SetName("Number");
  designed->SetParent(form.get());

  std::vector<TQelSkinEngine*> listed;
  ForEachSkinEngine([&](TQelSkinEngine& e) { listed.push_back(&e); });
  EXPECT_NE(std::find(listed.begin(), listed.end(), &engine), listed.end());

  // No such file exists; the load succeeds because the engine reads the package set by
  // SetSkinEnginePackagePath and not this argument.
  engine.LoadSkinFromFile("ignored/path.skn");
  EXPECT_FALSE(engine.IsLoading());
  EXPECT_EQ(engine.OwnerForm(), form.get());
  EXPECT_EQ(form->Caption(), "Quillet");
  EXPECT_EQ(form->Width(), 200);

  auto* status = Find<TQelFancyLabel>("Status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Caption(), "Ready");
  EXPECT_EQ(status->PopupMenu(), Find<TPopupMenu>("LineMenu"));  // named further down the document
  ASSERT_NE(Find<TPopupMenu>("LineMenu"), nullptr);
  EXPECT_EQ(Find<TPopupMenu>("LineMenu")->Items().Count(), 1);

  // The same pointer, so the load neither replaced the edit with a label nor added a second
  // component of that name.
  EXPECT_EQ(form->FindComponentDeep("Number"), designed);
  EXPECT_EQ(designed->Left(), 70);
  EXPECT_EQ(designed->Width(), 50);

  auto* inner = Find<TQelFancyButton>("Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->parentWidget(), Find<TPanel>("Side"));
  EXPECT_EQ(inner->Owner(), form.get());
  EXPECT_EQ(inner->Left(), 2);

  // A control of a tab sheet belongs to the sheet and lies on the form, moved by the page control's client area.
  auto* pages = Find<TQelFancyPageControl>("Pages");
  auto* sheet = Find<TQelFancyTabSheet>("First");
  auto* dial = Find<TQelFancyButton>("Dial");
  ASSERT_TRUE(pages && sheet && dial);
  EXPECT_EQ(sheet->PageControl(), pages);
  EXPECT_EQ(dial->Owner(), sheet);
  EXPECT_EQ(dial->parentWidget(), form.get());
  // The document gives x relative to the sheet, and the control lies on the form, so the page
  // control's left edge (20) and its client offset are added to 4.
  EXPECT_EQ(dial->Left(), 4 + 20 + pages->ClientRect().Left);
  EXPECT_EQ(dial->Top(), 6 + 40 + pages->ClientRect().Top);
  // The client area starts below the tabs, and tabHeight is 16, so the button's top on the form is
  // 6 + 40 + 16 = 62.
  EXPECT_EQ(pages->ClientRect().Top, 16);

  // The bar's "Button" styles its own thumb and makes no button of the form.
  auto* bar = Find<TQelFancyScrollBar>("Bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->PosButton()->Caption(), "thumb");
  EXPECT_EQ(form->FindComponent("position"), nullptr);

  auto* logo = Find<TImage>("Logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Picture().Width(), 10);

  form->Show();
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(*form);
  EXPECT_TRUE(testsupport::SavePng(shot, testsupport::TestTempPath("form.png")));
  // Each sample point lies clear of other controls: (135, 15) is inside the logo at 130..139 by
  // 10..19, (185, 55) is in the panel but away from its button, and (195, 100) is right of the
  // pages and above the scroll bar.
  EXPECT_EQ(testsupport::PixelAt(shot, 135, 15), "#ff0000");  // the picture from the package
  EXPECT_EQ(testsupport::PixelAt(shot, 185, 55), "#00ff00");  // the panel's colour
  EXPECT_EQ(testsupport::PixelAt(shot, 195, 100), "#ff0000"); // the form's colour, 0x0000FF being BGR red
}

// In the first case both elements are present and the class one comes first, so the name has to
// win over document order. The second matches with different letter case in both the form and the
// skin name, and the third has no form name to try.
TEST_F(SkinEngineTest, FindsTheFormByNameThenByClassName) {
  struct Case {
    const char* document;
    const char* formName;
    const char* caption;
  } cases[] = {
      {"<Form name=\"MainFormX\"><Skin name=\"Normal_View\" caption=\"by class\"/></Form>"
       "<Form name=\"MainForm\"><Skin name=\"Normal_View\" caption=\"by name\"/></Form>",
       "MainForm", "by name"},
      {"<Form name=\"mainformx\"><Skin name=\"normal_view\" caption=\"by class\"/></Form>", "MainForm", "by class"},
      {"<Form name=\"MainFormX\"><Skin name=\"Normal_View\" caption=\"by class\"/></Form>", "", "by class"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // A file of its own for each case, case0.skn onwards, so that no case can be answered from the
    // package of the one before.
    WritePackage(Doc(c.document), "case" + std::to_string(n++) + ".skn");
    TQelSkinEngine& engine = MakeForm(c.formName);
    engine.LoadSkinFromFile("");
    EXPECT_EQ(form->Caption(), c.caption);
  }
}

// The two invalid casts come from a popupMenu that names a label instead of a menu, and from a tab
// sheet that stands outside a page control. In both, the label before the failing element must
// survive.
TEST_F(SkinEngineTest, FailedLoadsRaiseTheirMessageAndKeepWhatWasBuilt) {
  struct Case {
    std::string document;
    std::string message;
    // Chooses the expected exception type; the message is not compared when this is set, so those
    // rows leave it empty.
    bool invalidCast;
  } cases[] = {
      {Doc(FormDoc("Other", "")), "xml: couldn't find a skin for form: MainForm", false},
      {"<Skin_Package/>", "xml: not a Brisko_Skin", false},
      {Doc(FormDoc("MainForm", R"(<Label name="Built" popupMenu="Nowhere"/>)")), "Component not found: Nowhere",
       false},
      {Doc(FormDoc("MainForm", R"(<Label name="Built" popupMenu="Other"/><Label name="Other"/>)")), "", true},
      {Doc(FormDoc("MainForm", R"(<Label name="Built"/><TabSheet name="Loose"/>)")), "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    WritePackage(c.document, "case" + std::to_string(n++) + ".skn");
    TQelSkinEngine& engine = MakeForm("MainForm");
    if (c.invalidCast) {
      EXPECT_THROW(engine.LoadSkinFromFile(""), EInvalidCast);
    } else {
      try {
        engine.LoadSkinFromFile("");
        ADD_FAILURE() << "loaded";
      } catch (const EQelSkinException& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
    EXPECT_FALSE(engine.IsLoading());
    // The document text itself tells whether a label should have been built before the failure;
    // the first two rows fail before any element is reached and have none.
    if (c.document.find("Built") != std::string::npos) {
      EXPECT_NE(Find<TQelFancyLabel>("Built"), nullptr);
    }
  }
}

TEST_F(SkinEngineTest, PackageWithoutReadableDocumentFails) {
  WritePackage("<Brisko_Skin><Form");
  // Read back because the expected message of the second load contains the full path of the
  // package.
  const std::string path = SkinEnginePackagePath();
  TQelSkinEngine& engine = MakeForm("MainForm");
  // The first open reports the parse error; the unchanged package stays cached without a document.
  EXPECT_THROW(engine.LoadSkinFromFile(""), EQelSkinException);
  try {
    engine.LoadSkinFromFile("");
    ADD_FAILURE() << "loaded";
  } catch (const EQelSkinException& e) {
    EXPECT_EQ(e.Message(), "xml: failed to load skin " + path);
  }
  EXPECT_FALSE(engine.IsLoading());
}

TEST_F(SkinEngineTest, EngineNeedsAFormAsOwner) {
  WritePackage(Doc(FormDoc("MainForm", "")));
  // Lives on the stack because it has no owner that would free it.
  TQelSkinEngine orphan(nullptr);
  try {
    orphan.LoadSkinFromFile("");
    ADD_FAILURE() << "loaded";
  } catch (const EQelSkinException& e) {
    EXPECT_EQ(e.Message(), "TQelSkinEngine.Create: owner is nil");
  }
  Component notAForm(nullptr);
  // The constructor accepts an owner that is not a form; the cast fails only at loading, and with
  // EInvalidCast rather than the skin exception that a null owner gives.
  auto* engine = new TQelSkinEngine(&notAForm);
  EXPECT_THROW(engine->LoadSkinFromFile(""), EInvalidCast);

  // Freed engines leave the list.
  const void* freed = engine;
  delete engine;
  bool listed = false;
  // Compares addresses as plain pointers, so the freed engine is not dereferenced while looking
  // for it.
  ForEachSkinEngine([&](TQelSkinEngine& e) { listed = listed || static_cast<const void*>(&e) == freed; });
  EXPECT_FALSE(listed);
}

}  // namespace
