#pragma once
// What the desktop form's set-up part declares besides the form: the warning record, the switches the form reads
// from the command line, and the release of a call-control library at the end.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/binding/LibraryLoader.h"
#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/dialogs/ContactDialogs.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "base/StringList.h"
#include "base/settings/IniVariables.h"
#include "base/sys/AppSound.h"
#include "platform/ThreadSafety.h"
#include "ui/core/Form.h"
#include "ui/graphics/Bitmap.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/PageControl.h"
#include "ui/standard/Panel.h"
#include "ui/standard/ProgressBar.h"

class QTimer;

namespace app {

// The switches the desktop form takes from the command line (program path first): "-urlsuffix" / "/urlsuffix"
// gives LinkSuffix from the 12th character of its parameter on, "-server" / "/server" gives CommandLineServer
// from the 9th on (both trimmed, counted from the parameter's start wherever the switch stands in it; a later
// parameter wins), and "/nosubscribe" in any letter case turns subscriptions off.
struct TDesktopSwitches {
  std::string LinkSuffix;
  std::string CommandLineServer;
  bool SubscribeEnabled = true;
};
TDesktopSwitches ReadDesktopSwitches(const std::vector<std::string>& CommandLine);

// Text `Index` of the desktop form's string resource as stored (a language file may replace them): 8, 11 to 14,
// 48 and 64; empty for others.
std::string DesktopFormStoredText(int Index);
// A text without its comment: the part before the first "  --", trimmed.
std::string TextWithoutComment(const std::string& Text);

// The tear-down of one call-control library: when it is the same object as `SharedWith`, only the two references
// are cleared; otherwise its channel is given back (DeAllocateChannel), the channel cleared and the library freed
// (also when the channel call fails). Nothing without a library.
void ReleaseCallControlLibrary(TVKR_Library*& Library, int32_t& Channel, const TVKR_Library* SharedWith);

}  // namespace app
