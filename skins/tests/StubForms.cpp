/*
 * Builds plain in-memory forms that skin tests can load a skin onto without the program's real
 * dialogs. A fixed table gives each form's name, an expected border style and the controls that
 * exist before loading, and a builder turns one row of it into a live form. Tests walk the table,
 * build a stub per row and hand it to a skin engine, which loads the skin onto it and may save it
 * back. The table is shared and constant, while each build gives a new, independent form, so
 * changes a skin makes to one stub never reach the table or another stub.
 */
#include "skins/tests/StubForms.h"

#include "ui/controls/Label.h"
#include "ui/core/Control.h"
#include "ui/standard/ClassRegistry.h"

namespace skintest {

// The order of the rows matters to callers: the save test loads every form in this order, then
// saves them all into one package in the same order. Rows with an empty control list give a bare
// form, so the call buttons that the look-up test finds on QVO_Form_Main can only have come from
// loading the skin.
const std::vector<SkinnedForm>& SkinnedForms() {
  // Built on the first call and kept until the program ends, so callers may hold references to its
  // rows across calls. The rows store bare character pointers, which stay valid because they all
  // point at string literals; a row filled from a temporary string would dangle.
  static const std::vector<SkinnedForm> forms = {
      {"QVO_Form_Main", 1, {}},
      {"QVO_LinesForm", 1, {}},
      {"QVO_AccountForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Username", "TLabel"}, {"CB_Username", "TComboBox"}, {"L_Password", "TLabel"},
        {"E_Password", "TEdit"}, {"L_Server", "TLabel"}, {"CB_Server", "TComboBox"},
        {"L_DefaultServer", "TLabel"}, {"CB_AutoLogin", "TCheckBox"}, {"L_AutoLogin", "TLabel"},
        {"CB_AutoStart", "TCheckBox"}, {"L_AutoStart", "TLabel"}, {"B_Login", "TButton"}, {"B_Cancel", "TButton"},
        {"B_Advanced", "TButton"}}},
      {"QVO_AccountAdvancedForm",
       2,
       {{"L_Title", "TLabel"}, {"GB_SIP", "TBevel"}, {"L_SIP", "TLabel"}, {"L_SIP_Username", "TLabel"},
        {"E_SIP_Username", "TEdit"}, {"L_SIP_Password", "TLabel"}, {"E_SIP_Password", "TEdit"}, {"GB_WEB", "TBevel"},
        {"L_WEB", "TLabel"}, {"CB_WEB_Same", "TCheckBox"}, {"L_WEB_Username", "TLabel"}, {"E_WEB_Username", "TEdit"},
        {"L_WEB_Password", "TLabel"}, {"E_WEB_Password", "TEdit"}}},
      {"QVO_ChatForm",
       2,
       {{"IMG_Chat_Background", "TImage"}, {"IMG_Sprites", "TImage"}, {"IMG_YourPortrait", "TImage"}, {"L_MyName", "TLabel"},
        {"L_YourName", "TLabel"}, {"L_YourCityState", "TLabel"}, {"L_Status", "TLabel"}, {"L_Topic", "TLabel"},
        {"L_SmileyCodes", "TLabel"}, {"E_Text", "TPanel"}, {"L_Message", "TLabel"}, {"E_Send", "TEdit"}, {"B_Send", "TButton"},
        {"B_SendFile", "TButton"}, {"B_Smiley", "TButton"}, {"B_Font", "TButton"}, {"B_AddMember", "TButton"},
        {"ImageList_Smileys", "TImageList"}, {"PopupMenu_Send", "TPopupMenu"}, {"PopupMenu_Text", "TPopupMenu"},
        {"PopupMenu_Smileys", "TPopupMenu"}, {"PopupMenu_AddMember", "TPopupMenu"}}},
      {"QVO_MyProfile",
       2,
       {{"L_Title", "TLabel"},            {"L_TitleInfo", "TLabel"},        {"L_DetailsAllUsers", "TLabel"},
        {"E_DisplayName", "TEdit"},       {"E_IMAlias", "TEdit"},
        {"E_Email", "TEdit"},             {"E_HomePhone", "TEdit"},         {"E_WorkPhone", "TEdit"},
        {"E_MobilePhone", "TEdit"},       {"E_VoipPhone", "TEdit"},         {"E_City", "TEdit"},
        {"E_State", "TEdit"},             {"E_Homepage", "TEdit"},          {"E_AboutMe", "TEdit"},
        {"CB_BirthDay", "TComboBox"},     {"CB_BirthMonth", "TComboBox"},   {"CB_BirthYear", "TComboBox"},
        {"CB_Country", "TComboBox"},      {"CB_Gender", "TComboBox"},       {"CB_Language", "TComboBox"},
        {"CB_LinesSlot", "TComboBox"},    {"CB_Presence", "TCheckBox"},     {"CB_Ringtone", "TComboBox"},
        {"CB_ShowMyContactCount", "TCheckBox"}, {"CB_ShowMyTime", "TCheckBox"}, {"Image_Portrait", "TImage"},
        {"Image_Info", "TImage"},         {"Image_EmailInfo", "TImage"},    {"L_EmailInfo", "TLabel"},
        {"L_Info_Presence", "TLabel"},    {"L_LocalTime", "TLabel"},        {"B_PortraitChange", "TButton"},
        {"B_PortraitReset", "TButton"},   {"B_FindContact", "TButton"},     {"B_Update", "TButton"},
        {"B_Cancel", "TButton"},          {"L_DisplayName", "TLabel"},      {"L_IMAlias", "TLabel"},
        {"L_Email", "TLabel"},            {"L_HomePhone", "TLabel"},        {"L_WorkPhone", "TLabel"},
        {"L_MobilePhone", "TLabel"},      {"L_VoipPhone", "TLabel"},        {"L_City", "TLabel"},
        {"L_State", "TLabel"},            {"L_Homepage", "TLabel"},         {"L_AboutMe", "TLabel"},
        {"L_BirthDate", "TLabel"},        {"L_Country", "TLabel"},          {"L_Gender", "TLabel"},
        {"L_Language", "TLabel"},         {"L_LinesSlot", "TLabel"},        {"L_Ringtone", "TLabel"}}},
      {"QVO_FileTransferProgressForm",
       1,
       {{"L_Title", "TLabel"}, {"L_FilenameL", "TLabel"}, {"L_Filename", "TLabel"}, {"L_PeerL", "TLabel"},
        {"L_Peer", "TLabel"}, {"L_FileSizeL", "TLabel"}, {"L_FileSize", "TLabel"}, {"L_Status", "TLabel"},
        {"B_Close", "TButton"}}},
      {"QVO_FileTransferReceiveForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Text", "TLabel"}, {"L_FilenameL", "TLabel"}, {"L_Filename", "TLabel"},
        {"L_FileSizeL", "TLabel"}, {"L_FileSize", "TLabel"}, {"L_SavedIn", "TLabel"}, {"E_DestFolder", "TEdit"}, {"B_ChangeFolder", "TButton"}, {"B_Accept", "TButton"},
        {"B_Reject", "TButton"}}},
      {"QVO_Conf",
       2,
       {{"L_Title", "TLabel"}, {"L_Topic", "TLabel"}, {"E_Topic", "TEdit"}, {"L_AllContacts", "TLabel"},
        {"LB_AllContacts", "TListBox"}, {"L_Participants", "TLabel"}, {"LB_Participants", "TListBox"},
        {"E_Address", "TEdit"}, {"L_NumberExample", "TLabel"}, {"B_Add", "TButton"}, {"B_Remove", "TButton"},
        {"B_Start", "TButton"}, {"B_Cancel", "TButton"}}},
      {"QVO_CFForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Info", "TLabel"}, {"CB_Enable", "TCheckBox"}, {"E_Address", "TEdit"},
        {"L_NumberExample", "TLabel"}, {"B_OK", "TButton"}, {"B_Cancel", "TButton"}}},
      {"QVO_BandwidthForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Notice", "TLabel"}, {"RB_Dialup", "TRadioButton"},
        {"RB_Broadband", "TRadioButton"}, {"B_OK", "TButton"}, {"B_Cancel", "TButton"}}},
      {"QVO_BlockedUsers",
       2,
       {{"L_Title", "TLabel"}, {"L_Info", "TLabel"}, {"Label2", "TLabel"}, {"LB_BlockedUsers", "TListBox"},
        {"Label1", "TLabel"}, {"E_BlockUser", "TEdit"},
        {"B_Block", "TButton"}, {"B_Unblock", "TButton"}, {"B_OK", "TButton"}, {"B_Cancel", "TButton"}}},
      {"QVO_AuthSubscrForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Info", "TLabel"}, {"RB_Allow", "TRadioButton"}, {"RB_Block", "TRadioButton"},
        {"RB_Deny", "TRadioButton"}, {"CB_AddToContacts", "TCheckBox"}, {"B_OK", "TButton"}, {"B_Cancel", "TButton"}}},
      {"QVO_MessageBoxForm", 1, {{"L_Title", "TLabel"}, {"L_Notice", "TLabel"}, {"B_OK", "TButton"}}},
      {"QVO_AboutForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Version", "TLabel"}, {"L_Copyright", "TLabel"}, {"B_Close", "TButton"}}},
      {"QVO_NewVersionForm",
       1,
       {{"L_Title", "TLabel"}, {"L_Version", "TLabel"}, {"L_Notice", "TLabel"}, {"L_VersionNew", "TLabel"},
        {"L_DownloadLink", "TLabel"}, {"CB_DoNotShowAgain", "TCheckBox"}, {"B_Close", "TButton"}}},
      {"Form_NetTest",
       1,
       {{"LInfo", "TLabel"}, {"LInfoStart", "TLabel"}, {"LTestMessages", "TLabel"}, {"MTestMessages", "TPanel"},
        {"BStart", "TButton"}, {"BCopyToClipboard", "TButton"}}},
  };
  return forms;
}

// Applies only the row's name and controls. The border style is left alone, so a stub does not
// start out with the value the skin is expected to set, and a test that checks it sees the effect
// of the load.
std::unique_ptr<StubForm> MakeStubForm(const SkinnedForm& form) {
  // For the row QVO_Conf this gives a form whose Name is "QVO_Conf" and whose ClassName() is
  // "TQVO_Conf".
  auto stub = std::make_unique<StubForm>(form.name);
  // Counts placed controls, not table entries, so a component that is not a Control leaves no gap
  // in the column.
  int row = 0;
  // Components are made in the order the row lists them. A save is expected to keep that order, so
  // moving an entry in the table can change the saved document and which control a look-up by
  // command meets first.
  for (const DesignedControl& d : form.designed) {
    // The stub is passed as the new component's owner, and nothing here deletes the raw pointer.
    // The class name has to be one the registry can create, because the result is used straight
    // away.
    ui::Component* c = ui::CreateComponent(d.className, stub.get());
    c->SetName(d.name);
    // Only visual components have a parent and bounds; for others the cast gives null and they are
    // just created and named.
    if (auto* control = dynamic_cast<ui::Control*>(c)) {
      // The table has no nesting, so each control sits directly on the form, never inside a panel
      // or bevel from the same row.
      control->SetParent(stub.get());
      // Stacks the controls in one column, 24 apart and 21 high, so neighbours keep a gap of 3: in
      // QVO_MessageBoxForm, L_Title gets top 8, L_Notice 32 and B_OK 56. This has to come before
      // the caption is set, or the fixed 120 by 21 would replace the size a label took from its
      // text.
      control->SetBounds(8, 8 + 24 * row++, 120, 21);
    }
    // A designed label carries a caption and, sizing itself to it, the size that goes with it.
    if (auto* label = dynamic_cast<ui::TLabel*>(c)) label->SetCaption(d.name);
  }
  // The caller becomes the sole owner. The tests give an engine only the raw pointer, so the form
  // must be kept alive until the last load or save through that engine is done.
  return stub;
}

}  // namespace skintest
