// Every class made by name carries its skin properties in one table, which the reader, the writer and the copier
// walk: for each class and each property that is read and written, a component with only that property changed
// writes an element unlike the untouched one's, reads back into a fresh component that writes the same element,
// and, when the copier takes the property, copies into a fresh component that writes it too.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/forms/SkinEngine.h"
#include "ui/forms/SkinWriter.h"
#include "ui/graphics/ImageList.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/ClassRegistry.h"

namespace {

using namespace ui;

// The classes the toolkit makes by name.
const char* const kClasses[] = {
    "tImage2",           "TImage",           "TImageList",         "TPanel",
    "TQelFancyLabel",    "TLabel",           "TEdit",              "TCheckBox",
    "TRadioButton",      "TComboBox",        "TListBox",           "TButton",
    "TShape",            "TBevel",           "TPopupMenu",         "tCMenuItem",
    "TMenuItem",         "TQelFancyButton",  "TQelFancyScrollBar", "TQelFancyListBox",
    "TQelFancyPageControl", "TQelFancyTabSheet", "TQelWindowRegion", "TDragWindowArea",
    "TQelBtn",
};

// One component of the class on a form of its own.
struct Made {
  std::unique_ptr<Form> form = std::make_unique<Form>(nullptr);
  Component* component = nullptr;

  explicit Made(const std::string& className) {
    component = CreateComponent(className, form.get());
    component->SetName("Subject");
    // A list read from a skin is drawn transparently.
    if (auto* list = dynamic_cast<TImageList*>(component)) list->DrawingStyle = TDrawingStyle::dsTransparent;
    if (auto* control = dynamic_cast<Control*>(component)) control->SetParent(form.get());
  }
};

// A control's place is its own and not a class property, and labels and a scroll bar's buttons place themselves
// when they change: the comparisons leave it out (an image list's cell size stays).
void DropPlaces(pugi::xml_node e) {
  if (std::string_view(e.name()) != "ImageList") {
    for (const char* attr : {"x", "y", "width", "height"}) e.remove_attribute(attr);
  }
  for (pugi::xml_node child : e.children()) DropPlaces(child);
}

// The component's element as the writer writes it, with the pictures it puts into a package at `packagePath`
// (when given).
std::string Written(Component& c, const std::string& packagePath = {}) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Brisko_Skin");
  SkinWriter writer(root, nullptr);
  writer.WriteSkinElement(root, &c, 0, 0, {}, false);
  if (!packagePath.empty()) {
    SkinPackageWriter package(packagePath);
    package.AddEntry(SkinPackage::kDocumentEntry, "<Brisko_Skin/>");
    for (const auto& [name, bytes] : writer.PictureList()) package.AddEntry(name, bytes);
    package.Finish();
  }
  DropPlaces(root);
  std::ostringstream text;
  doc.save(text, "  ");
  return text.str();
}

TEST(SkinPropertyTable, EveryPropertyOfEveryClassRoundTripsThroughReaderWriterAndCopier) {
  int checked = 0;
  for (const char* className : kClasses) {
    SCOPED_TRACE(className);
    Made plain(className);
    const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(*plain.component);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->className, className);
    const std::string untouched = Written(*plain.component);
    for (const SkinProperty& p : info->properties) {
      if (!p.read || !p.write || !p.sample) continue;
      SCOPED_TRACE(p.name);
      ++checked;
      Made changed(className);
      p.sample(*changed.component);
      const std::string package = testsupport::TestTempPath(std::string(className) + "_" + p.name + ".skn");
      const std::string written = Written(*changed.component, package);
      EXPECT_NE(written, untouched) << "the changed property is not written";

      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(written.c_str()));
      const pugi::xml_node element = doc.first_child().first_child();
      Made read(className);
      const SkinPackage pictures(package);
      ApplySkinElement(*read.component, element, *read.form, &pictures);
      EXPECT_EQ(Written(*read.component), written) << "read back";

      if (!p.copy) continue;
      Made copied(className);
      auto* engine = new TQelSkinEngine(copied.form.get());
      engine->CloneComponent(*changed.component, *copied.component);
      EXPECT_EQ(Written(*copied.component), written) << "copied";
    }
  }
  // Every class with properties has some that round-trip.
  EXPECT_GT(checked, 50);
}

// A form's own settings go through the table too: caption, border, icons, colour and font.
TEST(SkinPropertyTable, FormSettingsRoundTrip) {
  Form form(nullptr);
  form.SetName("Subject");
  for (const SkinProperty& p : Form::SkinProperties()) {
    if (p.sample) p.sample(form);
  }
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Brisko_Skin");
  SkinWriter(root, nullptr).WriteSkinElement(root, &form, 0, 0, {}, false);
  const pugi::xml_node skin = FindFormSkin(doc, "Subject");
  ASSERT_TRUE(skin);
  Form again(nullptr);
  ApplySkinToForm(again, skin);
  EXPECT_EQ(again.Caption(), form.Caption());
  EXPECT_EQ(again.BorderStyle(), form.BorderStyle());
  EXPECT_EQ(again.BorderIcons(), form.BorderIcons());
  EXPECT_EQ(again.Color(), form.Color());
  EXPECT_EQ(again.Font(), form.Font());
  EXPECT_NE(form.BorderIcons(), Form(nullptr).BorderIcons());
}

// A control added by a library of its own: its file declares its properties, one line registers it.
class TTestGauge : public Control {
 public:
  explicit TTestGauge(Component* owner) : Control(owner, /*graphic=*/true) {}
  int Level() const { return level_; }
  void SetLevel(int level) { level_ = level; }
  const std::string& Unit() const { return unit_; }
  void SetUnit(const std::string& unit) { unit_ = unit; }
  static std::vector<SkinProperty> SkinProperties() {
    return {skinprop::Value<TTestGauge, int>("level", &TTestGauge::Level, &TTestGauge::SetLevel, 0),
            skinprop::Value<TTestGauge, std::string>("unit", &TTestGauge::Unit, &TTestGauge::SetUnit,
                                                     std::string("dB"), SkinWrite::UnlessDefault),
            FontGroup()};
  }

 private:
  int level_ = 0;
  std::string unit_ = "dB";
};

TEST(SkinPropertyTable, ANewControlIsItsOwnFileAndOneLineOfRegistration) {
  RegisterComponentClass(ComponentClass<TTestGauge>("TTestGauge", "Gauge"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<Brisko_Skin><Form name="Meter"><Skin name="Normal_View" width="90" height="40">
      <Gauge name="Volume" x="4" y="5" width="60" height="20" level="7" unit="%" parentFont="0">
        <font face="Sans" size="9" color="0x0000FF" bold="1"/>
      </Gauge>
    </Skin></Form></Brisko_Skin>)"));
  Form form(nullptr);
  form.SetName("Meter");
  ApplySkinToForm(form, FindFormSkin(doc, "Meter"));
  auto* gauge = dynamic_cast<TTestGauge*>(form.FindComponent("Volume"));
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->Level(), 7);
  EXPECT_EQ(gauge->Unit(), "%");
  EXPECT_EQ(gauge->Font().Size, 9);
  EXPECT_EQ(gauge->Parent(), &form);

  // Written back under its tag, and copied into another form by the skin engine.
  const std::string written = Written(*gauge);
  EXPECT_NE(written.find(R"(<Gauge name="Volume" level="7" unit="%" parentFont="0">)"), std::string::npos)
      << written;
  Form copy(nullptr);
  auto* engine = new TQelSkinEngine(&copy);
  engine->LoadSkinFromForm(&form);
  auto* copied = dynamic_cast<TTestGauge*>(copy.FindComponent("Volume"));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(Written(*copied), written);
}

}  // namespace
