// The desktop form's call display hooks and timer, and the log of exceptions no handler caught.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/FormatText.h"
#include "platform/audio/SoundPlayer.h"
#include "ui/core/Application.h"

namespace app {

void TQVO_MainDesktopForm::InstallCallDisplay() {
  login_->LoginStepHooks.ResetCpuTest = [this] { ResetCpuTest(); };
  ui::Application::SetOnException([this](const std::exception& E) { ApplicationEvents1Exception(E); });
}

TQVO_MainDesktopForm::TOnExceptionReset::~TOnExceptionReset() { ui::Application::SetOnException(nullptr); }

void TQVO_MainDesktopForm::ApplicationEvents1Exception(const std::exception& E) {
  Log(0, "", {"Application exception", base::ExceptionClassName(E), base::ExceptionMessage(E)});
}

}  // namespace app
