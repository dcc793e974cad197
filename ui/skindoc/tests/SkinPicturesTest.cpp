// Pictures of a skin document, read from a package written at test time: plain pictures, pictures cut from a
// picture control, the image list's strip, the scroll bar's own buttons, and damaged pictures and rectangles.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinPictures.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Image.h"

namespace {

using namespace ui;

constexpr QRgb kKey = 0xFFFF00FF;  // the strip's transparent colour

// A 24-bit picture whose pixel (x, y) is `pixel(x, y)`.
Bitmap Picture(int w, int h, const std::function<QRgb(int, int)>& pixel) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, pixel(x, y));
  return Bitmap(image, TPixelFormat::pf24bit);
}

// Every pixel distinct: (x, y) has red x*16 and green y*16.
QRgb Coded(int x, int y) { return qRgb(x * 16, y * 16, 200); }

// The strip: 14 x 4, three whole cells of 4 x 4 (red, green, blue) and 2 columns left over; each cell's bottom-left
// pixel is the key.
QRgb Strip(int x, int y) {
  if (x % 4 == 0 && y == 3) return kKey;
  const QRgb cells[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)};
  return cells[x / 4];
}

class SkinPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = testsupport::TestTempPath("skin.zip");
    SkinPackageWriter writer(path);
    writer.AddEntry("sheet.bmp", Picture(8, 4, Coded).SaveToBmp());
    writer.AddEntry("Pictures/logo.bmp", Picture(3, 2, [](int, int) { return qRgb(1, 2, 3); }).SaveToBmp());
    writer.AddEntry("strip.bmp", Picture(14, 4, Strip).SaveToBmp());
    writer.AddEntry("broken.bmp", "BM not really a picture");
    writer.Finish();
    package = std::make_unique<SkinPackage>(path);
  }

  void Apply(const std::string& body, const SkinPackage* from) {
    ASSERT_TRUE(doc.load_string((R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" caption="M">)" + body +
                                 "</Skin></Form></Brisko_Skin>")
                                    .c_str()));
    ApplySkinToForm(*form, FindFormSkin(doc, "MainForm"), from);
  }
  void Apply(const std::string& body) { Apply(body, package.get()); }
  template <class T>
  T* Find(const char* name) {
    return dynamic_cast<T*>(form->FindComponentDeep(name));
  }
  // The part of the coded sheet at (x, y, w, h).
  static QImage SheetPart(int x, int y, int w, int h) { return Picture(8, 4, Coded).Image().copy(x, y, w, h); }

  std::unique_ptr<SkinPackage> package;
  std::unique_ptr<Form> form = std::make_unique<Form>(nullptr);
  pugi::xml_document doc;
};

TEST_F(SkinPicturesTest, ControlsTakeTheirPicturesFromThePackageOrFromAPictureControl) {
  // "Call" refers to "Sheet" and to "Later", which comes further down; entry names are found ignoring case.
  Apply(R"(
    <Button name="Call">
      <Bitmap name="normal" srcObjName="Sheet" srcX="4" srcY="1" srcW="3" srcH="2" transparent="1"/>
      <Bitmap name="pressed" srcObjName="Later" srcX="0" srcY="0" srcW="2" srcH="1"/>
      <Bitmap name="focused" src="pictures/LOGO.bmp"/>
      <Bitmap name="disabled" srcObjName="Sheet" srcX="2" srcY="2"/>
    </Button>
    <Button name="Named"><Bitmap name="normal" srcName="elsewhere" srcW="2" srcH="2" src="sheet.bmp"/></Button>
    <Image name="Sheet"><Bitmap name="picture_Sheet" src="sheet.bmp"/></Image>
    <Image name="Logo" transparent="1"><Bitmap src="Pictures/logo.bmp" transparent="1"/></Image>
    <PageControl name="Pages">
      <Bitmap name="normal" srcObjName="Sheet" srcW="8" srcH="4"/>
      <Bitmap name="selected" src="Pictures/logo.bmp"/>
      <TabSheet name="Own" parentPictures="0">
        <Bitmap name="normal" srcObjName="Sheet" srcX="1" srcY="1" srcW="1" srcH="1"/>
        <Bitmap name="selected" src="sheet.bmp"/>
      </TabSheet>
      <TabSheet name="Shared"><Bitmap name="normal" src="Pictures/logo.bmp"/></TabSheet>
    </PageControl>
    <Image name="Later"><Bitmap src="sheet.bmp"/></Image>
  )");
  auto* call = Find<TQelFancyButton>("Call");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->BmpNormal().Image(), SheetPart(4, 1, 3, 2));
  EXPECT_EQ(call->BmpNormal().PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(call->BmpNormal().Transparent);
  EXPECT_EQ(call->BmpPressed().Image(), SheetPart(0, 0, 2, 1));
  EXPECT_EQ(call->BmpFocused().Width(), 3);
  // A picture cut from a source by an empty rectangle is empty.
  EXPECT_TRUE(call->BmpDisabled().Empty());
  // A source name binds nothing and the picture is not loaded from "src" either.
  EXPECT_TRUE(Find<TQelFancyButton>("Named")->BmpNormal().Empty());

  auto* logo = Find<TImage>("Logo");
  EXPECT_EQ(logo->Picture().Image().pixel(2, 1), qRgb(1, 2, 3));
  EXPECT_TRUE(logo->Transparent());

  auto* pages = Find<TQelFancyPageControl>("Pages");
  EXPECT_EQ(pages->PictureNormal().Image(), SheetPart(0, 0, 8, 4));
  EXPECT_EQ(pages->PictureSelected().Width(), 3);
  auto* own = Find<TQelFancyTabSheet>("Own");
  EXPECT_EQ(own->TabPictureNormal().Image(), SheetPart(1, 1, 1, 1));
  EXPECT_EQ(own->TabPictureSelected().Width(), 8);
  // A sheet that takes the page control's pictures ignores its own.
  auto* shared = Find<TQelFancyTabSheet>("Shared");
  EXPECT_EQ(shared->TabPictureNormal().Image(), pages->PictureNormal().Image());
}

TEST_F(SkinPicturesTest, ImageListStripIsCutIntoMaskedCells) {
  Apply(R"(<ImageList name="Icons" width="4" height="4" src="strip.bmp"/>
           <ImageList name="Wide" width="100000" height="4" src="strip.bmp"/>
           <ImageList name="NoStrip" width="8" height="8"/>)");
  auto* icons = Find<TImageList>("Icons");
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(icons->DrawingStyle, TDrawingStyle::dsTransparent);
  // Three whole cells; the two columns left over make none.
  ASSERT_EQ(icons->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    Bitmap cell;
    ASSERT_TRUE(icons->GetBitmap(i, cell));
    EXPECT_EQ(cell.Image().pixel(2, 1), Strip(i * 4 + 2, 1)) << i;
    // The key colour is masked: the background (black without one) shows.
    EXPECT_EQ(cell.Image().pixel(0, 3), qRgb(0, 0, 0)) << i;
  }
  // A cell wider than the strip holds no image; no strip, no images.
  EXPECT_EQ(Find<TImageList>("Wide")->Count(), 0);
  EXPECT_EQ(Find<TImageList>("NoStrip")->Count(), 0);
  EXPECT_EQ(Find<TImageList>("NoStrip")->Width(), 8);
}

TEST_F(SkinPicturesTest, ScrollBarButtonsAreStyledByTheirSubElements) {
  Apply(R"(
    <ScrollBar name="Bar" kind="1" min="0" max="10">
      <Button name="position" caption="P" command="drag"><Bitmap name="normal" src="Pictures/logo.bmp"/></Button>
      <Button name="decrease" tag="5"><style solid="1"/></Button>
      <Label name="NotBuilt" caption="x"/>
    </ScrollBar>)");
  auto* bar = Find<TQelFancyScrollBar>("Bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->PosButton()->Name(), "position");
  EXPECT_EQ(bar->PosButton()->Caption(), "P");
  EXPECT_EQ(bar->PosButton()->BmpNormal().Width(), 3);
  // The fancy button's rules clear the style the bar gave its buttons before reading the element's.
  EXPECT_EQ(bar->PosButton()->Style(), 0);
  EXPECT_EQ(bar->DecButton()->Style(), fbsSolid);
  EXPECT_EQ(bar->DecButton()->Tag(), 5);
  // Without an element a button keeps what the bar gave it.
  EXPECT_EQ(bar->IncButton()->Style(), fbsSolid | fbsRaised);
  EXPECT_EQ(Find<Component>("NotBuilt"), nullptr);
  // The bar's buttons are not the form's components.
  EXPECT_EQ(form->FindComponent("position"), nullptr);
}

TEST_F(SkinPicturesTest, DamagedPicturesAndRectanglesRaiseAClearError) {
  const std::string sheet = R"(<Image name="Sheet"><Bitmap src="sheet.bmp"/></Image>)";
  const struct {
    const char* what;
    std::string body;
    bool withPackage;
    const char* message;  // part of the error text
  } cases[] = {
      {"missing entry", R"(<Image name="A"><Bitmap src="nothing.bmp"/></Image>)", true, "nothing.bmp"},
      {"no package", R"(<Image name="A"><Bitmap src="sheet.bmp"/></Image>)", false, "no skin package"},
      {"strip missing", R"(<ImageList name="L" src="gone.bmp"/>)", true, "gone.bmp"},
      {"rectangle past the right", sheet + R"(<Button name="B"><Bitmap name="normal" srcObjName="Sheet"
          srcX="6" srcW="4" srcH="1"/></Button>)", true, "outside"},
      {"negative corner", sheet + R"(<Button name="B"><Bitmap name="normal" srcObjName="Sheet"
          srcX="-1" srcY="-1" srcW="2" srcH="2"/></Button>)", true, "outside"},
      {"absurd size", sheet + R"(<Button name="B"><Bitmap name="normal" srcObjName="Sheet"
          srcW="0x7FFFFFFF" srcH="0x7FFFFFFF"/></Button>)", true, "outside"},
      {"rectangle overflows", sheet + R"(<Button name="B"><Bitmap name="normal" srcObjName="Sheet"
          srcX="10" srcW="2147483647" srcH="1"/></Button>)", true, "out of range"},
      {"strip lower than its cells", R"(<ImageList name="L" width="4" height="400" src="strip.bmp"/>)", true,
       "lower than"},
  };
  for (const auto& c : cases) {
    form = std::make_unique<Form>(nullptr);
    try {
      Apply(c.body, c.withPackage ? package.get() : nullptr);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EQelSkinException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  form = std::make_unique<Form>(nullptr);
  EXPECT_THROW(Apply(R"(<Image name="A"><Bitmap src="broken.bmp"/></Image>)"), EInvalidGraphic);
}

// Hostile packages: a picture named many times is decoded once; pictures past the package's budget and windows
// larger than any screen are refused by name before anything is drawn; many controls build in linear time.
TEST_F(SkinPicturesTest, HostileSkinsAreRefusedWithTheirReasonAndRepeatedPicturesDecodedOnce) {
  const std::string path = testsupport::TestTempPath("hostile.zip");
  {
    SkinPackageWriter writer(path);
    writer.AddEntry("big.bmp", Picture(512, 512, Coded).SaveToBmp());
    writer.AddEntry("big2.bmp", Picture(512, 512, [](int x, int y) { return qRgb(x % 256, y % 256, 1); }).SaveToBmp());
    writer.Finish();
  }
  const SkinPackage hostile(path);
  const uint64_t onePicture = 512 * 512 * 4;
  struct Budget {
    uint64_t old = SkinPackage::SetPictureBudget(512 * 512 * 6);
    ~Budget() { SkinPackage::SetPictureBudget(old); }
  } budget;

  std::string twelve;
  for (int i = 0; i < 12; ++i)
    twelve += "<Image name=\"P" + std::to_string(i) + "\"><Bitmap src=\"" + (i % 2 ? "BIG.bmp" : "big.bmp") +
              "\"/></Image>";
  Apply(twelve, &hostile);
  EXPECT_EQ(hostile.DecodedPictureBytes(), onePicture);
  const qint64 key = Find<TImage>("P0")->Picture().Image().cacheKey();
  for (int i = 1; i < 12; ++i)
    EXPECT_EQ(Find<TImage>(("P" + std::to_string(i)).c_str())->Picture().Image().cacheKey(), key) << i;

  const struct {
    const char* what;
    std::string body;
    std::string skinAttributes;
    const char* message;  // part of the error text
  } cases[] = {
      {"pictures past the budget", R"(<Image name="A"><Bitmap src="big.bmp"/></Image>)"
                                   R"(<Image name="B"><Bitmap src="big2.bmp"/></Image>)", "", "big2.bmp"},
      {"a huge form", "", R"( width="30000" height="30000")", "\"Normal_View\" (Skin) is 30000x30000"},
      {"a wide label", R"(<Label name="Wide" width="9000" height="10"/>)", "", "\"Wide\" (Label) is 9000x10"},
      {"a tall panel inside", R"(<Panel name="Outer"><Panel name="Inner" height="0x7FFFFFFF"/></Panel>)", "",
       "\"Inner\" (Panel)"},
  };
  for (const auto& c : cases) {
    const SkinPackage fresh(path);
    form = std::make_unique<Form>(nullptr);
    ASSERT_TRUE(doc.load_string((R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View")" + c.skinAttributes +
                                 ">" + c.body + "</Skin></Form></Brisko_Skin>")
                                    .c_str()));
    try {
      ApplySkinToForm(*form, FindFormSkin(doc, "MainForm"), &fresh);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EQelSkinException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_LE(fresh.DecodedPictureBytes(), SkinPackage::PictureBudget()) << c.what;
    // Refused before it was sized: a form or control that took such a size has already paid for it.
    std::vector<const Control*> controls{form.get()};
    for (size_t i = 0; i < controls.size(); ++i)
      for (const QObject* child : controls[i]->children())
        if (const auto* control = dynamic_cast<const Control*>(child)) controls.push_back(control);
    for (const Control* control : controls) {
      EXPECT_LE(control->Width(), kMaxSkinWindowSide) << c.what << ": " << control->Name();
      EXPECT_LE(control->Height(), kMaxSkinWindowSide) << c.what << ": " << control->Name();
    }
  }
}

TEST_F(SkinPicturesTest, AFormOfFiveThousandLabelsBuildsWithItsControlsInOrder) {
  std::string labels;
  for (int i = 0; i < 5000; ++i) labels += "<Label name=\"L" + std::to_string(i) + "\" x=\"" + std::to_string(i % 300) + "\"/>";
  // Built as a skin engine builds its form: names are looked up among the owner's own components.
  ASSERT_TRUE(doc.load_string((R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View">)"
                               R"(<Panel name="Windowed"/>)" + labels + "</Skin></Form></Brisko_Skin>").c_str()));
  ApplySkinToForm(*form, FindFormSkin(doc, "MainForm"), package.get(),
                  SkinBuildRules{.strictReferences = true, .tabSheetOwners = true});
  ASSERT_NE(Find<Control>("L4999"), nullptr);
  // Windowless labels below the windowed panel, in the document's order.
  std::vector<std::string> order;
  for (QObject* o : form->children())
    if (auto* c = dynamic_cast<Control*>(o)) order.push_back(c->Name());
  ASSERT_EQ(order.size(), 5001u);
  EXPECT_EQ(order.front(), "L0");
  EXPECT_EQ(order[4999], "L4999");
  EXPECT_EQ(order.back(), "Windowed");
}

TEST(CutPicture, EmptyRectangleOrSourceGivesAnEmptyPicture) {
  const Bitmap source = Picture(8, 4, Coded);
  const Bitmap empty;
  EXPECT_TRUE(CutPicture(&source, TRect{0, 0, 0, 0}).Empty());
  EXPECT_TRUE(CutPicture(&source, TRect{5, 2, 3, 3}).Empty());  // right of left: no width
  EXPECT_TRUE(CutPicture(nullptr, TRect{0, 0, 2, 2}).Empty());
  EXPECT_TRUE(CutPicture(&empty, TRect{0, 0, 2, 2}).Empty());
  const Bitmap whole = CutPicture(&source, TRect{0, 0, 8, 4});
  EXPECT_EQ(whole.Image(), source.Image());
}

}  // namespace
