// The main window's handler of "START:" links.
#include <cctype>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"
#include "platform/Shell.h"

namespace app {
namespace {

std::string LowerLinkText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Only web addresses open: links also come from the service and from chat partners, and anything else (a file, a
// program, another scheme) must not start through the desktop's opener.
bool LinkIsWebAddress(const std::string& link) {
  const std::string lower = LowerLinkText(link.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The parameter goes before the first "#", joined by "&" to a query the link has, else starting one with "?".
std::string InsertLinkParameter(const std::string& link, const std::string& parameter) {
  const size_t hash = link.find('#');
  const std::string head = link.substr(0, hash);
  const std::string tail = hash == std::string::npos ? std::string() : link.substr(hash);
  return head + (head.find('?') != std::string::npos ? "&" : "?") + parameter + tail;
}

}  // namespace

void TQVO_Form_Main::HandleCommand_Global(ui::TQelSkinEngine* /*Sender*/, const std::string& /*ControlName*/,
                                          const std::string& Command, std::string& /*Response*/, bool& Handled) {
  Log(7, "", {"MainForm.HandleCommand_Global", "in"});
  try {
    if (LowerLinkText(Command.substr(0, 6)) != "start:") {
      Handled = false;
    } else {
      Handled = true;
      std::string link = Command.substr(6);
      if (LinkIsWebAddress(link)) {
        std::string parameter = "lang=" + LinkLanguage();
        if (Desktop() != nullptr && !Desktop()->Launch().LinkSuffix.empty()) parameter += "&" + Desktop()->Launch().LinkSuffix;
        link = ExpandPlaceholders(InsertLinkParameter(link, parameter));
        Log(7, "", {"MainForm.HandleCommand_Global", "starting", link});
        if (!platform::OpenDocument(link)) Log(3, "", {"MainForm.HandleCommand_Global", "not started", link});
      } else if (LowerLinkText(link.substr(0, 4)) == "http") {
        Log(3, "", {"MainForm.HandleCommand_Global", "not a web address", link});
      }
    }
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.HandleCommand_Global", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  Log(7, "", {"MainForm.HandleCommand_Global", "out"});
}

}  // namespace app
