#pragma once
// TQVO_BandwidthForm: asks for the kind of Internet connection while none has been chosen. Broadband comes chosen
// and OK is enabled only while one of the two kinds is chosen; OK stores the choice ("Options\LowBandwidth": "1"
// for dial-up, else "0") and lets the desktop form choose its codecs again. Cancel, Escape and the close box store
// broadband ("0"), the kind in use while none was chosen, without touching the codecs: answered either way, the
// question stays away at the next starts. Closing hides the dialog; the desktop form owns and frees it.
#include <functional>
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"

namespace app {

class TQVO_BandwidthForm : public TQVO_DialogFrame {
 public:
  explicit TQVO_BandwidthForm(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_Notice;
  ui::TRadioButton* RB_Broadband;
  ui::TRadioButton* RB_Dialup;
  ui::TButton* B_OK;
  ui::TButton* B_Cancel;

  // By default the desktop form's "LowBandwidth" settings variable (stored at once) and its UpdateCodecs; tests
  // set their own.
  std::function<void(const std::string& Value)> StoreLowBandwidth;
  std::function<void()> UpdateCodecs;

  void FormShow();
  void RB_Click();
  void B_OKClick();
  void B_CancelClick();

 protected:
  void DialogClose(ui::TCloseAction& action) override;

 private:
  bool answered_ = false;  // OK, or a close that stored the default, since the dialog was last shown
};

}  // namespace app
