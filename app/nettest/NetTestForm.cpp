/*
 * Builds the network test dialog and ties its buttons and timer to one worker thread. BStartClick
 * starts a run or asks a running one to stop, and Timer1Timer moves the worker's text into the
 * memo and notices the end of a run. The state goes from Idle to Running, perhaps to Aborting, and
 * back to Idle only in a timer tick. The form's methods touch the controls, while the worker only
 * fills a buffer.
 */
#include "app/nettest/NetTestForm.h"

#include "app/nettest/NetTestSettings.h"
#include "app/nettest/NetTestTexts.h"
#include "base/core/LogHook.h"
#include "base/sys/SysPaths.h"
#include "ui/forms/SkinEngine.h"

namespace app {

// The controls must exist before the skin is loaded, and the captions are set after it because a
// skin may overwrite them. The timer starts last, so a tick finds the form complete.
TForm_NetTest::TForm_NetTest(ui::Component* owner, TNetTestSettings settings, bool slovenian,
                             TNetTestTimings timings, int timerMs)
    : ui::Form(owner), settings_(std::move(settings)), texts_(NetTestTexts(slovenian)), timings_(timings) {
  SetName("Form_NetTest");
  SetBounds(0, 0, 520, 420);
  auto label = [this](const char* name, int top) {
    auto* l = new ui::TLabel(this);
    l->SetName(name);
    l->SetParent(this);
    l->SetAutoSize(false);
    l->SetBounds(16, top, 488, 16);
    return l;
  };
  LInfo = label("LInfo", 14);
  LInfoStart = label("LInfoStart", 36);
  LTestMessages = label("LTestMessages", 62);
  MTestMessages = new TNetTestMemo(this);
  MTestMessages->SetName("MTestMessages");
  MTestMessages->SetParent(this);
  MTestMessages->SetBounds(16, 82, 488, 282);
  BStart = new ui::TButton(this);
  BStart->SetName("BStart");
  BStart->SetParent(this);
  BStart->SetBounds(16, 376, 120, 28);
  BStart->OnClick = [this](ui::Component&) { BStartClick(); };
  BCopyToClipboard = new ui::TButton(this);
  BCopyToClipboard->SetName("BCopyToClipboard");
  BCopyToClipboard->SetParent(this);
  BCopyToClipboard->SetBounds(148, 376, 160, 28);
  BCopyToClipboard->OnClick = [this](ui::Component&) { BCopyToClipboardClick(); };
  // The look is the skin's, as every window's; a skin without this window leaves the designed one.
  try {
    (new ui::TQelSkinEngine(this))->LoadSkinFromFile(ui::SkinEnginePackagePath());
  } catch (const std::exception& e) {
    base::LogMessage(3, "QVO", std::string("TForm_NetTest\tWARNING\tskin\t") + e.what());
  }
  // The texts are the dialog's own, in the interface language, whatever the skin wrote.
  SetCaption(NetTestTextHalf("Quillet Network Test\\Quillet test omre\u017eja", slovenian));
  LInfo->SetCaption(NetTestTextHalf("Checks whether this computer reaches the service.\\"
                                    "Preveri, ali ta ra\u010dunalnik dose\u017ee storitev.", slovenian));
  // Texts 5 and 4 are the ones SetState picks for Idle, which matches the initial state_.
  LInfoStart->SetCaption(texts_[5]);
  LTestMessages->SetCaption(NetTestTextHalf("Test messages:\\Sporo\u010dila testa:", slovenian));
  BStart->SetCaption(texts_[4]);
  BCopyToClipboard->SetCaption(NetTestTextHalf("Copy to clipboard\\Kopiraj v odlo\u017ei\u0161\u010de", slovenian));
  // Off-screen: only the Escape key uses it.
  BClose = new ui::TButton(this);
  BClose->SetParent(this);
  BClose->SetBounds(-1000, -1000, 80, 28);
  BClose->SetCaption(texts_[6]);
  BClose->SetCancel(true);
  BClose->OnClick = [this](ui::Component&) { Close(); };
  Timer1.setInterval(timerMs);
  QObject::connect(&Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
  Timer1.start();
}

TForm_NetTest::~TForm_NetTest() {
  // Stopped first, so that no tick reaches thread_ while it is being taken down.
  Timer1.stop();
  thread_.reset();  // sets Aborted first, so a run ends after its current test
}

void TForm_NetTest::SetState(TState state) {
  state_ = state;
  BStart->SetEnabled(state != TState::Aborting);
  // Button and hint texts lie in pairs in the table: 4 and 5 for Idle, 6 and 7 for Running, 8 and
  // 9 for Aborting. Moving table entries breaks this.
  BStart->SetCaption(texts_[state == TState::Idle ? 4 : state == TState::Running ? 6 : 8]);
  LInfoStart->SetCaption(texts_[state == TState::Idle ? 5 : state == TState::Running ? 7 : 9]);
}

void TForm_NetTest::BStartClick() {
  // The button is disabled in this state, but the method is public and can be called directly.
  if (state_ == TState::Aborting) return;
  if (state_ == TState::Running) {
    if (thread_) thread_->Abort();
    SetState(TState::Aborting);
    return;
  }
  if (!thread_) thread_ = std::make_unique<tNetTestThread>(settings_, texts_, timings_);
  // Start raises the running flag before it returns, so the next tick can't take the new run for
  // an ended one. If it throws, the state stays Idle.
  thread_->Start();
  SetState(TState::Running);
}

void TForm_NetTest::BCopyToClipboardClick() { MTestMessages->CopyAllToClipboard(); }

void TForm_NetTest::Timer1Timer() {
  if (!thread_) return;
  // Seen before the output is taken: the run's closing texts are in the buffer once it has ended, and the form turns
  // idle only with them shown.
  const bool ended = !thread_->Running();
  std::string text = thread_->TakeOutput();
  if (!text.empty()) {
    MTestMessages->Append(text);
    MTestMessages->TextEdit()->setFocus();
  }
  if (ended && state_ != TState::Idle) SetState(TState::Idle);
}

void ShowNetTest(ui::Component* owner, const TNetTestSettings& defaults, bool slovenian) {
  // ShowModal returns once the dialog is closed; the unique_ptr then destroys the form, which may
  // still wait for the current test.
  auto form = std::make_unique<TForm_NetTest>(owner, ReadNetTestSettings(defaults, base::ProgramBaseName()), slovenian);
  form->ShowModal();
}

}  // namespace app
