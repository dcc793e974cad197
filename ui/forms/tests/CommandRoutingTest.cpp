// How a skinned form's controls reach its command handler: clicks and double clicks driven offscreen, the built-in
// window commands, "MENU:" popups of the main menu, the look-ups by name and command, owner-drawn menu sizes and F1.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>
#include <QImage>
#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Application.h"
#include "ui/core/Canvas.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/Menus.h"

namespace {

using namespace ui;
using Sent = std::pair<std::string, std::string>;

class TRoutingForm : public Form {
 public:
  using Form::Form;
  std::string ClassName() const override { return "TRoutingForm"; }
};

const char* kFixture = R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" width="300" height="200"
      helpUri="HTTPS://example.org/help">
    <Label name="Plain" x="0" y="0" width="40" height="15" caption="plain"/>
    <Button name="Fancy" x="50" y="0" width="40" height="15" caption="f" command="X"/>
    <Button name="Closer" x="100" y="0" width="40" height="15" caption="c" command="close"/>
    <Button name="Menu" x="150" y="0" width="40" height="15" caption="m" command="menu:lines"/>
    <Label name="Other" x="200" y="0" width="40" height="15" caption="o" command="qvo_other"/>
    <Panel name="SpeedDialListPlaceholder" x="0" y="150" width="200" height="10"/>
    <Panel name="RowTpl" x="200" y="170" width="100" height="20">
      <Label name="RowName" x="0" y="0" width="60" height="20" command="row_call"/>
    </Panel>
    <ListBox name="Rows" x="200" y="40" width="100" height="60" templatePanel="RowTpl"/>
    <PageControl name="Pages" x="0" y="40" width="200" height="100" tabHeight="16">
      <TabSheet name="First" caption="One">
        <Button name="Dial" x="4" y="6" width="30" height="12" caption="Dial" command="QVO_Dial"/>
      </TabSheet>
    </PageControl>
    <PopupMenu name="MainMenu">
      <MenuItem name="Lines" caption="Lines">
        <MenuItem name="Hold" caption="Hold" command="Qvo_Hold"/>
        <MenuItem name="Park" caption="Park" command="park"/>
      </MenuItem>
      <MenuItem name="Empty" caption="Empty"/>
    </PopupMenu>
  </Skin></Form>
  <Form name="Bare"><Skin name="Normal_View" helpUri="help.html">
    <Button name="Menu" x="0" y="0" width="40" height="15" caption="m" command="MENU"/>
  </Skin></Form></Brisko_Skin>)";

class CommandRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSkinFileManager();
    const std::string path = testsupport::TestTempPath("routing.skn");
    SkinPackageWriter writer(path);
    writer.AddEntry(SkinPackage::kDocumentEntry, kFixture);
    writer.Finish();
    SetSkinEnginePackagePath(path);
    TQelSkinEngine::SetStartOpener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  }
  void TearDown() override {
    // A test's exception hook captures its locals: it goes before the form, whose freeing may still report.
    Application::SetOnException(nullptr);
    form.reset();
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
    TQelSkinEngine::SetStartOpener(nullptr);
  }

  // Loads the named form, shows it and records every command; `handle` marks a command handled.
  TQelSkinEngine& Load(const std::string& name, std::function<bool(const std::string&)> handle = nullptr) {
    form = std::make_unique<TRoutingForm>(nullptr);
    form->SetName(name);
    auto* engine = new TQelSkinEngine(form.get());
    engine->OnCommand = [this, handle](TQelSkinEngine&, const std::string& control, const std::string& command,
                                       std::string& response, bool& handled) {
      sent.emplace_back(control, command);
      response = "seen " + command;
      if (handle) handled = handle(command);
    };
    engine->LoadSkinFromFile("");
    form->Show();
    testsupport::ProcessEvents();
    return *engine;
  }
  Control* At(const char* name) { return dynamic_cast<Control*>(form->FindComponentDeep(name)); }
  void ClickOn(const char* name) { testsupport::Click(At(name), QPoint(3, 3)); }

  std::unique_ptr<Form> form;
  std::vector<Sent> sent;
  std::vector<std::string> opened;
};

TEST_F(CommandRoutingTest, ClicksAndDoubleClicksReportTheControlsCommandOrTheEventName) {
  Load("MainForm", [](const std::string& c) { return c == "close"; });
  ClickOn("Plain");
  testsupport::DoubleClick(At("Plain"), QPoint(3, 3));
  testsupport::DoubleClick(At("Fancy"), QPoint(3, 3));
  ClickOn("Dial");  // a control that a tab sheet owns is connected too
  ClickOn("Closer");  // handled by the form: it stays open
  const std::vector<Sent> expected{{"Plain", "Click"}, {"Plain", "Click"}, {"Plain", "DblClick"}, {"Fancy", "X"},
                                   {"Fancy", "X"},     {"Dial", "QVO_Dial"}, {"Closer", "close"}};
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(form->isVisible());
}

// A press on a control of a list box's row template that carries a command reports that control and command.
TEST_F(CommandRoutingTest, ARowControlWithACommandReportsItself) {
  Load("MainForm");
  auto* rows = dynamic_cast<TQelFancyListBox*>(At("Rows"));
  ASSERT_NE(rows, nullptr);
  rows->Items().Add("Ann");
  sent.clear();
  testsupport::Click(rows, QPoint(5, 5));
  EXPECT_NE(std::find(sent.begin(), sent.end(), Sent{"RowName", "row_call"}), sent.end());
  EXPECT_EQ(rows->ItemIndex(), 0);
}

TEST_F(CommandRoutingTest, BuiltinCommandsActOnTheFormUnlessHandled) {
  TQelSkinEngine& engine = Load("MainForm", [](const std::string& c) { return c == "handled"; });
  EXPECT_EQ(engine.DoCommand("Plain", "handled"), "seen handled");

  engine.DoCommand("", "Minimize");
  EXPECT_TRUE(form->isMinimized());
  engine.DoCommand("", "restore");
  EXPECT_FALSE(form->isMinimized());
  engine.DoCommand("", "minimize");
  EXPECT_TRUE(form->isMinimized());
  engine.DoCommand("", "RESTORE");
  engine.DoCommand("", "close");
  EXPECT_FALSE(form->isVisible());
}

// QUIT asks the application's termination checks in order; the first refusal keeps the application running.
TEST_F(CommandRoutingTest, QuitEndsTheApplicationWhenItsTerminationChecksAgree) {
  TQelSkinEngine& engine = Load("MainForm", [](const std::string& c) { return c == "handled quit"; });
  std::vector<std::string> asked;
  bool firstAgrees = false;
  const int first = Application::AddTerminateCheck([&] {
    asked.emplace_back("first");
    return firstAgrees;
  });
  const int second = Application::AddTerminateCheck([&] {
    asked.emplace_back("second");
    return true;
  });
  // Runs the application's loop, gives it the command, and then ends it with 7 unless the command ended it.
  auto run = [&](const std::string& command) {
    QObject scope;  // the timers die with it
    QTimer::singleShot(0, &scope, [&] {
      engine.DoCommand("", command);
      QTimer::singleShot(0, &scope, [] { QCoreApplication::exit(7); });
    });
    return QCoreApplication::exec();
  };

  EXPECT_EQ(run("quit"), 7);
  EXPECT_EQ(asked, std::vector<std::string>{"first"});
  firstAgrees = true;
  asked.clear();
  EXPECT_EQ(run("handled quit"), 7);  // handled by the form: no built-in command
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(run("Quit"), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));

  Application::RemoveTerminateCheck(first);
  Application::RemoveTerminateCheck(second);
  asked.clear();
  EXPECT_EQ(run("QUIT"), 0);
  EXPECT_TRUE(asked.empty());
}

TEST_F(CommandRoutingTest, StartOpensOnlyWebAddressesMailAndExistingDocumentsNeverPrograms) {
  TQelSkinEngine& engine = Load("MainForm");
  const std::string file = testsupport::TestTempPath("readme.txt");
  { std::ofstream(file) << "x"; }
  const std::string script = testsupport::TestTempPath("run.txt");
  { std::ofstream(script) << "#!/bin/sh\n"; }
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const std::string link = testsupport::TestTempPath("shell-link.txt");
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/bin/sh", link);
  const std::string launcher = testsupport::TestTempPath("tool.desktop");
  { std::ofstream(launcher) << "[Desktop Entry]\nExec=/bin/sh\n"; }
  const struct {
    std::string command;
    std::string opens;  // empty: nothing is opened
  } cases[] = {
      {"START:https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"start:http://example.org/", "http://example.org/"},
      {"Start:mailto:someone@example.org", "mailto:someone@example.org"},
      {"START:" + file, QUrl::fromLocalFile(QFileInfo(QString::fromStdString(file)).absoluteFilePath()).toString().toStdString()},
      {"START:" + file + ".missing", ""},
      {"START:/bin/sh", ""},
      {"START:" + script, ""},
      {"START:" + link, ""},
      {"START:" + launcher, ""},
      {"START:/tmp", ""},
      {"START:/dev/zero", ""},
      {"START:file:///etc/passwd", ""},
      {"START:javascript:alert(1)", ""},
      {"START:xdg-open /etc/passwd; rm -rf ~", ""},
      {"START:https://", ""},
      {"START:", ""},
      {"STARTX:https://example.org/", ""},
  };
  for (const auto& c : cases) {
    opened.clear();
    engine.DoCommand("Web", c.command);
    EXPECT_EQ(opened, c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opens}) << c.command;
  }
}

// The handler's error leaves a direct call to its caller and stops at the guard of an event; a form being freed
// reports nothing, so the handler is not reached while the form and what its handlers use are going.
TEST_F(CommandRoutingTest, AnErrorOfTheCommandHandlerReachesTheCallerOrStopsAtTheEvent) {
  TQelSkinEngine& engine = Load("MainForm");
  engine.OnCommand = [this](TQelSkinEngine&, const std::string& control, const std::string& command, std::string&,
                            bool&) {
    sent.emplace_back(control, command);
    throw std::runtime_error("handler failed");
  };
  std::vector<std::string> caught;
  Application::SetOnException([&](const std::exception& e) { caught.emplace_back(e.what()); });

  EXPECT_THROW(engine.DoCommand("Plain", "anything"), std::runtime_error);
  EXPECT_TRUE(caught.empty());
  ClickOn("Plain");
  EXPECT_EQ(caught, std::vector<std::string>{"handler failed"});

  sent.clear();
  form.reset();  // the page control reports a change as its sheet goes
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(caught.size(), 1u);
  Application::SetOnException(nullptr);
}

// Controls can outlive the engine (a control made before it, or an engine freed on its own): their connected
// events then do nothing.
TEST_F(CommandRoutingTest, EventsAfterTheEngineIsFreedDoNothing) {
  TQelSkinEngine& engine = Load("MainForm");
  delete &engine;
  ClickOn("Plain");
  testsupport::DoubleClick(At("Fancy"), QPoint(3, 3));
  testsupport::KeyPress(form.get(), Qt::Key_F1);
  form->FindComponentDeep("Hold")->SetTag(0);
  dynamic_cast<TMenuItem*>(form->FindComponentDeep("Hold"))->Click();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(CommandRoutingTest, MenuCommandsPopTheMainMenuBranch) {
  TQelSkinEngine& engine = Load("MainForm");
  ClickOn("Menu");
  EXPECT_EQ(sent, (std::vector<Sent>{{"MainMenu", "Popup"}, {"", "Popup"}}));  // the engine's own popup event
  TPopupMenu* popup = engine.MenuPopup();
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->Items().Count(), 2);
  EXPECT_EQ(popup->Items().Items(0)->Caption, "Hold");
  EXPECT_EQ(popup->Items().Items(1)->Hint, "park");
  ASSERT_NE(popup->ShownMenu(), nullptr);
  EXPECT_TRUE(popup->ShownMenu()->isVisible());
  EXPECT_EQ(engine.LastMenuPosition(), At("Menu")->mapToGlobal(QPoint(0, At("Menu")->height())));
  popup->ShownMenu()->close();

  sent.clear();
  popup->Items().Items(0)->Click();
  EXPECT_EQ(sent, (std::vector<Sent>{{"", "Qvo_Hold"}}));

  sent.clear();
  engine.PopupMainMenuItem(nullptr, "nothing");  // no such branch: nothing at all
  EXPECT_TRUE(sent.empty());
  engine.PopupMainMenuItem(nullptr, "EMPTY");  // an empty branch: the main menu hears of it, nothing pops up
  EXPECT_EQ(sent, (std::vector<Sent>{{"MainMenu", "Popup"}}));
  EXPECT_EQ(popup->Items().Count(), 0);
  engine.PopupMainMenuItem(nullptr, "");  // the whole menu
  EXPECT_EQ(popup->Items().Count(), 2);
  EXPECT_EQ(popup->Items().Items(0)->Count(), 2);
  popup->ShownMenu()->close();
}

int CountComponents(const Component& c) {
  int n = 1;
  for (int i = 0; i < c.ComponentCount(); ++i) n += CountComponents(*c.Components(i));
  return n;
}

// Every popup of a "MENU:" command makes copies of the branch: the copies of earlier popups go, so the count stays
// bounded, and the look-ups find the designed items, never a copy. A copy whose click pops the menu up again stays
// until its click is over.
TEST_F(CommandRoutingTest, RepeatedMenuPopupsKeepTheComponentCountAndTheLookupsUnchanged) {
  TQelSkinEngine& engine = Load("MainForm");
  Component* hold = form->FindComponentDeep("Hold");
  auto* park = dynamic_cast<TMenuItem*>(form->FindComponentDeep("Park"));
  ASSERT_NE(park, nullptr);
  engine.PopupMainMenuItem(nullptr, "Lines");
  engine.MenuPopup()->ShownMenu()->close();
  const int afterOne = CountComponents(*form);
  for (int i = 0; i < 200; ++i) {
    engine.PopupMainMenuItem(nullptr, i % 2 ? "Lines" : "");
    engine.MenuPopup()->ShownMenu()->close();
  }
  engine.PopupMainMenuItem(nullptr, "Lines");
  engine.MenuPopup()->ShownMenu()->close();
  EXPECT_EQ(CountComponents(*form), afterOne);
  EXPECT_EQ(engine.FindComponentByCommandR("QVO_HOLD"), hold);
  std::vector<Component*> found;
  EXPECT_EQ(engine.FindComponentsByCommandR("park", &found), 1);
  EXPECT_EQ(found, std::vector<Component*>{park});
  EXPECT_EQ(engine.FindComponentR("Hold"), hold);

  park->Hint = "MENU:Lines";
  engine.PopupMainMenuItem(nullptr, "Lines");
  engine.MenuPopup()->ShownMenu()->close();
  for (int i = 0; i < 3; ++i) {
    TMenuItem* copy = engine.MenuPopup()->Items().Items(1);
    ASSERT_EQ(copy->Hint, "MENU:Lines");
    copy->Click();  // pops up new copies while this one's click runs
    engine.MenuPopup()->ShownMenu()->close();
  }
  engine.PopupMainMenuItem(nullptr, "Lines");
  engine.MenuPopup()->ShownMenu()->close();
  EXPECT_EQ(CountComponents(*form), afterOne);
}

TEST_F(CommandRoutingTest, MenuCommandWithoutAMainMenuFails) {
  TQelSkinEngine& engine = Load("Bare");
  std::string caught;
  Application::SetOnException([&](const std::exception& e) { caught = e.what(); });
  ClickOn("Menu");  // "MENU" alone counts as "MENU:"
  EXPECT_EQ(caught, "TQelSkinEngine.HandleClick: main menu not present");
  EXPECT_TRUE(sent.empty());
  try {
    engine.PopupMainMenuItem(nullptr, "");
    ADD_FAILURE() << "no error";
  } catch (const EQelSkinException& e) {
    EXPECT_STREQ(e.what(), "TQelSkinEngine.HandleClick: main menu not present");
  }
}

// A look-up by name is answered again without a walk while nothing changed; each change of the tree below the
// form (a component made, freed, renamed, moved away, or one of the same name earlier in the walk) shows at once.
TEST_F(CommandRoutingTest, LookupsByNameFollowEveryChangeOfTheTree) {
  TQelSkinEngine& engine = Load("MainForm");
  Component* dial = form->FindComponentDeep("Dial");
  Component* plain = form->FindComponentDeep("Plain");
  Component* other = form->FindComponentDeep("Other");
  ASSERT_NE(dial, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(engine.FindComponentR("Dial"), dial);
  EXPECT_EQ(engine.FindComponentR("LATE"), nullptr);
  EXPECT_EQ(engine.FindComponentR("other"), other);

  auto* late = new Component(form.get());
  late->SetName("Late");
  EXPECT_EQ(engine.FindComponentR("late"), late);
  auto* earlier = new Component(plain);  // the plain label comes before the page control in the walk
  earlier->SetName("dial");
  EXPECT_EQ(engine.FindComponentR("Dial"), earlier);
  delete earlier;
  EXPECT_EQ(engine.FindComponentR("Dial"), dial);
  dial->SetName("Dial2");
  EXPECT_EQ(engine.FindComponentR("Dial"), nullptr);
  EXPECT_EQ(engine.FindComponentR("DIAL2"), dial);
  delete late;
  EXPECT_EQ(engine.FindComponentR("Late"), nullptr);
  other->SetOwner(nullptr);
  EXPECT_EQ(engine.FindComponentR("Other"), nullptr);
  other->SetOwner(form.get());
  EXPECT_EQ(engine.FindComponentR("Other"), other);
}

TEST_F(CommandRoutingTest, LookupsWalkTheOwnedTreeIgnoringCase) {
  TQelSkinEngine& engine = Load("MainForm");
  Component* dial = form->FindComponentDeep("Dial");
  Component* hold = form->FindComponentDeep("Hold");
  ASSERT_NE(dial->Owner(), form.get());  // owned by its tab sheet

  EXPECT_EQ(engine.FindComponentR("dIAL"), dial);
  EXPECT_EQ(engine.FindComponentR(""), nullptr);
  EXPECT_EQ(engine.FindComponentR("nothing"), nullptr);
  EXPECT_EQ(engine.SafeFindComponentR("HOLD"), hold);
  EXPECT_EQ(engine.FindComponentByCommandR("qvo_dial"), dial);
  EXPECT_EQ(engine.FindComponentByCommandR("QVO_HOLD"), hold);
  EXPECT_EQ(engine.FindComponentByCommandR(""), nullptr);
  try {
    engine.SafeFindComponentR("Nothing");
    ADD_FAILURE() << "no error";
  } catch (const EQelSkinException& e) {
    EXPECT_STREQ(e.what(), "Component not found: Nothing");
  }
  try {
    engine.SafeFindComponentByCommandR("none");
    ADD_FAILURE() << "no error";
  } catch (const EQelSkinException& e) {
    EXPECT_STREQ(e.what(), "Component with command not found: none");
  }

  std::vector<Component*> list{form.get()};  // what the list held counts in the result
  EXPECT_EQ(engine.FindComponentsByCommandPrefixR("QVO_", &list), 4);
  EXPECT_EQ(list, (std::vector<Component*>{form.get(), form->FindComponentDeep("Other"), dial, hold}));
  EXPECT_EQ(engine.FindComponentsByCommandPrefixR("QVO_", nullptr), 0);
  list.clear();
  EXPECT_EQ(engine.FindComponentsByCommandR("X", &list), 1);
  EXPECT_EQ(engine.FindComponentsByCommandR("", &list), 0);
  EXPECT_EQ(engine.FindComponentsByCommandR("X", nullptr), 0);
  list.clear();
  EXPECT_GE(engine.FindComponentsByCommandPrefixR("", &list), 7);  // every control and menu item
}

TEST_F(CommandRoutingTest, OwnerDrawnItemsTakeTheirHeightFromTheFontAndTheirWidthFromPlaceholders) {
  TQelSkinEngine& engine = Load("MainForm");
  QImage image(50, 50, QImage::Format_RGB32);
  Canvas canvas(image);
  const int textHeight = canvas.TextHeight("0");
  const struct {
    int tag;
    std::string caption;
    int width, expectWidth, expectHeight;
  } cases[] = {
      {0, "Hold", 40, 72, textHeight + 6},
      {0, "-", 40, 72, 3},                 // a separator keeps its height
      {2, "Dial", 40, 184, textHeight + 6},  // the speed-dial placeholder, 200 wide
      {3, "Away", 40, 72, textHeight + 6},   // no presence placeholder: unchanged
      {4, "Group", 300, 332, textHeight + 6},  // no group placeholder: the larger stays
  };
  for (const auto& c : cases) {
    tCMenuItem item(nullptr);
    item.Caption = c.caption;
    item.SetTag(c.tag);
    int width = c.width, height = 3;
    engine.HandleMeasureMenuItem(item, canvas, width, height);
    EXPECT_EQ(width, c.expectWidth) << c.caption;
    EXPECT_EQ(height, c.expectHeight) << c.caption;
  }
}

// The colour of the caption's strongest pixel in the rectangle (the one farthest from the white background), read
// as the expected colour when it lies within the few steps that smoothing the glyphs' edges takes off.
std::string InkOf(const QImage& image, QRect area, const char* expected) {
  QRgb ink = qRgb(255, 255, 255);
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int d = (255 - qRed(p)) + (255 - qGreen(p)) + (255 - qBlue(p));
      if (d > best) best = d, ink = p;
    }
  const QColor want(expected);
  const bool near = std::abs(qRed(ink) - want.red()) <= 8 && std::abs(qGreen(ink) - want.green()) <= 8 &&
                    std::abs(qBlue(ink) - want.blue()) <= 8;
  return near ? expected : testsupport::Hex(QColor(ink));
}

// Owned-drawn items painted offscreen and read back: background, caption colour by state, check mark, picture,
// separator.
TEST_F(CommandRoutingTest, OwnerDrawnItemsPaintTheirStateInTheirColours) {
  TQelSkinEngine& engine = Load("MainForm");
  TImageList images(nullptr);
  images.SetSize(16, 16);
  QImage green(16, 16, QImage::Format_RGB32);
  green.fill(qRgb(0, 128, 0));
  images.Add(Bitmap(green, TPixelFormat::pf24bit));
  TPopupMenu menu(nullptr);
  menu.SetImages(&images);

  const struct {
    const char* caption;
    TOwnerDrawState state;
    bool enabled, checked;
    int imageIndex;
    const char* ink;  // the caption's colour; "" for a separator
  } cases[] = {
      {"Hold", 0, true, false, -1, "#000000"},
      {"Hold", odSelected, true, false, -1, "#f67613"},  // 0x1376F6 in the system's BGR
      {"Hold", 0, false, false, -1, "#c0c0c0"},
      {"Hold", odSelected, true, true, -1, "#f67613"},
      {"Hold", 0, true, false, 0, "#000000"},
      {"Hold", 0, true, false, 1, "#000000"},  // no such picture: none drawn
      {"-", odSelected, true, false, -1, ""},
  };
  const TRect rect{0, 0, 120, 24};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " state " + std::to_string(c.state) + " image " +
                 std::to_string(c.imageIndex) + (c.enabled ? "" : " disabled") + (c.checked ? " checked" : ""));
    tCMenuItem item(nullptr);
    item.Caption = c.caption;
    item.Enabled = c.enabled;
    item.Checked = c.checked;
    item.ImageIndex = c.imageIndex;
    menu.Items().Add(&item);
    QImage image(120, 24, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    {
      Canvas canvas(image);
      engine.HandleDrawMenuItem(item, canvas, rect, c.state);
    }
    // The whole row is filled white, the selected one too (its gradient runs white to white).
    EXPECT_EQ(testsupport::PixelAt(image, 117, 1), "#ffffff");
    EXPECT_EQ(testsupport::PixelAt(image, 117, 22), "#ffffff");
    if (*c.ink == 0) {
      // A separator: a line across the middle, 8 pixels in from each side.
      EXPECT_EQ(testsupport::PixelAt(image, 8, 12), "#fed89c");
      EXPECT_EQ(testsupport::PixelAt(image, 111, 12), "#fed89c");
      EXPECT_EQ(testsupport::PixelAt(image, 4, 12), "#ffffff");
      EXPECT_EQ(testsupport::PixelAt(image, 60, 8), "#ffffff");
      continue;
    }
    EXPECT_EQ(InkOf(image, QRect(28, 0, 90, 24), c.ink), c.ink);
    if (c.imageIndex == 0) {
      // The picture, at the left edge and centred: rows 5 to 20.
      EXPECT_EQ(testsupport::PixelAt(image, 1, 5), "#008000");
      EXPECT_EQ(testsupport::PixelAt(image, 15, 20), "#008000");
      EXPECT_EQ(testsupport::PixelAt(image, 1, 4), "#ffffff");
      continue;
    }
    EXPECT_EQ(testsupport::PixelAt(image, 1, 5), "#ffffff");
    // The check mark: three strokes in the caption's colour from (8, middle) down to (10, middle + 2) and up.
    const std::string mark = c.checked ? c.ink : "#ffffff";
    EXPECT_EQ(testsupport::PixelAt(image, 8, 13), mark);
    EXPECT_EQ(testsupport::PixelAt(image, 10, 15), mark);
    EXPECT_EQ(testsupport::PixelAt(image, 14, 10), mark);
  }
}

TEST_F(CommandRoutingTest, F1OpensAWebHelpAddressInPlaceOfHelp) {
  Load("MainForm");
  testsupport::KeyPress(form.get(), Qt::Key_F1);
  EXPECT_EQ(sent, (std::vector<Sent>{{"", "START:HTTPS://example.org/help"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});

  form.reset();
  sent.clear();
  opened.clear();
  Load("Bare");
  TQelSkinEngine* engine = dynamic_cast<TQelSkinEngine*>(form->Components(0));
  ASSERT_NE(engine, nullptr);
  bool callHelp = false;
  EXPECT_TRUE(engine->HandleHelp(0, 0, callHelp));
  EXPECT_TRUE(callHelp);
  testsupport::KeyPress(form.get(), Qt::Key_F1);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(opened.empty());
}

}  // namespace
