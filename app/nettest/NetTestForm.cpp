#include "app/nettest/NetTestForm.h"

#include "app/nettest/NetTestSettings.h"
#include "app/nettest/NetTestTexts.h"
#include "base/sys/SysPaths.h"

namespace app {

TForm_NetTest::TForm_NetTest(ui::Component* owner, TNetTestSettings settings, bool slovenian,
                             TNetTestTimings timings, int timerMs)
    : ui::Form(owner), settings_(std::move(settings)), texts_(NetTestTexts(slovenian)), timings_(timings) {
  SetCaption(NetTestTextHalf("Quillet Network Test\\Quillet test omre\u017eja", slovenian));
  SetBounds(0, 0, 520, 420);
  auto label = [this](int top, const std::string& caption) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetBounds(12, top, 496, 18);
    l->SetCaption(caption);
    return l;
  };
  LInfo = label(10, NetTestTextHalf("Checks whether this computer reaches the service.\\"
                                    "Preveri, ali ta ra\u010dunalnik dose\u017ee storitev.", slovenian));
  LInfoStart = label(32, texts_[5]);
  LTestMessages = label(58, NetTestTextHalf("Test messages:\\Sporo\u010dila testa:", slovenian));
  MTestMessages = new TNetTestMemo(this);
  MTestMessages->SetParent(this);
  MTestMessages->SetBounds(12, 80, 496, 286);
  BStart = new ui::TButton(this);
  BStart->SetParent(this);
  BStart->SetBounds(12, 378, 120, 28);
  BStart->SetCaption(texts_[4]);
  BStart->OnClick = [this](ui::Component&) { BStartClick(); };
  BCopyToClipboard = new ui::TButton(this);
  BCopyToClipboard->SetParent(this);
  BCopyToClipboard->SetBounds(144, 378, 160, 28);
  BCopyToClipboard->SetCaption(NetTestTextHalf("Copy to clipboard\\Kopiraj v odlo\u017ei\u0161\u010de", slovenian));
  BCopyToClipboard->OnClick = [this](ui::Component&) { BCopyToClipboardClick(); };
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
  Timer1.stop();
  thread_.reset();  // sets Aborted first, so a run ends after its current test
}

void TForm_NetTest::SetState(TState state) {
  state_ = state;
  BStart->SetEnabled(state != TState::Aborting);
  BStart->SetCaption(texts_[state == TState::Idle ? 4 : state == TState::Running ? 6 : 8]);
  LInfoStart->SetCaption(texts_[state == TState::Idle ? 5 : state == TState::Running ? 7 : 9]);
}

void TForm_NetTest::BStartClick() {
  if (state_ == TState::Aborting) return;
  if (state_ == TState::Running) {
    if (thread_) thread_->Abort();
    SetState(TState::Aborting);
    return;
  }
  if (!thread_) thread_ = std::make_unique<tNetTestThread>(settings_, texts_, timings_);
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
  auto form = std::make_unique<TForm_NetTest>(owner, ReadNetTestSettings(defaults, base::ProgramBaseName()), slovenian);
  form->ShowModal();
}

}  // namespace app
