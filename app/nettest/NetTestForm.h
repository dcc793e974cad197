#pragma once
// TForm_NetTest: the network test dialog. "Run tests" starts a run of the worker thread, "Cancel" aborts it
// after the current test, and a timer moves the thread's text into the output box.
#include <QTimer>
#include <memory>

#include "app/nettest/NetTestMemo.h"
#include "app/nettest/NetTestThread.h"
#include "ui/controls/Label.h"
#include "ui/core/Form.h"
#include "ui/standard/Buttons.h"

namespace app {

class TForm_NetTest : public ui::Form {
 public:
  enum class TState { Idle, Running, Aborting };

  TForm_NetTest(ui::Component* owner, TNetTestSettings settings, bool slovenian = false,
                TNetTestTimings timings = {}, int timerMs = 100);
  // Aborts a run in progress and waits for the thread, which finishes its current test first.
  ~TForm_NetTest() override;
  std::string ClassName() const override { return "TForm_NetTest"; }

  TState State() const { return state_; }
  void BStartClick();
  void BCopyToClipboardClick();
  void Timer1Timer();

  ui::TLabel* LInfo;
  ui::TLabel* LInfoStart;
  ui::TLabel* LTestMessages;
  TNetTestMemo* MTestMessages;
  ui::TButton* BStart;
  ui::TButton* BCopyToClipboard;
  ui::TButton* BClose;
  QTimer Timer1;

 private:
  void SetState(TState state);
  const TNetTestSettings settings_;
  const std::vector<std::string> texts_;
  const TNetTestTimings timings_;
  TState state_ = TState::Idle;
  std::unique_ptr<tNetTestThread> thread_;  // made by the first start
};

// Makes the dialog with the settings of the user's store over `defaults`, shows it modally and frees it.
void ShowNetTest(ui::Component* owner, const TNetTestSettings& defaults, bool slovenian = false);

}  // namespace app
