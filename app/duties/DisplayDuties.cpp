// The periodic duties that show things: the start-up picture and the clock and call display of the handset, the
// information line with the message of the day, the bandwidth question and the warning line.
#include <QFont>
#include <QPainter>
#include <QTime>

#include <string>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "ui/controls/Label.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"

namespace app {
namespace {

// A label's link: its skin command, which a click reports to the main window in place of "Click" (a "START:"
// command opens there through HandleCommand_Global).
void SetHelpKeyword(ui::Control& Label, const std::string& Keyword) {
  Label.SetCommand(Keyword);
  Label.SetCursor(Keyword.empty() ? ui::crDefault : ui::crHandPoint);
}

// Text split at a separator character of the service's texts: its UTF-8 form when the text has it, else its
// single byte (Latin-1), as older services send.
std::vector<std::string> SplitAtMark(const std::string& Text, unsigned char Mark) {
  const std::string utf8{static_cast<char>(0xC2), static_cast<char>(Mark)};
  const std::string separator = Text.find(utf8) != std::string::npos ? utf8 : std::string(1, static_cast<char>(Mark));
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = Text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(Text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(Text.substr(start));
  return parts;
}

void ClearCanvas(QImage& Canvas) {
  if (Canvas.size() != QSize(kHandsetDisplayWidth, kHandsetDisplayHeight))
    Canvas = QImage(kHandsetDisplayWidth, kHandsetDisplayHeight, QImage::Format_RGB32);
  Canvas.fill(Qt::white);
}

QFont HandsetFont(int PointSize, bool Bold) {
  QFont font;
  font.setPointSize(PointSize);
  font.setBold(Bold);
  return font;
}

void DrawHandsetText(QPainter& Painter, int X, int Y, const std::string& Text) {
  Painter.drawText(QRect(X, Y, kHandsetDisplayWidth * 4, kHandsetDisplayHeight), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(Text));
}

}  // namespace

void TDesktopDuties::SendHandsetCanvas(uint32_t BacklightMs) {
  tCmHidObject* handset = Handset ? Handset() : nullptr;
  if (handset == nullptr) return;
  if (BacklightMs != 0) handset->KeepBacklight(BacklightMs);
  THandsetPicture& picture = handset->Bitmap;
  for (int y = 0; y < picture.Height && y < HandsetCanvas.height(); ++y)
    for (int x = 0; x < picture.Width && x < HandsetCanvas.width(); ++x)
      picture.Set(x, y, qGray(HandsetCanvas.pixel(x, y)) < 128);
  handset->ShowDisplay();
}

// Step 1: once, at the first tick.
void TDesktopDuties::MiscStep01_HandsetPortrait() {
  if (!ShowStartupPicture) return;
  ShowStartupPicture = false;
  host_.CallPortrait().reset();
  if (auto* image = dynamic_cast<ui::TImage*>(MainSkinComponent("Image_Call_Portrait")))
    host_.CallPortrait() = std::make_unique<ui::Bitmap>(image->Picture());
  ClearCanvas(HandsetCanvas);
  if (!Image3.isNull()) {
    QPainter painter(&HandsetCanvas);
    painter.drawImage((kHandsetDisplayWidth - Image3.width()) / 2, (kHandsetDisplayHeight - Image3.height()) / 2,
                      Image3);
  }
  SendHandsetCanvas(10000);
}

// Step 12: the status text on the information line unless the message of the day holds it.
void TDesktopDuties::MiscStep12_InfoLine() {
  const std::string registration = host_.RegistrationPanelText();
  const std::string text = host_.StatusPanelText() + " " + registration;
  if (text == InfoText) return;
  InfoText = text;
  auto* label = dynamic_cast<ui::TLabel*>(MainSkinComponent("L_Info"));
  if (label != nullptr && (label->Tag() == 1 || !host_.LoggedIn())) label->SetCaption(registration);
}

// Step 13: the service's messages of the day in turn, every 10 s.
void TDesktopDuties::MiscStep13_MessageOfTheDay() {
  const uint32_t now = Now();
  if (!host_.LoggedIn() || now - MessageOfTheDayTick <= 10000) return;
  MessageOfTheDayTick = now;
  std::string language = "ENG";
  if (auto settings = base::AppRegIniFile()) language = settings->ReadString("Options", "Language", "ENG");
  if (language.empty()) language = "ENG";
  std::string list = host_.ServiceValue("motd_" + language);
  if (list.empty()) list = host_.ServiceValue("motd");
  const std::vector<std::string> entries = SplitAtMark(list, 0xA7);
  // A position left over from a longer list starts it again.
  const size_t index = MessageOfTheDayIndex % entries.size();
  const std::string& entry = entries[index];
  MessageOfTheDayIndex = static_cast<uint32_t>((index + 1) % entries.size());
  const std::vector<std::string> parts = SplitAtMark(entry, 0xA4);
  const std::string text = parts[0];
  const std::string link = parts.size() > 1 ? parts[1] : std::string();
  auto* label = dynamic_cast<ui::TLabel*>(MainSkinComponent("L_Info"));
  if (label == nullptr || label->Caption() == text) return;
  if (text.empty()) {
    // An empty entry gives the line back to the status text, which holds it already or takes it at once: the line
    // is not left blank until the next step (every ten seconds, while the service sends no message).
    if (label->Tag() == 1) return;
    label->SetTag(1);
    SetHelpKeyword(*label, std::string());
    InfoText.clear();
    MiscStep12_InfoLine();
    return;
  }
  label->SetCaption(text);
  label->SetTag(0);
  SetHelpKeyword(*label, link.empty() ? std::string() : "START:http://" + link);
}

// Step 15: once per run, after the first log-in, while no connection speed was ever chosen.
void TDesktopDuties::MiscStep15_BandwidthQuestion() {
  if (BandwidthAsked || !host_.LoggedIn()) return;
  BandwidthAsked = true;
  if (host_.BandwidthChosen()) return;
  if (!CreateBandwidthDialog) {
    Log(3, "", {"MiscTimerTimer", "WARNING", "no bandwidth dialog"});
    return;
  }
  BandwidthDialog = CreateBandwidthDialog(host_.DialogOwner());
  if (BandwidthDialog) BandwidthDialog->show();
}

// Step 17: the clock at the top right, below it the call that rings, is being set up or is active, else the
// number being typed.
void TDesktopDuties::MiscStep17_HandsetClock() {
  const uint32_t now = Now();
  if (!host_.LoggedIn() || now - HandsetClockTick <= 1000) return;
  HandsetClockTick = now;
  ClearCanvas(HandsetCanvas);
  uint32_t backlight = 0;
  {
    QPainter painter(&HandsetCanvas);
    painter.setPen(Qt::black);
    const std::string clock = ClockText ? ClockText() : QTime::currentTime().toString("hh:mm:ss").toStdString();
    painter.setFont(HandsetFont(8, false));
    const int width = painter.fontMetrics().horizontalAdvance(QString::fromStdString(clock));
    DrawHandsetText(painter, kHandsetDisplayWidth - width, 0, clock);

    TQVO_Call* call = host_.FIND_DELIVERED_CALL();
    std::string text;
    if (call != nullptr) {
      text = host_.CallText(8, "Calling...");
      backlight = 5000;
    } else if ((call = host_.FIND_CALLING_CALL()) != nullptr) {
      text = host_.CallText(9, "Calling");
      backlight = 5000;
    } else if ((call = host_.FIND_ACTIVE_CALL()) != nullptr) {
      text = host_.CallText(29, "Call with");
    }
    if (call != nullptr) {
      DrawHandsetText(painter, 16, 16, text);
      painter.setFont(HandsetFont(12, true));
      DrawHandsetText(painter, 16, 32, call->DisplayName);
    } else {
      std::string number;
      if (ui::Form* window = MainWindowForm())
        if (auto* edit = dynamic_cast<ui::TEdit*>(window->FindComponentDeep("Edit_PhoneNum"))) number = edit->Text();
      painter.setFont(HandsetFont(12, true));
      DrawHandsetText(painter, 16, 20, number);
    }
  }
  SendHandsetCanvas(backlight);
}

// Step 20: the warning of the highest priority on the warning line, or the line hidden.
void TDesktopDuties::MiscStep20_LoadWarning() {
  // The telephony provider's link, while it cannot listen: its warning stands, with the reason.
  std::string why;
  if (host_.ProviderUnavailable(why)) {
    ProviderWarning.Text = "WARNING: The telephony provider is not available: " + why;
    ProviderWarning.StartTick = Now() == 0 ? 1 : Now();
  }
  auto* panel = dynamic_cast<ui::Control*>(MainSkinComponent("Panel_Warning"));
  if (panel == nullptr) return;
  std::string text, link;
  if (!CurrentWarning(text, link)) {
    panel->setVisible(false);
    return;
  }
  if (auto* label = dynamic_cast<ui::TLabel*>(MainSkinComponent("L_Warning"))) {
    if (label->Caption() != text) label->SetCaption(text);
    const bool web = link.size() >= 4 && base::SameText(link.substr(0, 4), "http");
    SetHelpKeyword(*label, web ? "START:" + link : std::string());
  }
  panel->setVisible(true);
}

}  // namespace app
