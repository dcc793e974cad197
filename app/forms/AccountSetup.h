#pragma once
// What the login dialog keeps outside itself: the per-account settings of the "login" section, the completion of
// the SIP and instant-messaging accounts, and the desktop's autostart entry.
#include <string>

#include "app/login/AccountSecret.h"
#include "app/nettest/NetTestThread.h"

namespace app {

class TQVO_MainDesktopForm;

// The overrides of the "login" section; an empty user name or server overrides nothing.
struct TAccountOverrides {
  std::string ImUsername, ImPassword, ImServer, SipUsername, SipPassword, SipServer;
};

// Reads the overrides from the user's settings (protected values come back readable).
TAccountOverrides ReadAccountOverrides();

// Fills the SIP and instant-messaging accounts (gSip*, gIm* and their passwords in Secrets) from the service account
// (gLogin* and Secrets.Login), whatever the service's answer already put there, then the overrides, then completes
// both as CompleteAccount does.
void FillCallAccounts(const TAccountOverrides& Overrides, TAccountSecrets& Secrets);

// The network test's addresses for the account as far as it is known: its server (the logged-in service's, else
// the one typed in the login dialog, else the SIP server, else the stored server or the domain of the stored user
// name), its SIP server (the logged-in account's, else the stored one of the advanced settings, else the server)
// and the file-transfer server the service named at the last log-in (of Desktop; none without it).
TNetTestSettings AccountNetTestDefaults(const TQVO_MainDesktopForm* Desktop, const std::string& TypedServer = {});

// The desktop's autostart entry: $XDG_CONFIG_HOME/autostart/Quillet.desktop (else ~/.config/...).
std::string AutostartFilePath();
// True when the entry exists and starts something.
bool AutostartEntryExists();
// Writes the entry: Exec is the program's path quoted as desktop entries quote arguments, then "/minimized".
// Throws std::runtime_error when the file cannot be written.
void WriteAutostartEntry(const std::string& ProgramPath);
// Removes the entry; no entry is no error.
void DeleteAutostartEntry();
// One argument of a desktop entry's Exec line, quoted, with the escapes of the Exec key and of string values.
std::string DesktopEntryArgument(const std::string& Argument);

}  // namespace app
