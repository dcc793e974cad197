// Forms offscreen: a rendered form read back pixel by pixel, modal runs, closing, and the keys a form handles.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/core/Canvas.h"
#include "ui/core/Form.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

// A control that fills itself with its colour and frames itself in black.
struct Box : Control {
  Box(Component* owner, QWidget* parent, TColor color, QRect r, bool graphic = false) : Control(owner, graphic) {
    SetColor(color);
    SetParent(parent);
    SetBounds(r.x(), r.y(), r.width(), r.height());
  }
  void Paint(Canvas& canvas) override {
    canvas.Brush.Color = Color();
    canvas.Pen.Color = clBlack;
    canvas.Rectangle(0, 0, Width(), Height());
  }
};

TEST(Form, RendersToAPngWhosePixelsShowLayoutStackingAndColours) {
  Form form(nullptr);
  form.SetColor(clWhite);
  form.SetBounds(0, 0, 120, 80);
  auto* header = new Box(&form, &form, clNavy, {0, 0, 10, 20});
  header->SetAlign(TAlign::alTop);
  // Created after the windowed box it overlaps, yet painted below it.
  auto* windowed = new Box(&form, &form, clRed, {40, 30, 40, 30});
  auto* graphic = new Box(&form, &form, clLime, {20, 40, 40, 30}, true);
  (void)windowed;
  (void)graphic;
  form.Show();
  testsupport::ProcessEvents();

  const QImage image = testsupport::Render(form);
  ASSERT_EQ(image.size(), QSize(120, 80));
  const std::string path = testsupport::TestTempPath("form.png");
  ASSERT_TRUE(testsupport::SavePng(image, path));
  QImage back(QString::fromStdString(path));
  ASSERT_FALSE(back.isNull());
  back = back.convertToFormat(QImage::Format_RGB32);

  EXPECT_EQ(PixelAt(back, 0, 0), "#000000");      // header frame
  EXPECT_EQ(PixelAt(back, 60, 10), "#000080");    // header, stretched across the top
  EXPECT_EQ(PixelAt(back, 118, 10), "#000080");
  EXPECT_EQ(PixelAt(back, 119, 10), "#000000");   // its right edge at width - 1
  EXPECT_EQ(PixelAt(back, 5, 50), "#ffffff");     // form colour
  EXPECT_EQ(PixelAt(back, 30, 50), "#00ff00");    // the graphic box where nothing covers it
  EXPECT_EQ(PixelAt(back, 50, 50), "#ff0000");    // the windowed box on top where they overlap
  EXPECT_EQ(PixelAt(back, 100, 75), "#ffffff");
}

TEST(Form, ShowModalRunsUntilAResultAndOnCloseQueryMayRefuse) {
  Form form(nullptr);
  int asked = 0;
  form.OnCloseQuery = [&](Component&, bool& canClose) { canClose = ++asked > 1; };
  bool closed = false;
  form.OnClose = [&](Component&, TCloseAction&) { closed = true; };
  QTimer::singleShot(0, &form, [&] {
    EXPECT_TRUE(form.IsModal());
    EXPECT_TRUE(form.isVisible());
    form.SetModalResult(mrOk);  // refused: the form stays
    QTimer::singleShot(0, &form, [&] { form.SetModalResult(mrYes); });
  });
  EXPECT_EQ(form.ShowModal(), mrYes);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.IsModal());

  // Closing a modal form gives mrCancel.
  QTimer::singleShot(0, &form, [&] { form.Close(); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(Form, FreedWhileModalEndsTheRunWithCancel) {
  auto* form = new Form(nullptr);
  QTimer::singleShot(0, [form] { delete form; });
  EXPECT_EQ(form->ShowModal(), mrCancel);
}

// What a form owns goes while it is still a form that says it is being destroyed, so handlers its controls fire on
// the way out can tell.
TEST(Form, OwnedComponentsGoWhileTheFormSaysItIsBeingDestroyed) {
  struct Watcher : Control {
    Watcher(Form* form, std::vector<bool>* seen) : Control(form), form_(form), seen_(seen) {}
    ~Watcher() override { seen_->push_back(form_->Destroying()); }
    Form* form_;
    std::vector<bool>* seen_;
  };
  std::vector<bool> seen;
  auto* form = new Form(nullptr);
  new Watcher(form, &seen);
  new Watcher(form, &seen);
  EXPECT_FALSE(form->Destroying());
  delete form;
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

// A shown form that is freed frees its controls last created first, each still on the form (its visual parent) as
// it goes, with the form's hide on the way out firing no OnHide: it was not closed. Its controls on a panel go the
// same way, and a control freed on its own before leaves the rest in order.
TEST(Form, AShownFormFreesItsControlsLastFirstEachStillOnItsParent) {
  struct Seen {
    std::string name;
    QWidget* parent;
  };
  struct Watcher : Control {
    Watcher(Form* form, QWidget* parent, const std::string& name, std::vector<Seen>* seen)
        : Control(form), seen_(seen) {
      SetName(name);
      SetParent(parent);
      SetBounds(0, 0, 10, 10);
    }
    ~Watcher() override { seen_->push_back({Name(), parentWidget()}); }
    std::vector<Seen>* seen_;
  };
  std::vector<Seen> seen;
  int hidden = 0;
  auto* form = new Form(nullptr);
  form->OnHide = [&](Component&) { ++hidden; };
  form->SetBounds(0, 0, 200, 100);
  new Watcher(form, form, "A", &seen);
  auto* panel = new Watcher(form, form, "Panel", &seen);
  new Watcher(form, panel, "B", &seen);
  auto* gone = new Watcher(form, form, "Gone", &seen);
  new Watcher(form, form, "C", &seen);
  form->Show();
  delete gone;
  seen.clear();
  delete form;
  ASSERT_EQ(seen.size(), 4u);
  const std::vector<std::pair<std::string, QWidget*>> expected{{"C", form}, {"B", panel}, {"Panel", form}, {"A", form}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].name, expected[i].first) << i;
    EXPECT_EQ(seen[i].parent, expected[i].second) << seen[i].name;
  }
  EXPECT_EQ(hidden, 0);
}

TEST(Form, CloseActionsHideFreeOrKeepTheForm) {
  Form keep(nullptr);
  keep.Show();
  keep.OnClose = [](Component&, TCloseAction& a) { a = TCloseAction::caNone; };
  keep.Close();
  EXPECT_TRUE(keep.isVisible());
  keep.OnClose = nullptr;
  keep.Close();
  EXPECT_FALSE(keep.isVisible());

  QPointer<Form> freed = new Form(nullptr);
  freed->Show();
  freed->OnClose = [](Component&, TCloseAction& a) { a = TCloseAction::caFree; };
  freed->Close();
  testsupport::ProcessEvents();
  EXPECT_TRUE(freed.isNull());
}

TEST(Form, ClosingTheMainFormEndsTheApplication) {
  int asked = 0;
  const int check = Application::AddTerminateCheck([&] {
    ++asked;
    return false;  // refused here, so the test's application goes on
  });
  {
    Form main(nullptr), other(nullptr);
    Application::SetMainForm(&main);
    main.Show();
    other.Show();
    other.Close();  // not the main form: hidden as usual
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(asked, 0);
    main.Close();  // the main form asks the application to end; refused, it stays as it was
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(main.isVisible());
    main.OnClose = [](Component&, TCloseAction& a) { a = TCloseAction::caNone; };
    main.Close();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Application::MainForm(), &main);
  }
  EXPECT_EQ(Application::MainForm(), nullptr);  // cleared when the form went
  Application::RemoveTerminateCheck(check);
}

TEST(Form, EnterAndEscapeClickTheDefaultAndCancelControlsAndKeyPreviewSeesKeysFirst) {
  Form form(nullptr);
  form.SetBounds(0, 0, 100, 100);
  auto* edit = new Box(&form, &form, clWhite, {0, 0, 50, 20});
  auto* ok = new Box(&form, &form, clWhite, {0, 30, 50, 20});
  auto* cancel = new Box(&form, &form, clWhite, {0, 60, 50, 20});
  int okClicks = 0, cancelClicks = 0;
  ok->OnClick = [&](Component&) { ++okClicks; };
  cancel->OnClick = [&](Component&) { ++cancelClicks; };
  form.SetDefaultControl(ok);
  form.SetCancelControl(cancel);
  form.Show();
  edit->setFocus();
  testsupport::ProcessEvents();

  testsupport::KeyPress(edit, Qt::Key_Return);
  testsupport::KeyPress(edit, Qt::Key_Escape);
  EXPECT_EQ(okClicks, 1);
  EXPECT_EQ(cancelClicks, 1);

  // A control that uses Enter keeps it from the form.
  edit->OnKeyDown = [](Component&, int& key, TShiftState) {
    if (key == Qt::Key_Return) key = 0;
  };
  testsupport::KeyPress(edit, Qt::Key_Return);
  EXPECT_EQ(okClicks, 1);

  // With KeyPreview the form sees the key first and may swallow it.
  std::vector<int> seen;
  form.KeyPreview = true;
  form.OnKeyDown = [&](Component&, int& key, TShiftState) {
    seen.push_back(key);
    if (key == Qt::Key_Escape) key = 0;
  };
  testsupport::KeyPress(edit, Qt::Key_Escape);
  EXPECT_EQ(cancelClicks, 1);
  EXPECT_EQ(seen, std::vector<int>{Qt::Key_Escape});

  // A disabled default control is not clicked.
  edit->OnKeyDown = nullptr;
  ok->SetEnabled(false);
  testsupport::KeyPress(edit, Qt::Key_Return);
  EXPECT_EQ(okClicks, 1);
}

TEST(Form, BorderStyleAndIconsBecomeWindowFlags) {
  Form form(nullptr);
  form.SetBorderStyle(TBorderStyle::bsNone);
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  form.SetBorderStyle(TBorderStyle::bsDialog);
  form.SetBorderIcons(biSystemMenu | biMaximize);
  EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);  // a fixed dialog cannot grow
  form.SetFormStyle(TFormStyle::fsStayOnTop);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  form.Show();
  form.SetBorderStyle(TBorderStyle::bsSizeable);  // a shown form stays shown
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
