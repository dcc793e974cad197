// The profile dialog from the default skin: properties loaded into and saved from its controls, the birth date,
// the portrait and the master id.
#include <QImage>
#include <functional>
#include <QRegularExpression>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/dialogs/tests/ContactDialogsFixture.h"
#include "app/forms/DesktopSetupTypes.h"

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class MyProfileTest : public contactdialogs_test::ContactDialogsFixture {};

// Sends each value through load and save. Example: the stored language "SL" is found despite its
// case, shown as "Slovenian" and saved as the list's own key "sl". Countries "0" and "" both show
// nothing, yet each must come back as it was, so the shown text alone cannot decide what is saved.
TEST_F(MyProfileTest, ListsShowTheirTextsAndSaveTheirKeysAndKeepUnknownValues) {
  struct Case {
    std::string property, stored, shown, saved;
  } cases[] = {
      {"Country", "194", "Slovenija", "194"},
      {"Country", "0", "", "0"},
      {"Country", "", "", ""},
      {"Gender", "", "", ""},
      {"Country", "999", "999", "999"},  // not in the list: added and kept
      {"Language", "SL", "Slovenian", "sl"},
      {"Language", "en", "English", "en"},
      {"Gender", "female", "female", "female"},
      {"Gender", "divers", "divers", "divers"},
      {"LinesSlot", "Desk 9", "Desk 9", "Desk 9"},
      {"Ringtone", "my tone", "my tone", "my tone"},  // free text
      {"City", "Ljubljana", "Ljubljana", "Ljubljana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + "=" + c.stored);
    // A fresh dialog for each row, so that a value added to a list by one row cannot help the
    // next.
    app::TQVO_MyProfile dialog(nullptr);
    app::TQVO_Contact in;
    in.Properties.SetValue(c.property, c.stored);
    dialog.LoadFromContact(in);
    ui::Component* control = nullptr;
    // Finds the control through the dialog's own property mapping and stops at the first match, so
    // the table needs no control names.
    for (int i = 0; i < dialog.ComponentCount() && control == nullptr; ++i)
      if (dialog.PropertyOf(dialog.Components(i)) == c.property) control = dialog.Components(i);
    ASSERT_NE(control, nullptr);
    // Only combo boxes have their shown text compared; for other controls the saved value alone is
    // checked.
    if (auto* list = dynamic_cast<ui::TComboBox*>(control)) EXPECT_EQ(list->Text(), c.shown);
    // Saving goes into an empty contact, so the value found there can only have come from the
    // dialog.
    app::TQVO_Contact out;
    dialog.SaveToContact(out);
    EXPECT_EQ(out.Properties.Values(c.property), c.saved);
  }
}

// In storage a line break is the byte pair 2, 3. It is shown as a single line feed, and on saving
// both CR LF and a lone LF turn into the pair.
TEST_F(MyProfileTest, AboutMeKeepsItsLineBreaksAsTheStoredBytes) {
  app::TQVO_MyProfile dialog(nullptr);
  app::TQVO_Contact in;
  in.Properties.SetValue("AboutMe", std::string("first\x02\x03second\x02\x03"));
  dialog.LoadFromContact(in);
  EXPECT_EQ(dialog.E_AboutMe->Text(), "first\nsecond\n");
  dialog.E_AboutMe->SetText("a\r\nb\nc");
  app::TQVO_Contact out;
  dialog.SaveToContact(out);
  // The literal is split because b and c are hex digits: written together, "\x03b" would be read
  // as one longer escape.
  EXPECT_EQ(out.Properties.Values("AboutMe"), std::string("a\x02\x03" "b\x02\x03" "c"));
}

// The date is a count of days from 1899-12-30, so 1980-03-05 is 29285. Three blank boxes are valid
// and mean day 0, spaces around a number are ignored, and a date filled in only partly or not on
// the calendar gives -1.
TEST_F(MyProfileTest, BirthDateBoxes) {
  struct Case {
    std::string day, month, year;
    double date;  // -1 invalid
    std::string saved;
  } cases[] = {
      {"", " ", "", 0, "1899-12-30"},
      {"5", "3", "1980", 29285, "1980-03-05"},
      {" 29", "2 ", "2000", 36585, "2000-02-29"},
      {"31", "2", "2000", -1, ""},
      {"x", "1", "2000", -1, ""},
      {"", "", "2000", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day + "." + c.month + "." + c.year);
    app::TQVO_MyProfile dialog(nullptr);
    dialog.CB_BirthDay->SetText(c.day);
    dialog.CB_BirthMonth->SetText(c.month);
    dialog.CB_BirthYear->SetText(c.year);
    // An exact comparison of doubles is fine here, as the expected values are whole numbers.
    EXPECT_EQ(dialog.BirthDate(), c.date);
    app::TQVO_Contact out;
    dialog.SaveToContact(out);
    // An invalid date is saved as empty text, unlike blank boxes, which save day 0 as 1899-12-30.
    EXPECT_EQ(out.Properties.Values("birthDate"), c.saved);
    // Cleared first, so that a result of mrNone after the click shows that the click itself
    // refused to close the dialog.
    dialog.SetModalResult(ui::mrNone);
    dialog.B_UpdateClick();
    EXPECT_EQ(dialog.ModalResult(), c.date == -1 ? ui::mrNone : ui::mrOk);
  }
  // Loading: no date and date 0 leave the boxes empty; a date fills them.
  for (const char* stored : {"", "0000-00-00", "1899-12-30", "garbage", "1980-03-05"}) {
    SCOPED_TRACE(stored);
    app::TQVO_MyProfile dialog(nullptr);
    app::TQVO_Contact in;
    in.Properties.SetValue("birthDate", stored);
    dialog.LoadFromContact(in);
    // Only the last of the five texts is a real birth date. 1899-12-30 is what blank boxes save,
    // so it has to load as blank again.
    const bool shown = std::string(stored) == "1980-03-05";
    EXPECT_EQ(dialog.CB_BirthDay->Text(), shown ? "5" : "");
    EXPECT_EQ(dialog.CB_BirthMonth->Text(), shown ? "3" : "");
    EXPECT_EQ(dialog.CB_BirthYear->Text(), shown ? "1980" : "");
  }
}

// The picture keeps its proportions and is scaled by the smaller of the two ratios. For 50 x 200
// in a box of 96 that is 96 / 200 = 0.48, giving 24 x 96 with (96 - 24) / 2 = 36 free on the left.
// Small pictures are enlarged, and one with no width gives an empty rectangle.
TEST_F(MyProfileTest, PicturesAreFittedAndCentredIntoTheBox) {
  struct Case {
    QSize picture;
    QRect placed;
  } cases[] = {
      {{50, 200}, {36, 0, 24, 96}},   // tall: the height fills the box
      {{200, 50}, {0, 36, 96, 24}},   // wide: the width fills it
      {{10, 10}, {0, 0, 96, 96}},
      {{0, 10}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::TQVO_MyProfile::FitPortrait(c.picture, {96, 96}), c.placed);
  // A box that is not square: the ratios are 0.4 and 0.9, so the width decides. The result is 120
  // x 40, placed (90 - 40) / 2 = 25 down.
  EXPECT_EQ(app::TQVO_MyProfile::FitPortrait({300, 100}, {120, 90}), QRect(0, 25, 120, 40));
}

TEST_F(MyProfileTest, AChosenPictureBecomesADecodablePortraitOfTheBoxSize) {
  app::TQVO_MyProfile dialog(nullptr);
  const std::string file = env.makeDir("pictures") + "/tall.png";
  // Four times as high as wide, so once fitted it leaves margins at the left and right for the
  // pixel checks below.
  QImage tall(40, 160, QImage::Format_RGB32);
  tall.fill(QColor(200, 20, 20));
  ASSERT_TRUE(tall.save(QString::fromStdString(file)));
  ASSERT_TRUE(dialog.ChangePortrait(file));
  // The data begins with an eight character tag, JPEG padded with four spaces.
  ASSERT_EQ(dialog.PortraitData.substr(0, 8), "JPEG    ");
  QImage decoded;
  ASSERT_TRUE(app::LoadPortrait(dialog.PortraitData, decoded));
  // The portrait has the size of the box and not of the fitted picture, so the margins are part of
  // the stored image.
  EXPECT_EQ(decoded.size(), QSize(dialog.Image_Portrait->Width(), dialog.Image_Portrait->Height()));
  // JPEG does not keep exact colours, so the checks use limits: the middle must still be clearly
  // red, the edge light.
  EXPECT_GT(QColor(decoded.pixel(decoded.width() / 2, decoded.height() / 2)).red(), 150);
  EXPECT_GT(QColor(decoded.pixel(2, decoded.height() / 2)).green(), 200);  // the margin beside it
  app::TQVO_Contact out;
  dialog.SaveToContact(out);
  EXPECT_EQ(out.Properties.Values("portrait"), dialog.PortraitData);

  // A file that is no picture changes nothing; reset forgets the portrait.
  const std::string before = dialog.PortraitData;
  EXPECT_FALSE(dialog.ChangePortrait(env.makeDir("none") + "/missing.png"));
  EXPECT_EQ(dialog.PortraitData, before);
  dialog.B_PortraitResetClick();
  EXPECT_EQ(dialog.PortraitData, "");
}

TEST_F(MyProfileTest, MasterIdAndTheDirectoryLink) {
  app::TQVO_MyProfile dialog(nullptr);
  EXPECT_EQ(dialog.E_Homepage->Text(), "http://");
  const std::string made = dialog.GetMasterId();
  // Braces around upper case hex digits in groups of 8, 4, 4, 4 and 12.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"))
                  .match(QString::fromStdString(made))
                  .hasMatch())
      << made;
  // With no contact loaded each call makes a new id and the dialog does not keep it, so a caller
  // that needs the id twice must hold on to the first.
  EXPECT_NE(dialog.GetMasterId(), made);
  app::TQVO_Contact in;
  in.SetContactID("{ABC}");
  dialog.LoadFromContact(in);
  // Once a contact is loaded its id is returned as it stands, even when it lacks the form of a
  // generated one.
  EXPECT_EQ(dialog.GetMasterId(), "{ABC}");
  // The own profile: alias and number shown, not editable, and no presence grant.
  dialog.ShowReadOnly("ada", "+41 1");
  dialog.Show();
  EXPECT_TRUE(dialog.E_IMAlias->ReadOnly());
  EXPECT_EQ(dialog.E_VoipPhone->Text(), "+41 1");
  EXPECT_FALSE(dialog.CB_Presence->Visible());
  EXPECT_FALSE(dialog.L_Info_Presence->Visible());
  dialog.Hide();
  // The placeholders are still in the command after loading and showing, so they have to be filled
  // in later than that.
  EXPECT_EQ(dialog.B_FindContact->Command(),
            "START:http://<WEBDOMAIN>/orvela/user/addContact.php?username=<WEBUSERNAME>&masterid=<MASTERID>");
}

// Each way the desktop opens the dialog shows its title, its note and a new contact's word on its details whole,
// each in a label of its own; a sign stands only beside its note, and without a note the note's row closes up.
TEST_F(MyProfileTest, TitleNoteAndDetailsEachShowWhole) {
  const std::string longName = "Maximiliane Josephine Charlotte Auguste von Hohenberg-Wittelsbach zu Lichtenberg";
  const std::string welcome = app::DesktopFormStoredText(12);
  // Written out, while the rows pass stored text 13 to the dialog. This pins the wording in both
  // its places: the details of a new contact and the note of a contact viewed.
  const std::string privateDetails =
      "Your contact's details will be kept private, nothing will be shared with other VoIP users";
  // An empty titleHint means the title must appear in full. Otherwise title is not used, and the
  // row expects a cut caption with titleHint as its hint.
  struct Case {
    const char* name;
    std::function<void(app::TQVO_MyProfile&)> open;
    std::string title, titleHint, note, details;
  } cases[] = {
      {"own profile", [](app::TQVO_MyProfile& d) { d.SetTitle("My Profile", ""); d.ShowReadOnly("ada", "2041"); },
       "My Profile", "", "", ""},
      {"new contact",
       [](app::TQVO_MyProfile& d) {
         d.PrepareForNewContact(app::DesktopFormStoredText(11), app::DesktopFormStoredText(12),
                                app::DesktopFormStoredText(13), app::DesktopFormStoredText(14));
       },
       "New Contact", "", welcome, privateDetails},
      {"new contact from the call list",
       [](app::TQVO_MyProfile& d) { d.PrepareForNewContact("Add to contacts", "", "Seen by all users", "Add"); },
       "Add to contacts", "", "", "Seen by all users"},
      {"contact viewed", [&](app::TQVO_MyProfile& d) { d.SetTitle(longName, app::DesktopFormStoredText(13)); },
       "", longName, privateDetails, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::TQVO_MyProfile dialog(nullptr);
    c.open(dialog);
    dialog.Show();
    if (c.titleHint.empty()) {
      EXPECT_EQ(dialog.L_Title->Caption(), c.title);
      EXPECT_FALSE(dialog.L_Title->ShowHint());
    } else {  // a name longer than the line: cut, whole on hover
      // Two dots are searched for, so a caption cut with three would pass as well.
      EXPECT_NE(dialog.L_Title->Caption().find(".."), std::string::npos) << dialog.L_Title->Caption();
      EXPECT_EQ(dialog.L_Title->Hint(), c.titleHint);
    }
    EXPECT_EQ(dialog.L_TitleInfo->Caption(), c.note);
    EXPECT_EQ(dialog.L_TitleInfo->Visible(), !c.note.empty());
    EXPECT_EQ(dialog.Image_Info->Visible(), !c.note.empty());
    // The note has to fit its label, so no hint may be needed to read it.
    EXPECT_FALSE(dialog.L_TitleInfo->ShowHint());
    EXPECT_EQ(dialog.L_DetailsAllUsers->Caption(), c.details);
    EXPECT_EQ(dialog.L_DetailsAllUsers->Visible(), !c.details.empty());
    // The fields start under the note, or right under the title.
    EXPECT_EQ(dialog.E_DisplayName->Top(), c.note.empty() ? 44 : 80);
    // Without a note the fields sit 36 higher (44 instead of 80). The button and the window's
    // height must follow, so that 16 remain below the button in both layouts.
    EXPECT_EQ(dialog.B_Update->Top() + dialog.B_Update->Height() + 16, dialog.Height());
    dialog.Hide();
  }
}

}  // namespace
