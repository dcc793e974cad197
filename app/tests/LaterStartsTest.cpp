// Later starts handed to the program's main window through an instance block, by real starts of a small program
// that runs the single-instance guard: their command lines wait while a modal question is open (the one a call
// link raises) and run in their order once it closes, none lost.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/instance/InstanceGuard.h"
#include "platform/Random.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

extern char** environ;

namespace {

// A later start: the probe program under the test's own name, with one argument; its pid.
pid_t StartLater(const std::string& program, const std::string& argument) {
  std::vector<std::string> all{program, argument};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Its exit code once it has ended; -1 while it runs.
int ExitCodeIfEnded(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the GUI thread's events until `done` holds or `ms` have passed; the last result of `done`.
bool ServeUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (elapsed.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class LaterStartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string id = platform::NewGuidHex().substr(0, 12);
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    probe_ = env_.root() + "/probe_" + id;
    std::filesystem::copy_file(INSTANCE_PROBE, probe_);
    std::filesystem::permissions(probe_, std::filesystem::perms::owner_all);
    // This process owns the block, as the running program does.
    owner_ = std::make_unique<base::InstanceGuard>(base::InstanceMappingName(probe_), "owner");
    ASSERT_EQ(owner_->Result(), base::InstanceGuard::Start::First);

    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::MainWindow, nullptr);
    ASSERT_TRUE(app::MainWindow->Started());
    app::MainWindow->TakeInstanceCommand = [this] { return owner_->TakeCommand(); };
    // The starts wake the window, as they wake the running program.
    ASSERT_TRUE(owner_->Listen([window = app::MainWindow] { window->LaterStartArrived(); }));
    EXPECT_EQ(app::MainWindow->LaterStartTimer, nullptr) << "no poll for later starts";
    app::MainWindow->CommandTrace = [this](const std::string& command) { commands_.push_back(command); };
  }
  void TearDown() override {
    if (owner_) owner_->StopListening();
    if (app::MainWindow != nullptr) app::MainWindow->TakeInstanceCommand = nullptr;
    app::DestroyForms();
    ui::FreeSkinFileManager();
    owner_.reset();  // the block's last holder: its file goes with it
  }

  testsupport::TestEnvironment env_;
  std::string probe_;
  std::unique_ptr<base::InstanceGuard> owner_;
  std::vector<std::string> commands_;
};

TEST_F(LaterStartsTest, TenStartsWaitForAnOpenQuestionAndRunInTheirOrderOnceItCloses) {
  // The call link's question opens from the window's own timer; what follows is driven from inside its loop.
  const pid_t link = StartLater(probe_, "qtest://5550100?cmd=add&IM=ann@example.org");
  ASSERT_GT(link, 0);
  std::vector<std::string> numbers;
  for (int i = 1; i <= 10; ++i) numbers.push_back("55501" + std::string(i < 10 ? "0" : "") + std::to_string(i));

  struct {
    QMessageBox* box = nullptr;
    size_t started = 0;
    pid_t running = -1;
    std::vector<int> codes;
    std::vector<std::string> seenWhileOpen;
    size_t queuedWhileOpen = 0;
    bool closed = false;
  } run;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (run.closed) return;
    if (run.box == nullptr) {
      run.box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return;
    }
    // One later start after the other, each once the one before has handed its line over.
    if (run.running > 0) {
      const int code = ExitCodeIfEnded(run.running);
      if (code < 0) return;
      run.codes.push_back(code);
      run.running = -1;
    }
    if (run.started < numbers.size()) {
      run.running = StartLater(probe_, numbers[run.started++]);
      return;
    }
    if (app::MainWindow->LaterStarts.size() < numbers.size()) return;
    run.seenWhileOpen = commands_;
    run.queuedWhileOpen = app::MainWindow->LaterStarts.size();
    run.closed = true;
    run.box->button(QMessageBox::No)->click();
  });
  driver.start(20);

  ASSERT_TRUE(ServeUntil([&] { return commands_.size() == 1 + numbers.size(); }, 60000))
      << commands_.size() << " commands; question seen: " << (run.box != nullptr)
      << ", starts made: " << run.started;
  EXPECT_EQ(ExitCodeIfEnded(link), base::kSecondStartExitCode);
  EXPECT_EQ(run.codes, std::vector<int>(numbers.size(), base::kSecondStartExitCode));
  // While the question was open, only the command that raised it had run; every later line waited, none lost.
  ASSERT_EQ(run.seenWhileOpen.size(), 1u);
  EXPECT_EQ(run.seenWhileOpen[0].rfind("QVO_ADD_CONTACT_FROM_URL:5550100\t", 0), 0u) << run.seenWhileOpen[0];
  EXPECT_EQ(run.queuedWhileOpen, numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(commands_[1 + i], "QVO_DIAL_NUMBER:" + numbers[i]);
}

}  // namespace
