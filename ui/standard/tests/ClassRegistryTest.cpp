// Making components by class name and what each class starts as.
#include <gtest/gtest.h>

#include <typeinfo>

#include "testsupport/UiHarness.h"
#include "ui/controls/FancyLabel.h"
#include "ui/core/Form.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/DragWindowArea.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/PageControl.h"
#include "ui/standard/Panel.h"
#include "ui/standard/ProgressBar.h"
#include "ui/standard/Shapes.h"

namespace {

using namespace ui;

// One row of the table below. control says whether the object must be a Control, and graphic is
// what IsGraphic() must return; graphic is not looked at when control is false. Holding type by
// reference is sound because type_info objects live as long as the program.
struct ClassCase {
  const char* name;
  const std::type_info& type;
  bool control;
  bool graphic;
};

TEST(ClassRegistry, EveryStandardClassIsMadeByNameIgnoringCaseAndOwnedByTheOwner) {
  const ClassCase cases[] = {
      {"TEdit", typeid(TEdit), true, false},
      {"tedit", typeid(TEdit), true, false},
      {"TCheckBox", typeid(TCheckBox), true, false},
      {"TRadioButton", typeid(TRadioButton), true, false},
      {"TComboBox", typeid(TComboBox), true, false},
      {"TListBox", typeid(TListBox), true, false},
      {"TButton", typeid(TButton), true, false},
      {"TPanel", typeid(TPanel), true, false},
      {"TPageControl", typeid(TPageControl), true, false},
      {"TTabSheet", typeid(TTabSheet), true, false},
      {"TProgressBar", typeid(TProgressBar), true, false},
      {"tImage2", typeid(tImage2), true, true},
      {"TImage", typeid(TImage), true, true},
      {"TShape", typeid(TShape), true, true},
      {"TBevel", typeid(TBevel), true, true},
      {"TLabel", typeid(TLabel), true, true},
      {"TQelFancyLabel", typeid(TQelFancyLabel), true, true},
      {"TImageList", typeid(TImageList), false, false},
      {"TPopupMenu", typeid(TPopupMenu), false, false},
      {"TMenuItem", typeid(TMenuItem), false, false},
      {"tCMenuItem", typeid(tCMenuItem), false, false},
  };
  // The toolkit's own controls of the skin catalogue.
  const std::pair<const char*, const std::type_info*> toolkit[] = {
      {"TQelFancyScrollBar", &typeid(TQelFancyScrollBar)}, {"TQelFancyListBox", &typeid(TQelFancyListBox)},
      {"TQelFancyPageControl", &typeid(TQelFancyPageControl)}, {"TQelFancyTabSheet", &typeid(TQelFancyTabSheet)},
      {"TQelWindowRegion", &typeid(TQelWindowRegion)}, {"TDragWindowArea", &typeid(TDragWindowArea)}};
  Form form(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Component* made = CreateComponent(c.name, &form);
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(made, nullptr);
    // typeid of the object gives its exact class. A cast would not do: tImage2 also passes as a
    // TImage, so a registry that mixed up the two names could go unnoticed.
    EXPECT_EQ(typeid(*made), c.type);
    EXPECT_EQ(made->Owner(), &form);
    auto* control = dynamic_cast<Control*>(made);
    EXPECT_EQ(control != nullptr, c.control);
    if (control) {
      EXPECT_EQ(control->IsGraphic(), c.graphic);
    }
  }
  for (const auto& [name, type] : toolkit) {
    Component* made = CreateComponent(name, &form);
    EXPECT_EQ(typeid(*made), *type) << name;
    EXPECT_EQ(made->Owner(), &form) << name;
  }
  // 21 rows and 6 toolkit classes make 27 components, the repeated TEdit included. The sum also
  // shows that making a component adds just that one to the form; a class that gave the form
  // helper components as well would break it.
  EXPECT_EQ(form.ComponentCount(), static_cast<int>(std::size(cases) + std::size(toolkit)));
}

TEST(ClassRegistry, AnUnknownClassRaisesAndALaterRegistrationIsFound) {
  Form form(nullptr);
  try {
    CreateComponent("TNoSuchControl", &form);
    // Reached when CreateComponent returns normally. An exception of another type is not caught
    // here and fails the test as well.
    FAIL() << "no exception";
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuchControl not found");
  }
  // A failed lookup must leave nothing behind in the owner.
  EXPECT_EQ(form.ComponentCount(), 0);

  EXPECT_FALSE(IsComponentClassRegistered("TNoSuchControl"));
  // The test does not take this entry out again, so another test that needs an unknown class
  // should use a different name.
  RegisterComponentClass("TNoSuchControl", [](Component* owner) { return new TPanel(owner); });
  EXPECT_TRUE(IsComponentClassRegistered("tnosuchcontrol"));
  Component* made = CreateComponent("TNoSuchControl", &form);
  // The name is just the key; the registered function decides the class, so a TPanel comes out
  // under a name that is not its own.
  EXPECT_EQ(typeid(*made), typeid(TPanel));
}

// A menu item has its command in Hint, while a control has a command property. A component with
// neither, such as the image list, gives an empty string, which CommandLog then writes as Click.
TEST(ClassRegistry, TheCommandIsAControlsCommandOrAMenuItemsHint) {
  Form form(nullptr);
  auto* button = new TButton(&form);
  button->SetCommand("CALL");
  auto* item = new TMenuItem(&form);
  item->Hint = "HANGUP";
  auto* list = new TImageList(&form);
  EXPECT_EQ(CommandOf(*button), "CALL");
  EXPECT_EQ(CommandOf(*item), "HANGUP");
  EXPECT_EQ(CommandOf(*list), "");
}

}  // namespace
