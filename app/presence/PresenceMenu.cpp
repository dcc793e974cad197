// The desktop's presence menu "Change Status": each item publishes its presence.
#include "app/presence/DesktopPresence.h"

namespace app {

void TDesktopPresence::Of1Click() { SetPresence("inactive;offline"); }
void TDesktopPresence::Online1Click() { SetPresence("open;online"); }
void TDesktopPresence::CallMeClick() { SetPresence("open;callme;Call Me"); }
void TDesktopPresence::AwayClick() { SetPresence("inactive;away"); }
void TDesktopPresence::NotAvailable1Click() { SetPresence("inuse;busy;Not Available"); }
void TDesktopPresence::DoNotDisturb1Click() { SetPresence("inuse;busy;Do Not Disturb"); }

}  // namespace app
