// The desktop form's presence menu "Change Status": each item publishes its presence.
#include "app/forms/DesktopForm.h"

namespace app {

void TQVO_MainDesktopForm::Of1Click() { SetPresence("inactive;offline"); }
void TQVO_MainDesktopForm::Online1Click() { SetPresence("open;online"); }
void TQVO_MainDesktopForm::CallMeClick() { SetPresence("open;callme;Call Me"); }
void TQVO_MainDesktopForm::AwayClick() { SetPresence("inactive;away"); }
void TQVO_MainDesktopForm::NotAvailable1Click() { SetPresence("inuse;busy;Not Available"); }
void TQVO_MainDesktopForm::DoNotDisturb1Click() { SetPresence("inuse;busy;Do Not Disturb"); }

}  // namespace app
