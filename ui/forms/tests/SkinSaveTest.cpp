// Saving a form into the skin package: a fixture form loaded, saved and loaded again into a fresh form gives the
// same components (names the reader knows, pictures that do not overwrite each other, text outside the code page);
// a second save rewrites the form's own element and leaves other forms' pictures alone; a form built in code saved
// without any package; and saves that fail (a read-only folder, a document that is no skin) leave the package as
// it was.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/LogHook.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/forms/SkinEngine.h"
#include "ui/forms/SkinWriter.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

namespace {

using namespace ui;
namespace fs = std::filesystem;

// The name matters when the form has no name of its own: the save then files it under
// QVO_Form_Main, the class name without its T.
class TQVO_Form_Main : public Form {
 public:
  using Form::Form;
  std::string ClassName() const override { return "TQVO_Form_Main"; }
};

// A bottomLeft of 0 means no odd pixel. It cannot clash with a real colour made by qRgb, since
// qRgb sets the alpha byte and even black is therefore not 0.
Bitmap SolidBitmap(int w, int h, QRgb color, QRgb bottomLeft = 0) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  if (bottomLeft) image.setPixel(0, h - 1, bottomLeft);
  return Bitmap(image, TPixelFormat::pf24bit);
}

// A sprite of four 10 x 10 cells: red, green, blue, yellow.
Bitmap Sprite() {
  QImage image(40, 10, QImage::Format_RGB32);
  const QRgb cells[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  // Cell i covers x from i * 10 to i * 10 + 9, so the fixture's srcX values 0, 10 and 20 with a
  // width of 10 cut out pure red, green and blue.
  for (int i = 0; i < 4; ++i)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) image.setPixel(i * 10 + x, y, cells[i]);
  return Bitmap(image, TPixelFormat::pf24bit);
}

// Reads in binary so that packages compare byte for byte. A file that cannot be opened gives an
// empty string and no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line per component of the form's owned tree (depth first, creation order), holding everything the skin
// carries for its class; two forms built from equivalent skins describe alike.
std::string Pic(const Bitmap& b) {
  // Reduces a picture to its size, a t when transparent, and a hash of its pixels, so that two
  // pictures compare as short text. An empty bitmap must leave here, before its image is used.
  if (b.Empty()) return "none";
  const QImage image = b.Image().convertToFormat(QImage::Format_RGB32);
  size_t hash = 0;
  // The mask drops the alpha byte, which carries no colour in this format, and the hash wraps
  // around harmlessly because size_t is unsigned. Multiplying at each step makes the order of the
  // pixels count, not just their colours.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) hash = hash * 31 + (image.pixel(x, y) & 0xFFFFFF);
  return std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + (b.Transparent ? "t" : "") + "#" +
         std::to_string(hash);
}

std::string Font(const FontSpec& f) {
  return f.Name + "/" + std::to_string(f.Size) + "/" + std::to_string(f.Style) + "/" + std::to_string(f.Color);
}

// Writes related components by name and not by address, since the two forms being compared hold
// different objects. The casts are not exclusive: a component collects the text of each class it
// derives from, in this fixed order. A property that is to be covered by the round-trip test has
// to be added here.
std::string Describe(const Component& c) {
  std::ostringstream s;
  // A control's own parts (no owner: a scroll bar's buttons) take the name their element gives.
  s << SkinClassNameOf(c) << " '" << (c.Owner() ? c.Name() : "") << "' owner=" << (c.Owner() ? c.Owner()->Name() : "-")
    << " tag=" << c.Tag();
  if (auto* k = dynamic_cast<const Control*>(&c)) {
    // Counts the controls that come before this one among the parent's children, which in Qt is
    // the stacking order. Parts without an owner are left out, as a skin has no element of their
    // own for them. With Number, Auto and Dot added to a panel in that order, Dot gets z=2.
    int z = 0;
    if (const QWidget* parent = k->parentWidget()) {
      for (const QObject* sibling : parent->children()) {
        auto* other = dynamic_cast<const Control*>(sibling);
        if (other == k) break;
        if (other != nullptr && other->Owner() != nullptr) ++z;
      }
    }
    s << " z=" << z << " parent=" << (k->Parent() ? k->Parent()->Name() : "-") << " at=" << k->Left() << ","
      << k->Top() << ","
      << k->Width() << "," << k->Height() << " vis=" << k->Visible() << " en=" << k->Enabled()
      << " hint=" << k->Hint() << "/" << k->ShowHint() << " cmd=" << k->Command() << " color=" << k->Color() << "/"
      << k->ParentColor() << " font=" << Font(k->Font()) << "/" << k->ParentFont()
      << " align=" << static_cast<int>(k->Align()) << " anchors=" << int{k->Anchors()} << " cursor=" << k->Cursor()
      << " popup=" << (k->PopupMenu() ? k->PopupMenu()->Name() : "-");
  }
  if (auto* f = dynamic_cast<const Form*>(&c))
    s << " caption=" << f->Caption() << " border=" << static_cast<int>(f->BorderStyle())
      << " icons=" << int{f->BorderIcons()};
  if (auto* i = dynamic_cast<const TImage*>(&c))
    s << " pic=" << Pic(i->Picture()) << " flags=" << i->AutoSize() << i->Center() << i->Stretch()
      << i->Proportional();
  if (auto* l = dynamic_cast<const TLabel*>(&c))
    s << " caption=" << l->Caption() << " wrap=" << l->WordWrap() << " align=" << static_cast<int>(l->Alignment())
      << " transparent=" << l->Transparent() << " accel=" << l->ShowAccelChar();
  if (auto* p = dynamic_cast<const TPanel*>(&c))
    s << " caption=" << p->Caption() << " bevels=" << static_cast<int>(p->BevelInner())
      << static_cast<int>(p->BevelOuter()) << p->BevelWidth();
  if (auto* e = dynamic_cast<const TEdit*>(&c))
    s << " text=" << e->Text() << " border=" << static_cast<int>(e->BorderStyle()) << " sel=" << e->AutoSelect();
  if (auto* sh = dynamic_cast<const TShape*>(&c))
    s << " shape=" << static_cast<int>(sh->Shape()) << " brush=" << static_cast<int>(sh->Brush().Style) << "/"
      << sh->Brush().Color << " pen=" << static_cast<int>(sh->Pen().Style) << "/" << sh->Pen().Width << "/"
      << sh->Pen().Color;
  if (auto* b = dynamic_cast<const TBevel*>(&c))
    s << " bevel=" << static_cast<int>(b->Shape()) << "/" << static_cast<int>(b->Style());
  if (auto* m = dynamic_cast<const TPopupMenu*>(&c)) {
    // Items is reached through a non-const menu; the cast serves only to read the count and
    // changes nothing.
    auto& menu = const_cast<TPopupMenu&>(*m);
    s << " items=" << menu.Items().Count() << " draw=" << m->OwnerDraw
      << " hotkeys=" << static_cast<int>(m->AutoHotKeys) << " images=" << (m->Images() ? m->Images()->Name() : "-");
  }
  if (auto* m = dynamic_cast<const TMenuItem*>(&c))
    s << " caption=" << m->Caption << " hint=" << m->Hint << " in=" << (m->Parent() ? m->Parent()->Caption : "-")
      << " menu=" << (m->GetParentMenu() ? m->GetParentMenu()->Name() : "-") << " subs=" << m->Count()
      << " flags=" << m->Checked << m->Default << m->Enabled << m->Visible << " image=" << m->ImageIndex;
  if (auto* l = dynamic_cast<const TImageList*>(&c)) {
    s << " cells=" << l->Width() << "x" << l->Height() << " count=" << l->Count();
    // Compares the pictures cell by cell, so a list that came back with the right count but with
    // cells swapped or recoloured is noticed.
    for (int i = 0; i < l->Count(); ++i) {
      Bitmap b;
      l->GetBitmap(i, b);
      s << " [" << Pic(b) << "]";
    }
  }
  if (auto* b = dynamic_cast<const TQelFancyButton*>(&c))
    s << " caption=" << b->Caption() << " rect=" << b->TextRect().Left << "," << b->TextRect().Top << ","
      << b->TextRect().Width() << "," << b->TextRect().Height() << " style=" << int{b->Style()}
      << " pics=" << Pic(b->BmpNormal()) << "|" << Pic(b->BmpFocused()) << "|" << Pic(b->BmpPressed()) << "|"
      << Pic(b->BmpDisabled());
  if (auto* bar = dynamic_cast<const TQelFancyScrollBar*>(&c)) {
    s << " kind=" << static_cast<int>(bar->Kind()) << " range=" << bar->Min() << ".." << bar->Max() << "@"
      << bar->Position() << "/" << bar->PageSize() << " style=" << int{bar->Style()};
    // These buttons have no owner, so DescribeTree does not reach them and the bar has to describe
    // them inside its own line. The recursion stops there, because a button takes no branch that
    // calls Describe again.
    for (const TQelFancyButton* b : {bar->PosButton(), bar->DecButton(), bar->IncButton()})
      s << " {" << Describe(*b) << "}";
  }
  if (auto* l = dynamic_cast<const TQelFancyListBox*>(&c))
    s << " sel=" << l->SelColorFrom() << "/" << l->SelColorTo()
      << " templates=" << (l->TemplatePanel() ? l->TemplatePanel()->Name() : "-") << "/"
      << (l->SelectedTemplatePanel() ? l->SelectedTemplatePanel()->Name() : "-");
  if (auto* p = dynamic_cast<const TQelFancyPageControl*>(&c))
    s << " tabs=" << p->TabWidth() << "," << p->TabHeight() << "," << p->TabOffset() << " style=" << int{p->Style()}
      << " fonts=" << Font(p->TabFontNormal()) << "|" << Font(p->TabFontSelected())
      << " pics=" << Pic(p->PictureNormal()) << "|" << Pic(p->PictureSelected()) << " pages=" << p->GetPageCount();
  if (auto* t = dynamic_cast<const TQelFancyTabSheet*>(&c))
    s << " caption=" << t->Caption() << " of=" << (t->PageControl() ? t->PageControl()->Name() : "-")
      << " own=" << t->UseControlPictures() << " pics=" << Pic(t->TabPictureNormal()) << "|"
      << Pic(t->TabPictureSelected());
  if (auto* r = dynamic_cast<const TQelWindowRegion*>(&c)) s << " region=" << r->Region();
  return s.str();
}

// Follows ownership and not parentage, so a button on a tab sheet is found under the sheet
// although its parent widget is the form. The order is depth first.
void DescribeTree(const Component& c, std::vector<std::string>& out) {
  for (int i = 0; i < c.ComponentCount(); ++i) {
    const Component* owned = c.Components(i);
    // The engine is the tool that loads and saves, not part of what a skin describes, so it and
    // anything it owned stay out of the comparison.
    if (dynamic_cast<const TQelSkinEngine*>(owned)) continue;
    out.push_back(Describe(*owned));
    DescribeTree(*owned, out);
  }
}

// Sorted: the save writes non-visual components first, so the order of creation may differ; the order that
// shows (the z-order among siblings) is part of each line.
std::vector<std::string> DescribeForm(const Form& form) {
  // The form's own line is part of the list, so its caption, border, icons and font are compared
  // along with the components.
  std::vector<std::string> out{Describe(form)};
  DescribeTree(form, out);
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture: every kind of element the reader builds, buttons whose pictures are cut from a hidden sprite and
// two buttons with uncut pictures of the same sub-name, a page with a panel holding a label, and text outside
// windows-1250.
const char* kFixtureForm = R"(
<Form name="MainWindow"><Skin name="Normal_View" caption="Quillet" width="300" height="220" borderStyle="3"
    color="0x00E0E0E0" helpUri="http://example.invalid/help" author="kept">
  <borderIcons systemMenu="1" minimize="0" maximize="1"/>
  <font face="Verdana" size="9" color="0x00102030"/>
  <ImageList name="Icons" width="8" height="8" src="icons.bmp"/>
  <Image name="Sprite" x="0" y="0" width="40" height="10" visible="0"><Bitmap src="sprite.bmp"/></Image>
  <Image name="Logo" x="250" y="5" width="10" height="10" command="LOGO" stretch="1"><Bitmap src="red.bmp" transparent="1"/></Image>
  <Label name="Status" x="5" y="5" width="90" height="15" caption="Łódź € 日本" popupMenu="LineMenu" parentColor="0" color="0x000000FF" hint="state" tag="7"/>
  <Label name="Hidden" x="5" y="25" width="40" height="15" caption="h" visible="0" alignment="2" parentFont="1"/>
  <Button name="Call" x="100" y="5" width="10" height="10" command="CALL" caption="Call" captionX="1" captionY="2" captionW="8" captionH="6">
    <style solid="1" pressed="1"/>
    <Bitmap name="normal" srcObjName="Sprite" srcX="0" srcY="0" srcW="10" srcH="10"/>
    <Bitmap name="focused" srcObjName="Sprite" srcX="10" srcY="0" srcW="10" srcH="10"/>
    <Bitmap name="pressed" srcName="sprite.bmp" srcObjName="Sprite" srcX="20" srcY="0" srcW="10" srcH="10"/>
  </Button>
  <Button name="Hang" x="115" y="5" width="10" height="10" command="HANG" enabled="0"><Bitmap name="normal" src="red.bmp"/></Button>
  <Button name="Mute" x="130" y="5" width="10" height="10" command="MUTE" cursor="-21"><Bitmap name="normal" src="blue.bmp"/></Button>
  <Panel name="Side" x="200" y="30" width="90" height="60" bevelOuter="0" bevelWidth="2" caption="side">
    <Edit name="Number" x="2" y="3" width="80" height="20" text="12345" borderStyle="0" autoSelect="0"/>
    <CheckBox name="Auto" x="2" y="30" width="80" height="20"/>
    <Shape name="Dot" x="60" y="40" width="10" height="10" type="4"><brush color="0x0000FF00" style="2"/><pen color="0x000000FF" width="2"/></Shape>
  </Panel>
  <PageControl name="Pages" x="10" y="50" width="180" height="100" tabWidth="50" tabHeight="16" tabOffset="2">
    <Font name="tabFontSelected" face="Arial" size="10" bold="1"/>
    <Bitmap name="normal" src="blue.bmp"/>
    <TabSheet name="First" caption="One">
      <Button name="Dial" x="10" y="6" width="30" height="12" caption="Dial" command="dial"/>
    </TabSheet>
    <TabSheet name="Second" caption="Two" parentPictures="0">
      <Bitmap name="normal" src="red.bmp"/>
      <Panel name="Box" x="5" y="5" width="60" height="40" parentColor="0" color="0x00336699">
        <Label name="Inner" x="3" y="4" width="30" height="12" caption="in box"/>
      </Panel>
    </TabSheet>
  </PageControl>
  <ScrollBar name="Volume" x="10" y="160" width="180" height="12" kind="0" min="0" max="50" position="20" pageSize="5">
    <style noMiddleLine="1"/>
    <Button name="position" caption="thumb"><Bitmap name="normal" src="red.bmp"/></Button>
  </ScrollBar>
  <Panel name="Tpl" x="0" y="180" width="100" height="20" visible="0"><Label name="TplName" x="1" y="1" width="50" height="12" tag="1"/></Panel>
  <ListBox name="Contacts" x="200" y="100" width="90" height="60" templatePanel="Tpl" selColorFrom="0x00112233" selColorTo="0x00445566"/>
  <Bevel name="Line" x="0" y="175" width="300" height="2" Shape="3" Style="1"/>
  <WindowRegion name="Region" x="0" y="0" width="300" height="220" region="0,0;300,0;300,220;0,220"/>
  <DragWindowArea name="Drag" x="150" y="0" width="50" height="10" align="1"/>
  <Label name="Anchored" x="150" y="200" width="40" height="12" caption="a"><anchors left="0" right="1" bottom="1"/></Label>
  <PopupMenu name="LineMenu" drawStyle="1" autoHotKeys="1" imageListName="Icons">
    <MenuItem name="Hold" caption="Hold" command="hold" imageIndex="1" checked="1"/>
    <MenuSeparator/>
    <MenuItem name="More" caption="More">
      <MenuItem name="Transfer" caption="Transfer" command="transfer" enabled="0"/>
    </MenuItem>
  </PopupMenu>
</Skin></Form>)";

// Another form's skin, whose picture has the name this form's "Call" button picture would get.
const char* kOtherForm = R"(<Form name="Other"><Skin name="Normal_View" caption="o">
  <Button name="Close" x="1" y="1" width="10" height="10"><Bitmap name="normal" src="Call_normal.bmp"/></Button>
</Skin></Form>)";

// Where CaptureLog puts its lines; null means they are dropped. It points at a test's local
// vector, so the test has to clear it before that vector goes out of scope.
std::vector<std::string>* gLog = nullptr;
// Held for each access to gLog, because a hook may be called from a thread other than the test's.
std::mutex gLogLock;
// Joins level, module and text with tabs into one string, the form in which the failed-save test
// checks the start of the line. The last argument is ignored.
int32_t CaptureLog(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gLogLock);
  if (gLog) gLog->push_back(std::to_string(level) + "\t" + module + "\t" + text);
  return 0;
}

// Keeps every form made by LoadForm alive until the end of the test, so a saved form and its
// reloaded twin can be compared. The forms own the engines, and the second vector merely points at
// them in the same order.
class SkinSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateSkinFileManager(); }
  // Destroying the forms frees their engines as well and has to happen before the manager goes.
  // The pointers in engines are stale from then on, which does no harm because gtest makes a new
  // fixture object for each test.
  void TearDown() override {
    forms.clear();
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
  }

  std::string Path(const std::string& name) { return testsupport::TestTempPath(name); }

  // The program's package: the document, the fixture's pictures and an entry that no document names.
  std::string WriteProgramPackage(const std::string& document) {
    // A folder of its own, so that a test can make it read-only without touching the rest of the
    // temporary files. Calling this again in one test writes to the same path and replaces the
    // package.
    const std::string path = Path("program/default.skn");
    fs::create_directories(fs::path(path).parent_path());
    SkinPackageWriter writer(path);
    writer.AddEntry(SkinPackage::kDocumentEntry, document);
    writer.AddEntry("sprite.bmp", Sprite().SaveToBmp());
    writer.AddEntry("red.bmp", SolidBitmap(10, 10, qRgb(255, 0, 0)).SaveToBmp());
    writer.AddEntry("blue.bmp", SolidBitmap(10, 10, qRgb(0, 0, 255)).SaveToBmp());
    // Two 8 x 8 cells side by side. The white pixel at the bottom left falls into the first, so
    // the cells differ and a swap would show; imageIndex 1 in the fixture's menu means the second.
    writer.AddEntry("icons.bmp", SolidBitmap(16, 8, qRgb(200, 100, 0), qRgb(255, 255, 255)).SaveToBmp());
    // A colour that no other entry uses, so it shows at once if a save of the main form overwrites
    // the other form's picture.
    writer.AddEntry("Call_normal.bmp", SolidBitmap(10, 10, qRgb(1, 2, 3)).SaveToBmp());
    // Named by no document, so it tells whether a save carries over entries it knows nothing
    // about.
    writer.AddEntry("readme.txt", "kept");
    writer.Finish();
    SetSkinEnginePackagePath(path);
    return path;
  }

  // A new form named "MainWindow" with its engine, built from the package the engines read now.
  Form& LoadForm() {
    // Holding the forms by pointer keeps the returned reference valid when a later LoadForm makes
    // the vector grow.
    auto& form = *forms.emplace_back(std::make_unique<TQVO_Form_Main>(nullptr));
    form.SetName("MainWindow");
    engines.push_back(new TQelSkinEngine(&form));
    engines.back()->LoadSkinFromFile("");
    return form;
  }
  // The engine of the form loaded last, so after a second LoadForm this is no longer the first
  // form's. LoadForm must have run at least once.
  TQelSkinEngine& Engine() { return *engines.back(); }

  std::vector<std::unique_ptr<Form>> forms;
  std::vector<TQelSkinEngine*> engines;
};

// Hands out a deep copy that the caller owns. Nodes taken from it are handles into the document,
// so the result must be kept in a variable for as long as they are used.
pugi::xml_document ParsedDocument(const std::string& package) {
  const std::unique_ptr<pugi::xml_document> doc =
      ParseSkinDocument(ReadPackageEntry(SkinPackage(package), SkinPackage::kDocumentEntry));
  pugi::xml_document copy;
  copy.reset(*doc);
  return copy;
}

TEST_F(SkinSaveTest, SavedFormLoadsBackAsTheSameForm) {
  // Declares no encoding (UTF-8): the save declares and writes windows-1250.
  WriteProgramPackage("<Brisko_Skin>" + std::string(kFixtureForm) + kOtherForm + "</Brisko_Skin>");
  const Form& first = LoadForm();
  const std::vector<std::string> before = DescribeForm(first);
  const std::string saved = Path("out/saved.skn");
  Engine().SaveSkinToFile(saved);
  // The save leaves the manager without a parsed document, so together with the changed path the
  // second form has to come from the saved file.
  EXPECT_EQ(SkinFileManager().Document(), nullptr);

  SetSkinEnginePackagePath(saved);
  const Form& second = LoadForm();
  const std::vector<std::string> after = DescribeForm(second);
  EXPECT_EQ(after, before);
  // The comparison above already decides the result. This check keeps the index below in range,
  // and the loop then reports exactly the components that differ instead of two long lists.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);

  // The document is in its declared code page, with a character reference for what the page cannot hold.
  const std::string xml = ReadPackageEntry(SkinPackage(saved), SkinPackage::kDocumentEntry);
  EXPECT_NE(xml.find("encoding=\"windows-1250\""), std::string::npos);
  // In windows-1250 the bytes A3, F3, 64 and 9F are Ł, ó, d and ź, and 80 is the euro sign; the
  // two characters outside the page become references with their decimal code points. The d is
  // written as an escape because a plain d after \xF3 would be read as another hex digit.
  EXPECT_NE(xml.find("\xA3\xF3\x64\x9F \x80 &#26085;&#26412;"), std::string::npos)
      << xml.substr(xml.find("Status"), 80);
  // Pictures and menu items under the reader's names; the sprite's cut pictures and the uncut ones apart.
  const pugi::xml_document doc = ParsedDocument(saved);
  const pugi::xml_node skin = doc.select_node("//Form[@name='MainWindow']/Skin").node();
  EXPECT_TRUE(skin.select_node("Image[@name='Sprite']"));
  EXPECT_TRUE(skin.select_node("PopupMenu/MenuItem[@name='More']/MenuItem[@name='Transfer']"));
  // The author attribute stands for text in the element that the save has to carry over although
  // it is not among the compared properties.
  EXPECT_STREQ(skin.attribute("author").value(), "kept");
  const std::string callNormal =
      skin.select_node("Button[@name='Call']/Bitmap[@name='normal']/@src").attribute().value();
  // Two checks, since an absent attribute also reads as an empty string and would pass the next
  // comparison unnoticed.
  EXPECT_NE(callNormal, "");
  EXPECT_NE(callNormal, "Call_normal.bmp");  // named by the other form, which keeps its own picture
  const std::vector<std::string> entries = SkinPackage(saved).EntryNames();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "readme.txt"), entries.end());
  Bitmap other;
  LoadPackagePicture(other, SkinPackage(saved), "Call_normal.bmp");
  // Same size and pixels as written at the start, so the entry was neither replaced nor repainted.
  EXPECT_EQ(Pic(other), Pic(SolidBitmap(10, 10, qRgb(1, 2, 3))));

  // Saving the loaded-back form writes the same document again.
  const std::string again = Path("out/again.skn");
  Engine().SaveSkinToFile(again);
  // Byte equality also covers the picture names chosen by the save, so these must come out the
  // same each time and not grow a new suffix with every round.
  EXPECT_EQ(ReadPackageEntry(SkinPackage(again), SkinPackage::kDocumentEntry), xml);
}

TEST_F(SkinSaveTest, SecondSaveRewritesTheFormsElementAndKeepsTheOldPackageAsBackup) {
  const std::string program = WriteProgramPackage(
      "<Brisko_Skin>" + std::string(kFixtureForm) + kOtherForm + "</Brisko_Skin>");
  Form& form = LoadForm();
  // Taken before the save, as the backup has to be an exact copy of the package as it was at that
  // moment.
  const std::string oldBytes = ReadFile(program);
  // The form now has the default border and no longer the stale "3" of its element.
  form.SetBorderStyle(TBorderStyle::bsSingle);
  Engine().SaveSkinToFile(program);
  EXPECT_EQ(ReadFile(program + ".bak"), oldBytes);
  EXPECT_FALSE(fs::exists(program + ".tmp"));

  // A save killed part-way left the archive library's temporary files: the next save removes them.
  for (const char* stale : {".tmp.a1B2c3", ".tmp.ZZZZZZ"}) std::ofstream(program + stale) << "partial";
  // Changes something visible, so that the document checked below is known to come from the second
  // save and not from the first.
  form.SetCaption("second");
  Engine().SaveSkinToFile(program);
  EXPECT_FALSE(fs::exists(program + ".tmp.a1B2c3"));
  EXPECT_FALSE(fs::exists(program + ".tmp.ZZZZZZ"));
  const pugi::xml_document doc = ParsedDocument(program);
  // One form and one skin after two saves: the element is rewritten in place, and a save that
  // appended would leave two or three.
  EXPECT_EQ(doc.select_nodes("//Form[@name='MainWindow']").size(), 1u);
  EXPECT_EQ(doc.select_nodes("//Form[@name='MainWindow']/Skin").size(), 1u);
  const pugi::xml_node skin = doc.select_node("//Form[@name='MainWindow']/Skin").node();
  EXPECT_STREQ(skin.attribute("caption").value(), "second");
  EXPECT_STREQ(skin.attribute("author").value(), "kept");
  // The default border is written by leaving the attribute out. The old element said 3, so the
  // save also has to remove attributes that no longer apply, or the next load would bring the old
  // border back.
  EXPECT_FALSE(skin.attribute("borderStyle"));
  EXPECT_EQ(skin.select_nodes("Button[@name='Call']").size(), 1u);
  EXPECT_TRUE(doc.select_node("//Form[@name='Other']/Skin/Button[@name='Close']"));

  // The package path still points at the program's package, so this form is built from what the
  // second save wrote.
  const Form& loaded = LoadForm();
  EXPECT_EQ(loaded.BorderStyle(), TBorderStyle::bsSingle);
  EXPECT_EQ(loaded.Caption(), "second");
}

// A form laid out in code and saved while there is no package at all: a package with the document and this
// form's pictures only, and the layout rules in the document.
TEST_F(SkinSaveTest, FormBuiltInCodeMakesANewPackage) {
  // Points at a file that does not exist, so the save finds no package and no earlier document to
  // start from.
  SetSkinEnginePackagePath(Path("missing/default.skn"));
  // Gets no name on purpose, which makes the save fall back to the class name. It lives on the
  // stack, and the components created below are owned by it directly or through the sheet.
  TQVO_Form_Main form(nullptr);
  auto* engine = new TQelSkinEngine(&form);
  auto* shown = new TQelFancyLabel(&form);
  shown->SetName("Shown");
  shown->SetParent(&form);
  auto* hidden = new TQelFancyLabel(&form);
  hidden->SetName("Hidden");
  hidden->SetParent(&form);
  hidden->SetVisible(false);
  auto* pages = new TQelFancyPageControl(&form);
  pages->SetName("Pages");
  pages->SetParent(&form);
  pages->SetBounds(20, 30, 100, 80);
  auto* sheet = new TQelFancyTabSheet(&form);
  sheet->SetName("Sheet");
  sheet->SetPageControl(pages);
  // Owned by the sheet but parented to the form, the same arrangement a load produces for controls
  // on a page. Ownership is what puts it inside the TabSheet element.
  auto* onPage = new TQelFancyButton(sheet);
  onPage->SetName("OnPage");
  onPage->SetParent(&form);
  const TRect client = pages->ClientRect();
  // Placed in form coordinates, 10 and 4 past the corner of the client area. The save has to take
  // the page control's position and client offset off again and write x 10 and y 4.
  onPage->SetBounds(pages->Left() + client.Left + 10, pages->Top() + client.Top + 4, 20, 10);
  onPage->SetBmpNormal(SolidBitmap(4, 4, qRgb(9, 9, 9)));
  // Has no name for its picture entry, so the save uses the element name and the entry becomes
  // Button_normal.bmp.
  auto* unnamed = new TQelFancyButton(&form);
  unnamed->SetParent(&form);
  unnamed->SetBmpNormal(SolidBitmap(4, 4, qRgb(8, 8, 8)));
  auto* radio = new TRadioButton(&form);
  radio->SetName("Choice");
  radio->SetParent(&form);
  auto* menu = new TPopupMenu(&form);
  menu->SetName("Menu");
  // A caption of a single dash makes a separator, which is expected back as an element of its own
  // kind without attributes.
  for (const char* caption : {"One", "-", "Two"}) {
    auto* item = new tCMenuItem(&form);
    item->Caption = caption;
    menu->Items().Add(item);
  }

  const std::string out = Path("new/skin.skn");
  engine->SaveSkinToFile(out);
  std::vector<std::string> entries = SkinPackage(out).EntryNames();
  // Sorted because the order of entries in the archive is not part of what is tested.
  std::sort(entries.begin(), entries.end());
  // The complete list, so an entry too many fails as well: there was no earlier package from which
  // anything could be carried over.
  EXPECT_EQ(entries, (std::vector<std::string>{"Brisko_Skin.xml", "Button_normal.bmp", "OnPage_normal.bmp"}));
  // A backup is made from an existing file, and here there was none.
  EXPECT_FALSE(fs::exists(out + ".bak"));

  const pugi::xml_document doc = ParsedDocument(out);
  const pugi::xml_node skin =
      doc.select_node("/Brisko_Skin/Form[@name='QVO_Form_Main']/Skin[@name='Normal_View']").node();
  ASSERT_TRUE(skin);
  // Visible is the default and is left out; the hidden label below has to state its 0.
  EXPECT_FALSE(skin.select_node("Label[@name='Shown']/@visible"));
  EXPECT_STREQ(skin.select_node("Label[@name='Hidden']/@visible").attribute().value(), "0");
  EXPECT_STREQ(skin.select_node("PageControl/TabSheet[@name='Sheet']/Button[@name='OnPage']/@x").attribute().value(),
               "10");
  EXPECT_STREQ(skin.select_node("PageControl/TabSheet[@name='Sheet']/Button[@name='OnPage']/@y").attribute().value(),
               "4");
  const pugi::xml_node popup = skin.select_node("PopupMenu[@name='Menu']").node();
  std::vector<std::string> children;
  // Collects the element names in document order, so the separator must also have stayed between
  // the two items.
  for (pugi::xml_node c : popup.children()) children.push_back(c.name());
  EXPECT_EQ(children, (std::vector<std::string>{"MenuItem", "MenuSeparator", "MenuItem"}));
  EXPECT_FALSE(popup.child("MenuSeparator").first_attribute());
  // The engine is a component of the form like the others, yet the save must not write an element
  // for it.
  EXPECT_FALSE(skin.select_node("SkinEngine"));
  // A radio button is written under the element a skin reads it from.
  EXPECT_TRUE(skin.select_node("CheckBox[@name='Choice']"));
  EXPECT_FALSE(skin.select_node("RadioButton"));
}

// Shows the prefixes that are dropped, TQelFancy, TQel and a T in either case, and the names that
// do not follow from that: TQelBtn is a Button and tImage2 loses its digit. TQVO_Form_Main loses
// the T alone, and a name without a prefix stays as it is.
TEST(SkinElementNames, FollowTheClassNamesAndTheReadersTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"TQelFancyScrollBar", "ScrollBar"}, {"tQelBitmap", "Bitmap"},   {"TQVO_Form_Main", "QVO_Form_Main"},
      {"tImage2", "Image"},                {"tCMenuItem", "MenuItem"}, {"TQelFancyButton", "Button"},
      {"TQelBtn", "Button"},               {"TQelFancyLabel", "Label"}, {"TDragWindowArea", "DragWindowArea"},
      {"TPanel", "Panel"},                 {"Form", "Form"},
  };
  for (const auto& [cls, element] : cases) EXPECT_EQ(SkinElementNameOf(cls), element) << cls;
}

// Clears the file-permission overrides from this thread's effective capabilities, so that a folder's mode holds
// when the tests run as root too; they come back at the end.
class WithoutFileOverrides {
 public:
  // Works on the calling thread through the raw system calls. If reading or setting the
  // capabilities fails, nothing is changed and changed_ stays false, so the caller has to find out
  // by trying whether folder modes hold.
  WithoutFileOverrides() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    // Zero means the calling thread itself.
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    // Each element holds 32 capabilities, so the number divided by 32 picks the element and the
    // remainder the bit: CAP_FOWNER is 3, which gives element 0 and mask 8. The permitted set is
    // left alone, because without it the destructor could not raise the bits again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Puts back the sets as they were read, and does so only after a successful change.
  ~WithoutFileOverrides() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  // Two elements, because version 3 of the interface spreads 64 capability bits over two 32-bit
  // halves and the kernel fills both.
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

TEST_F(SkinSaveTest, FailedSavesLeaveThePackageAsItWas) {
  const std::string program = WriteProgramPackage("<Brisko_Skin>" + std::string(kFixtureForm) + "</Brisko_Skin>");
  LoadForm();
  const std::string oldBytes = ReadFile(program);
  const std::string folder = fs::path(program).parent_path();
  const std::string elsewhere = folder + "/elsewhere.skn";
  // Copied before the folder becomes read-only, since creating a file in it is impossible
  // afterwards.
  fs::copy_file(program, elsewhere);

  std::vector<std::string> log;
  {
    std::lock_guard guard(gLogLock);
    // Set before the hook is installed, so that the first captured line already has a place to go.
    gLog = &log;
  }
  // The previous hook is kept and put back on both ways out below, the skip and the normal end.
  const base::LogHookFn previous = base::LogHook.exchange(&CaptureLog);
  {
    // Without write permission on the folder no file can be created or renamed in it, which stops
    // a save even though the package file itself is still writable.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    WithoutFileOverrides dropped;
    const std::string probe = folder + "/probe";
    // If a file can be created here all the same, the mode has no effect on this process and the
    // saves below would succeed. The test then removes the probe, restores the folder and hook,
    // and skips.
    if (const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600); fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      chmod(folder.c_str(), 0755);
      base::LogHook.store(previous);
      GTEST_SKIP() << "folder modes do not hold for this process";
    }
    EXPECT_THROW(Engine().SaveSkinToFile(program), EQelSkinException);
    // Reports the failure by its return value and one log line, where SaveSkinToFile throws.
    EXPECT_FALSE(Engine().SaveSkinAtClose(program));
    // A package elsewhere that cannot be copied fails the save rather than losing its other entries.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Write-only for the owner, and the folder is writable again, so what stops this save is that
    // the old package cannot be read. This works while the overrides are off, since changing the
    // mode of one's own file needs no capability.
    ASSERT_EQ(chmod(elsewhere.c_str(), 0200), 0);
    EXPECT_THROW(Engine().SaveSkinToFile(elsewhere), EQelSkinException);
  }
  // Readable again before the comparison; with the previous mode ReadFile would return an empty
  // string.
  chmod(elsewhere.c_str(), 0600);
  EXPECT_EQ(ReadFile(elsewhere), oldBytes);
  EXPECT_FALSE(fs::exists(elsewhere + ".tmp"));
  chmod(folder.c_str(), 0755);
  base::LogHook.store(previous);
  {
    // Detaches the local vector under the lock before it is read without one below, and before it
    // goes out of scope.
    std::lock_guard guard(gLogLock);
    gLog = nullptr;
  }
  // No backup and no temporary file either: a save that fails must leave the folder's contents as
  // they were, not just the package.
  EXPECT_EQ(ReadFile(program), oldBytes);
  EXPECT_FALSE(fs::exists(program + ".tmp"));
  EXPECT_FALSE(fs::exists(program + ".bak"));
  ASSERT_EQ(log.size(), 1u);  // SaveSkinAtClose's, and nothing from the others
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the line open.
  EXPECT_EQ(log[0].rfind("1\tQEL\tEXCEPTION\tSaveSkinToFile\tEQelSkinException\tCannot save skin to " + program, 0), 0u)
      << log[0];

  // A document whose root is no skin: nothing is written.
  WriteProgramPackage("<Other/>");
  // Taken after the package was replaced at the same path, so it holds the document with the wrong
  // root. The form is still the one built from the earlier package, which leaves the document as
  // the sole reason to fail.
  const std::string before = ReadFile(program);
  try {
    Engine().SaveSkinToFile(program);
    ADD_FAILURE() << "no error";
  } catch (const EQelSkinException& e) {
    EXPECT_STREQ(e.what(), "Internal error - can not write to skin file - Brisko_Skin element not found");
  }
  // The root is checked before anything is written, so the bytes are the same after the exception.
  EXPECT_EQ(ReadFile(program), before);
}

}  // namespace
