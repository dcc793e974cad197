/*
 * Keeps the program running when a handler throws and decides when it may end, through static
 * functions over state shared by the whole process. Events enter at notify, and what escapes their
 * delivery goes to HandleException, which logs it and then passes it to the installed handler or a
 * message box. Ending is a poll: Terminate asks the registered checks and leaves the event loop
 * only if none refuses.
 */
#include "ui/core/Application.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <stdexcept>
#include <vector>

#include "base/log/LogHook.h"
#include "platform/qt/QtAttach.h"
#include "ui/core/Form.h"

namespace ui {

namespace {

// GUI thread only, like everything of the forms.
std::function<void(const std::exception&)>& OnExceptionHandler() {
  // Created on first use, so a handler may be installed before the application object exists.
  static std::function<void(const std::exception&)> handler;
  return handler;
}
struct TerminateCheck {
  int id;
  std::function<bool()> check;
};
std::vector<TerminateCheck>& TerminateChecks() {
  static std::vector<TerminateCheck> checks;
  return checks;
}
int gNextCheckId = 0;
bool gShowExceptions = true;
bool gEnding = false;
Application* gInstance = nullptr;
QPointer<Form> gMainForm;

constexpr const char* kLogModule = "QEL";

}  // namespace

void Abort() { throw EAbort("Operation aborted"); }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  gInstance = this;
  platform::qt::AttachCurrentThread();
  cursorBlink_ = std::make_unique<TCursorBlinkRest>();
}

Application::~Application() {
  // Goes while this class's notify is still in force; reset() nulls the pointer before deleting,
  // so an event delivered meanwhile skips Seen.
  cursorBlink_.reset();
  if (gInstance == this) gInstance = nullptr;
}

Application* Application::Instance() { return gInstance; }

void Application::SetOnException(std::function<void(const std::exception&)> handler) {
  OnExceptionHandler() = std::move(handler);
}

bool Application::HasOnException() { return static_cast<bool>(OnExceptionHandler()); }

void Application::SetShowExceptions(bool show) { gShowExceptions = show; }

void Application::HandleException(std::exception_ptr error) {
  if (!error) return;
  // Rethrowing lets the catch clauses sort the error by type. The first match wins, so EAbort has
  // to stand ahead of std::exception.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;  // silent by design
  } catch (const std::exception& e) {
    const std::string text = "EXCEPTION\t" + base::ExceptionClassName(e) + "\t" + base::ExceptionMessage(e);
    base::LogMessage(0, kLogModule, text);
    if (auto& handler = OnExceptionHandler()) {
      try {
        handler(e);
      } catch (...) {
        base::LogMessage(0, kLogModule, "EXCEPTION\tin the exception handler");
      }
      // An installed handler replaces the message box even when it threw itself.
      return;
    }
    if (gShowExceptions && gInstance) {
      try {
        QMessageBox::critical(nullptr, applicationName(), QString::fromUtf8(base::ExceptionMessage(e).c_str()));
      } catch (...) {
        base::LogMessage(0, kLogModule, "EXCEPTION\twhile showing an exception");
      }
    }
  } catch (...) {
    base::LogMessage(0, kLogModule, "EXCEPTION\tunknown exception");
    if (auto& handler = OnExceptionHandler()) {
      try {
        // Such an error carries no text, so the handler gets a runtime_error in its place; with no
        // handler, the log line is the only trace.
        handler(std::runtime_error("unknown exception"));
      } catch (...) {
        base::LogCaughtException(kLogModule, "exception handler");
      }
    }
  }
}

int Application::AddTerminateCheck(std::function<bool()> check) {
  // Ids start at 1 and are not reused after a removal.
  TerminateChecks().push_back({++gNextCheckId, std::move(check)});
  return gNextCheckId;
}

void Application::RemoveTerminateCheck(int id) {
  auto& checks = TerminateChecks();
  std::erase_if(checks, [id](const TerminateCheck& c) { return c.id == id; });
}

void Application::SetMainForm(Form* form) { gMainForm = form; }

Form* Application::MainForm() { return gMainForm.data(); }

bool Application::Ending() { return gEnding; }

void Application::CloseModalWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Hidden and non-modal windows are left alone.
    if (!widget->isVisible() || widget->windowModality() == Qt::NonModal) continue;
    if (auto* form = dynamic_cast<Form*>(widget))
      form->SetModalResult(mrCancel);
    else if (auto* dialog = qobject_cast<QDialog*>(widget))
      dialog->reject();
    else
      widget->close();
  }
}

bool Application::Terminate() {
  // Set before the checks run, so a check that calls Ending() already gets true.
  gEnding = true;
  // A copy: a check may add or remove checks.
  const std::vector<TerminateCheck> checks = TerminateChecks();
  // An empty function counts as consent. A check removed during this round is still asked; one
  // added waits for the next Terminate.
  for (const TerminateCheck& c : checks)
    if (c.check && !c.check()) return false;
  QCoreApplication::exit(0);
  return true;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  if (cursorBlink_ && event != nullptr) cursorBlink_->Seen(*event);
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    // Tells Qt that the receiver did not handle the event.
    return false;
  }
}

}  // namespace ui
