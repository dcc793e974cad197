// The control base offscreen: owner versus parent, click semantics, enabled state, align and anchors, stacking
// of windowless controls (also in a batch), popups, and exceptions that must not leave a handler.
#include <gtest/gtest.h>

#include <QTextDocument>

#include <QContextMenuEvent>
#include <QMetaObject>
#include <QTimer>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/UiHarness.h"
#include "ui/core/Application.h"
#include "ui/core/Control.h"
#include "ui/core/Form.h"

namespace {

using namespace ui;

Control* MakeControl(Component* owner, QWidget* parent, const char* name, QRect bounds, bool graphic = false) {
  auto* c = new Control(owner, graphic);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
  return c;
}

// The names of a parent's children from the bottom of the stack to the top.
std::vector<std::string> StackOrder(const QWidget& parent) {
  std::vector<std::string> names;
  for (QObject* o : parent.children())
    if (auto* c = dynamic_cast<Control*>(o)) names.push_back(c->Name());
  return names;
}

// Controls stacked in a batch (as a skin is read) end in the order that stacking each as it joined gives: graphic
// ones below the windowed ones, each kind in the order it joined, on every parent; older controls kept.
TEST(Control, GraphicControlsStackedInABatchEndAsStackedOneByOne) {
  // name, graphic, on the inner panel
  struct Join {
    const char* name;
    bool graphic;
    bool inner;
  };
  const Join before[] = {{"W0", false, false}, {"G0", true, false}, {"P_Inner", false, false}, {"IG0", true, true}};
  const Join batch[] = {{"G1", true, false},  {"W1", false, false}, {"IW1", false, true}, {"G2", true, false},
                        {"IG1", true, true},  {"W2", false, false}, {"G3", true, false},  {"IG2", true, true}};
  std::vector<std::string> expected[2];
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "one by one");
    Form form(nullptr);
    QWidget* inner = nullptr;
    auto join = [&](const Join& j) {
      Control* c = MakeControl(&form, j.inner ? inner : &form, j.name, {0, 0, 10, 10}, j.graphic);
      if (std::string(j.name) == "P_Inner") inner = c;
    };
    for (const Join& j : before) join(j);
    {
      std::optional<GraphicStackingBatch> stacking;
      if (batched) stacking.emplace();
      for (const Join& j : batch) join(j);
      if (batched) EXPECT_EQ(StackOrder(form).back(), "G3");  // not stacked yet
    }
    const std::vector<std::string> order[2] = {StackOrder(form), StackOrder(*inner)};
    if (!batched) {
      EXPECT_EQ(order[0], (std::vector<std::string>{"G0", "G1", "G2", "G3", "W0", "P_Inner", "W1", "W2"}));
      EXPECT_EQ(order[1], (std::vector<std::string>{"IG0", "IG1", "IG2", "IW1"}));
      expected[0] = order[0];
      expected[1] = order[1];
    } else {
      EXPECT_EQ(order[0], expected[0]);
      EXPECT_EQ(order[1], expected[1]);
    }
  }
}

TEST(Control, OwnerAndParentDifferAndTeardownFromEitherSideFreesOnce) {
  Form form(nullptr);
  Component other(nullptr);
  Control* panel = MakeControl(&form, &form, "P_Main", {0, 0, 100, 100});
  // Owned by the form, shown on the panel: the form finds it, the panel holds it.
  Control* button = MakeControl(&form, panel, "B_Ok", {5, 5, 20, 20});
  Control* label = MakeControl(&other, panel, "L_Text", {30, 5, 20, 20});
  EXPECT_EQ(form.FindComponent("b_ok"), button);
  EXPECT_EQ(panel->FindComponent("B_Ok"), nullptr);
  EXPECT_EQ(button->Parent(), panel);
  EXPECT_EQ(button->Owner(), &form);

  // The visual parent goes first: the label it held leaves its owner, nothing is freed twice.
  ui::ComponentRef<Control> buttonRef(button);
  delete panel;
  EXPECT_EQ(other.ComponentCount(), 0);
  EXPECT_FALSE(buttonRef);
  EXPECT_EQ(form.FindComponent("B_Ok"), nullptr);
  (void)label;

  // The owner goes first: the control leaves the parent it was shown on, which stays.
  Control* host = MakeControl(&form, &form, "P_Host", {0, 0, 50, 50});
  {
    Component owner(nullptr);
    MakeControl(&owner, host, "X", {0, 0, 10, 10});
    EXPECT_EQ(host->findChildren<Control*>().size(), 1u);
  }
  EXPECT_TRUE(host->findChildren<Control*>().empty());
}

struct ClickCount {
  int clicks = 0, doubles = 0, downs = 0;
  void Attach(Control& c) {
    c.OnClick = [this](Component&) { ++clicks; };
    c.OnDblClick = [this](Component&) { ++doubles; };
    c.OnMouseDown = [this](Component&, TMouseButton, TShiftState, int, int) { ++downs; };
  }
};

TEST(Control, ClickOnReleaseInsideAfterAPressAndNoSecondClickForADoubleClick) {
  struct Case {
    const char* what;
    std::function<void(QWidget*)> input;
    int clicks, doubles;
  };
  const QPoint in(10, 10), out(60, 60);
  const std::vector<Case> cases = {
      {"press and release inside", [&](QWidget* w) { testsupport::Click(w, in); }, 1, 0},
      {"release outside", [&](QWidget* w) { testsupport::MousePress(w, in); testsupport::MouseRelease(w, out); }, 0, 0},
      {"release without a press", [&](QWidget* w) { testsupport::MouseRelease(w, in); }, 0, 0},
      {"double click", [&](QWidget* w) { testsupport::DoubleClick(w, in); }, 1, 1},
      {"right button",
       [&](QWidget* w) {
         testsupport::MousePress(w, in, Qt::RightButton);
         testsupport::MouseRelease(w, in, Qt::RightButton);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    Form form(nullptr);
    Control* control = MakeControl(&form, &form, "C", {0, 0, 40, 40});
    ClickCount count;
    count.Attach(*control);
    c.input(control);
    EXPECT_EQ(count.clicks, c.clicks) << c.what;
    EXPECT_EQ(count.doubles, c.doubles) << c.what;
  }
}

TEST(Control, ADisabledParentStopsInputButTheChildKeepsItsOwnEnabledLook) {
  Form form(nullptr);
  Control* panel = MakeControl(&form, &form, "P", {0, 0, 100, 100});
  Control* child = MakeControl(&form, panel, "C", {0, 0, 40, 40});
  ClickCount count;
  count.Attach(*child);
  panel->SetEnabled(false);
  EXPECT_TRUE(child->Enabled());
  EXPECT_TRUE(child->isEnabled());  // Qt would grey it; we paint it as it is
  EXPECT_FALSE(child->EffectivelyEnabled());
  testsupport::Click(child, {5, 5});
  EXPECT_EQ(count.clicks + count.downs, 0);
  panel->SetEnabled(true);
  testsupport::Click(child, {5, 5});
  EXPECT_EQ(count.clicks, 1);
  child->SetEnabled(false);
  testsupport::Click(child, {5, 5});
  EXPECT_EQ(count.clicks, 1);
}

TEST(Control, ATabStopStaysOneAfterBeingDisabledAndEnabledAgain) {
  Form form(nullptr);
  Control* button = MakeControl(&form, &form, "B", {0, 0, 40, 20});
  button->setFocusPolicy(Qt::StrongFocus);
  button->SetEnabled(false);
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  button->SetEnabled(true);
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
}

TEST(Control, AlignedChildrenShareTheClientAreaAndFollowResizes) {
  Form form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  Control* top2 = MakeControl(&form, &form, "Top2", {0, 50, 10, 15});
  Control* top1 = MakeControl(&form, &form, "Top1", {0, 0, 10, 20});
  Control* bottom = MakeControl(&form, &form, "Bottom", {0, 0, 10, 10});
  Control* left = MakeControl(&form, &form, "Left", {0, 0, 30, 10});
  Control* right = MakeControl(&form, &form, "Right", {0, 0, 40, 10});
  Control* client = MakeControl(&form, &form, "Client", {0, 0, 1, 1});
  Control* hidden = MakeControl(&form, &form, "Hidden", {0, 0, 10, 33});
  hidden->SetVisible(false);
  hidden->SetAlign(TAlign::alTop);  // takes no space while hidden
  top2->SetAlign(TAlign::alTop);
  top1->SetAlign(TAlign::alTop);    // above top2: it sits higher
  bottom->SetAlign(TAlign::alBottom);
  left->SetAlign(TAlign::alLeft);
  right->SetAlign(TAlign::alRight);
  client->SetAlign(TAlign::alClient);

  auto check = [&](int w, int h) {
    EXPECT_EQ(top1->geometry(), QRect(0, 0, w, 20));
    EXPECT_EQ(top2->geometry(), QRect(0, 20, w, 15));
    EXPECT_EQ(bottom->geometry(), QRect(0, h - 10, w, 10));
    EXPECT_EQ(left->geometry(), QRect(0, 35, 30, h - 45));
    EXPECT_EQ(right->geometry(), QRect(w - 40, 35, 40, h - 45));
    EXPECT_EQ(client->geometry(), QRect(30, 35, w - 70, h - 45));
  };
  check(200, 100);
  form.SetBounds(0, 0, 300, 150);
  check(300, 150);
  form.show();
  form.SetBounds(0, 0, 250, 120);  // shown: through Qt's resize event
  testsupport::ProcessEvents();
  check(250, 120);
}

TEST(Control, AnchorsMoveOrStretchByWhatTheParentGrew) {
  struct Case {
    TAnchors anchors;
    QRect after;
  };
  // Parent 200x100 -> 300x160; the control starts at (20, 10) sized 40x20.
  const Case cases[] = {
      {akLeft | akTop, {20, 10, 40, 20}},
      {akLeft | akRight | akTop, {20, 10, 140, 20}},
      {akRight | akBottom, {120, 70, 40, 20}},
      {akLeft | akTop | akRight | akBottom, {20, 10, 140, 80}},
      {0, {40, 22, 40, 20}},  // neither side: the centre (40, 20) keeps its proportion -> (60, 32)
  };
  for (const Case& c : cases) {
    Form form(nullptr);
    form.SetBounds(0, 0, 200, 100);
    Control* child = MakeControl(&form, &form, "C", {20, 10, 40, 20});
    child->SetAnchors(c.anchors);
    form.SetBounds(0, 0, 300, 160);
    EXPECT_EQ(child->geometry(), c.after) << int(c.anchors);
    // Back to the first size: back to the first place, with no drift.
    form.SetBounds(0, 0, 200, 100);
    EXPECT_EQ(child->geometry(), QRect(20, 10, 40, 20)) << int(c.anchors);
  }
}

TEST(Control, WindowlessControlsStayBelowWindowedSiblingsInTheirOwnOrder) {
  Form form(nullptr);
  Control* w1 = MakeControl(&form, &form, "W1", {0, 0, 10, 10});
  Control* g1 = MakeControl(&form, &form, "G1", {0, 0, 10, 10}, true);
  Control* w2 = MakeControl(&form, &form, "W2", {0, 0, 10, 10});
  Control* g2 = MakeControl(&form, &form, "G2", {0, 0, 10, 10}, true);
  std::vector<QObject*> order;
  for (QObject* o : form.children())
    if (dynamic_cast<Control*>(o)) order.push_back(o);
  EXPECT_EQ(order, (std::vector<QObject*>{g1, g2, w1, w2}));
  EXPECT_EQ(g1->focusPolicy(), Qt::NoFocus);
  // A loader that raised things out of order puts them back.
  g2->raise();
  w1->raise();
  RestackGraphicControls(&form, true);
  order.clear();
  for (QObject* o : form.children())
    if (dynamic_cast<Control*>(o)) order.push_back(o);
  EXPECT_EQ(order, (std::vector<QObject*>{g1, g2, w2, w1}));
}

struct RecordingMenu : PopupMenuBase {
  using PopupMenuBase::PopupMenuBase;
  void Popup(QPoint globalPos) override {
    ++shown;
    at = globalPos;
  }
  int shown = 0;
  QPoint at;
};

TEST(Control, RightClickAsksOnContextPopupThenPopsUpTheMenuForThatControl) {
  Form form(nullptr);
  Control* c = MakeControl(&form, &form, "C", {0, 0, 40, 40});
  auto* menu = new RecordingMenu(&form);
  c->SetPopupMenu(menu);
  auto popup = [&] {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 6), QPoint(105, 106));
    QApplication::sendEvent(c, &event);
  };
  bool handle = true;
  c->OnContextPopup = [&](Component&, QPoint, bool& handled) { handled = handle; };
  popup();
  EXPECT_EQ(menu->shown, 0);
  handle = false;
  popup();
  EXPECT_EQ(menu->shown, 1);
  EXPECT_EQ(menu->at, QPoint(105, 106));
  EXPECT_EQ(menu->PopupComponent, c);
  delete menu;  // the control's reference expires with it
  EXPECT_EQ(c->PopupMenu(), nullptr);
  popup();
}

TEST(Control, HintShowsOnlyWithShowHintAndFontsAndColoursFollowTheParentUntilSetOwn) {
  Form form(nullptr);
  Control* panel = MakeControl(&form, &form, "P", {0, 0, 100, 100});
  Control* inherits = MakeControl(&form, panel, "A", {0, 0, 10, 10});
  Control* own = MakeControl(&form, panel, "B", {0, 0, 10, 10});
  inherits->SetHint("Call");
  EXPECT_TRUE(inherits->toolTip().isEmpty());
  inherits->SetShowHint(true);
  EXPECT_EQ(inherits->toolTip(), "Call");
  // A hint is plain text: one that Qt would take for markup shows as written.
  inherits->SetHint("<b>x</b> & y");
  QTextDocument shown;
  shown.setHtml(inherits->toolTip());
  EXPECT_EQ(shown.toPlainText().toStdString(), "<b>x</b> & y");
  own->SetFont(FontSpec{"Verdana", 12, fsBold, clRed});
  panel->SetFont(FontSpec{"Arial", 10, 0, clBlue});
  EXPECT_EQ(inherits->Font().Name, "Arial");
  EXPECT_EQ(inherits->font().pixelSize(), 13);
  EXPECT_EQ(own->Font().Name, "Verdana");
  EXPECT_EQ(own->font().pixelSize(), 16);
  EXPECT_TRUE(own->font().bold());
  own->SetParentFont(true);
  EXPECT_EQ(own->Font().Name, "Arial");

  // Colours follow the parent the same way until a control is given its own.
  panel->SetColor(clTeal);
  EXPECT_EQ(inherits->Color(), clTeal);
  own->SetColor(clRed);
  EXPECT_FALSE(own->ParentColor());
  panel->SetColor(clNavy);
  EXPECT_EQ(inherits->Color(), clNavy);
  EXPECT_EQ(own->Color(), clRed);
}

class EventGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::SetOnException([this](const std::exception& e) { caught.push_back(e.what()); });
  }
  void TearDown() override { Application::SetOnException(nullptr); }
  std::vector<std::string> caught;
};

TEST_F(EventGuard, AnExceptionInAHandlerReachesTheHookAndTheLoopGoesOn) {
  Form form(nullptr);
  Control* c = MakeControl(&form, &form, "C", {0, 0, 40, 40});
  int afterwards = 0;
  c->OnClick = [&](Component&) { throw std::runtime_error("click failed"); };
  c->OnMouseUp = [&](Component&, TMouseButton, TShiftState, int, int) { ++afterwards; };
  testsupport::Click(c, {5, 5});
  EXPECT_EQ(caught, (std::vector<std::string>{"click failed"}));
  EXPECT_EQ(afterwards, 1);  // the rest of the event still ran

  // Queued work and timers go through the application's delivery, which guards them too; the loop keeps running.
  bool later = false;
  QMetaObject::invokeMethod(qApp, [] { throw std::logic_error("queued failed"); }, Qt::QueuedConnection);
  QTimer::singleShot(0, qApp, [] { throw base::Exception("timer failed"); });
  QMetaObject::invokeMethod(qApp, [&] { later = true; }, Qt::QueuedConnection);
  testsupport::ProcessEvents();
  EXPECT_TRUE(later);
  EXPECT_EQ(caught, (std::vector<std::string>{"click failed", "queued failed", "timer failed"}));
}

TEST_F(EventGuard, AbortIsSilentAndAThrowingHookIsContained) {
  Form form(nullptr);
  Control* c = MakeControl(&form, &form, "C", {0, 0, 40, 40});
  c->OnClick = [](Component&) { Abort(); };
  testsupport::Click(c, {5, 5});
  EXPECT_TRUE(caught.empty());

  Application::SetOnException([](const std::exception&) { throw std::runtime_error("hook failed"); });
  c->OnClick = [](Component&) { throw std::runtime_error("x"); };
  testsupport::Click(c, {5, 5});  // must simply return
  bool later = false;
  QMetaObject::invokeMethod(qApp, [&] { later = true; }, Qt::QueuedConnection);
  testsupport::ProcessEvents();
  EXPECT_TRUE(later);
}

}  // namespace
