// Line slots on a test skin over two forms (besides the program's own forms): which contact a slot shows,
// duplicates, slots without controls or without a contact, and the lamp picture taken from the image list.
#include <gtest/gtest.h>

#include <QImage>

#include "DesktopFormFixture.h"
#include "base/CodePage.h"
#include "testsupport/TempFolder.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/Image.h"

namespace {

// Has no controls of its own; they come from the skin and the tests find them by name.
class TSlotForm : public ui::Form {
 public:
  using ui::Form::Form;
  std::string ClassName() const override { return "TSlotForm"; }
};

// The commands differ on purpose in case and in a third part: "LINE:Three" and "LINE:three:x" mean
// the same slot. The "stale" captions let a test tell a label that was written empty from one that
// was never touched.
const char* kSlotSkin = R"(<Brisko_Skin>
  <Form name="SlotsA"><Skin name="Normal_View" width="300" height="200">
    <ImageList name="IL_Three" width="4" height="4" src="three.bmp"/>
    <ImageList name="IL_Two" width="4" height="4" src="two.bmp"/>
    <Label name="A_Name1" x="0" y="0" width="80" height="15" caption="stale" command="LINE:1"/>
    <Image name="A_Lamp1" x="90" y="0" width="4" height="4" imgList="IL_Three" command="LINE:1"/>
    <Button name="A_Key1" x="100" y="0" width="40" height="15" caption="Call" command="line:1:dial"/>
    <Label name="A_Name2" x="0" y="20" width="80" height="15" caption="stale" command="LINE:2"/>
    <Image name="A_Lamp2" x="90" y="20" width="4" height="4" imgList="IL_Two" command="LINE:2"/>
    <Label name="A_NameThree" x="0" y="40" width="80" height="15" caption="stale" command="LINE:Three"/>
  </Skin></Form>
  <Form name="SlotsB"><Skin name="Normal_View" width="300" height="200">
    <Label name="B_Name1" x="0" y="0" width="80" height="15" caption="stale" command="Line:1"/>
    <Label name="B_NameThree" x="0" y="20" width="80" height="15" caption="stale" command="LINE:three:x"/>
  </Skin></Form>
</Brisko_Skin>)";

// A strip of `cells` 4x4 pictures, each of its own colour but for the bottom-left pixel, the cells' transparent key.
std::string Strip(int cells) {
  // There are three colours, so `cells` may be at most 3. Each cell needs its own colour because
  // Lamp() recognises a picture by its pixels. For example, x = 5 lies in cell 1 and is green.
  QImage image(4 * cells, 4, QImage::Format_RGB32);
  const QRgb colours[] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200)};
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < 4; ++y) image.setPixel(x, y, x % 4 == 0 && y == 3 ? qRgb(255, 0, 255) : colours[x / 4]);
  return ui::Bitmap(image, ui::TPixelFormat::pf24bit).SaveToBmp();
}

class LineSlotsTest : public desktoptest::DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    const std::string path = testsupport::TestTempPath("slots.skn");
    // The package has to be finished and set as the engine's path before the loop below loads the
    // forms' skins from it.
    ui::SkinPackageWriter writer(path);
    writer.AddEntry(ui::SkinPackage::kDocumentEntry, kSlotSkin);
    writer.AddEntry("three.bmp", Strip(3));
    writer.AddEntry("two.bmp", Strip(2));
    writer.Finish();
    ui::SetSkinEnginePackagePath(path);
    for (auto [form, name] : {std::pair{&formA, "SlotsA"}, std::pair{&formB, "SlotsB"}}) {
      *form = std::make_unique<TSlotForm>(nullptr);
      (*form)->SetName(name);
      (new ui::TQelSkinEngine(form->get()))->LoadSkinFromFile("");
    }
  }
  void TearDown() override {
    // The two forms go first, while what the base fixture set up is still there.
    formA.reset();
    formB.reset();
    DesktopFormTest::TearDown();
  }

  // Contacts are appended, so the order of the calls is the order in the list, which decides who
  // gets a shared slot. The controls change only with the next RefreshLineSlots(). The reference
  // stays good while more contacts are added, because the list holds pointers.
  app::TQVO_Contact& AddContact(const std::string& name, const std::string& number, const std::string& slot) {
    auto contact = std::make_unique<app::TQVO_Contact>();
    contact->SetDisplayName(name);
    contact->Properties.SetValue("VoipPhone", number);
    contact->Properties.SetValue("LinesSlot", slot);
    platform::Lock guard(form->Contacts().List.Lock);
    form->Contacts().List.Items.push_back(std::move(contact));
    return *form->Contacts().List.Items.back();
  }
  template <class T>
  T* On(ui::Form& f, const char* name) {
    // Gives null when the name is missing or the control has another type. The callers use the
    // result directly, so name and type must fit the skin.
    return dynamic_cast<T*>(f.FindComponentDeep(name));
  }
  std::string Caption(ui::Form& f, const char* name) { return On<ui::TLabel>(f, name)->Caption(); }
  // The index of the list picture the lamp shows; -1 for none of them.
  int Lamp(const char* image, const char* list) {
    // Compares the pixels with each cell in turn and returns the first match. The lamp is looked
    // up on formA, the only form with lamps.
    const QImage shown = On<ui::TImage>(*formA, image)->Picture().Image();
    auto* images = On<ui::TImageList>(*formA, list);
    for (int i = 0; i < images->Count(); ++i) {
      ui::Bitmap cell;
      images->GetBitmap(i, cell);
      if (cell.Image() == shown) return i;
    }
    return -1;
  }

  std::unique_ptr<TSlotForm> formA, formB;
};

TEST_F(LineSlotsTest, TheFirstContactOfASlotShowsOnEveryFormAndUnservedSlotsEmpty) {
  base::TStringList names;
  // The program's own forms may add slots of their own, so the test counts matches instead of
  // comparing the whole list. Four controls name slot 1, yet it must be listed once, and "Three"
  // and "three" must count as one slot.
  app::TQVO_MainDesktopForm::CollectLineSlots(names);
  for (const char* slot : {"1", "2", "three"}) {
    int found = 0;
    for (int i = 0; i < names.Count(); ++i) found += base::AnsiSameText(names.Strings(i), slot);
    EXPECT_EQ(found, 1) << slot;
  }

  AddContact("Ann", "100", "1");
  AddContact("Bob", "200", "1");  // the slot is Ann's: Bob comes later in the list
  // The blank number leaves nothing for the hint's second line, and the slot's case differs from
  // both forms' commands.
  app::TQVO_Contact& cid = AddContact("Cid", " ", "THREE");
  AddContact("Dan", "400", "nowhere");  // no control has this slot
  form->RefreshLineSlots();

  EXPECT_EQ(Caption(*formA, "A_Name1"), "Ann");
  EXPECT_EQ(Caption(*formB, "B_Name1"), "Ann");
  EXPECT_EQ(On<ui::TLabel>(*formA, "A_Name1")->Hint(), "Ann\r\n100");
  EXPECT_TRUE(On<ui::TLabel>(*formA, "A_Name1")->ShowHint());
  EXPECT_EQ(On<ui::TQelFancyButton>(*formA, "A_Key1")->Hint(), "Ann\r\n100");
  EXPECT_EQ(Caption(*formA, "A_NameThree"), "Cid");
  EXPECT_EQ(Caption(*formB, "B_NameThree"), "Cid");
  EXPECT_EQ(On<ui::TLabel>(*formB, "B_NameThree")->Hint(), "Cid");  // trimmed
  EXPECT_EQ(Caption(*formA, "A_Name2"), "");                         // no contact: written empty
  EXPECT_FALSE(On<ui::TLabel>(*formA, "A_Name2")->ShowHint());

  // Cid leaves its slot, which empties; Ann leaves hers, and Bob shows there.
  cid.Properties.SetValue("LinesSlot", "");
  {
    // The lock covers just the access to the list and is released before the refresh. The front
    // contact is Ann, who was added first.
    platform::Lock guard(form->Contacts().List.Lock);
    form->Contacts().List.Items.front()->Properties.SetValue("LinesSlot", "");
  }
  form->RefreshLineSlots();
  EXPECT_EQ(Caption(*formA, "A_NameThree"), "");
  EXPECT_EQ(Caption(*formB, "B_NameThree"), "");
  EXPECT_EQ(Caption(*formB, "B_Name1"), "Bob");
}

TEST_F(LineSlotsTest, TheLampShowsThePictureOfTheLineStateWhenTheListHasIt) {
  // The state is the index of the picture, and picture 0 stands in when the list is too short:
  // state 2 gives 2 of three pictures but 0 of two. State 3 comes right after state 2, so a lamp
  // left unchanged would still show 2 and fail.
  struct Case {
    const char* slot;
    int state;
    const char* image;
    const char* list;
    int picture;
  } cases[] = {
      {"1", 0, "A_Lamp1", "IL_Three", 0}, {"1", 1, "A_Lamp1", "IL_Three", 1}, {"1", 2, "A_Lamp1", "IL_Three", 2},
      {"1", 3, "A_Lamp1", "IL_Three", 0}, {"2", 2, "A_Lamp2", "IL_Two", 0},   {"2", 1, "A_Lamp2", "IL_Two", 1},
  };
  for (const auto& c : cases) {
    // Writes to the controls directly, without any contact in the list.
    app::TQVO_MainDesktopForm::ShowLineSlot(c.slot, c.state, "state", "Name", "Hint");
    EXPECT_EQ(Lamp(c.image, c.list), c.picture) << c.image << " state " << c.state;
  }

  // Through the contacts: the first call status gives the hint and the state (early: ringing); none gives
  // picture 0 and no hint.
  app::TQVO_Contact& ann = AddContact("Ann", "100", "1");
  ann.SetCallStatus("dialog-1", 5, "early");
  // The second status must not win: the hint below would then read "confirmed".
  ann.SetCallStatus("dialog-2", 6, "confirmed");
  form->RefreshLineSlots();
  EXPECT_EQ(Lamp("A_Lamp1", "IL_Three"), 1);
  EXPECT_EQ(On<ui::TImage>(*formA, "A_Lamp1")->Hint(), "early");
  AddContact("Bea", "200", "2");
  form->RefreshLineSlots();
  // The last row above left this lamp on picture 1, so 0 shows that the refresh reset it for a
  // contact without a call.
  EXPECT_EQ(Lamp("A_Lamp2", "IL_Two"), 0);
  EXPECT_EQ(On<ui::TImage>(*formA, "A_Lamp2")->Hint(), "");
  EXPECT_FALSE(On<ui::TImage>(*formA, "A_Lamp2")->ShowHint());
}

}  // namespace
