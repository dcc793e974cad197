// Line slotNames: the busy-lamp keys a skin places on any skinned form, each showing the contact bound to it by the
// contact's "LinesSlot".
#include <cctype>
#include <vector>

#include "app/forms/DesktopForm.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/standard/Image.h"

namespace app {
namespace {

// Shows contacts and their call state on the line keys of the skinned forms. A refresh gathers the
// slot names from the controls of every skin engine, gives each slot to the first contact in the
// list that names it, and resets the slots left over. The controls are found by their command
// prefix on each pass and not remembered, so a changed skin is picked up at the next refresh.
constexpr const char* kSlotPrefix = "LINE:";

// The slot of a control's command "LINE:<slot>[:<more>]": its second ":"-separated field.
std::string SlotOfCommand(const std::string& command) {
  const size_t start = command.find(':') + 1;
  // For "LINE:12:x" start is 5 and the next colon is at 7, giving "12". Without a second colon the
  // length is huge and substr stops at the end of the text.
  return command.substr(start, command.find(':', start) - start);
}

bool SameSlotName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void ShowSlotImage(ui::TQelSkinEngine& engine, ui::TImage& image, int state, const std::string& status) {
  // The hint is set before the checks, so an image without a picture list still shows the status
  // and keeps its own picture.
  image.SetHint(status);
  image.SetShowHint(!status.empty());
  auto* image2 = dynamic_cast<ui::tImage2*>(&image);
  if (image2 == nullptr || image2->ImageListName.empty()) return;
  auto* list = dynamic_cast<ui::TImageList*>(engine.FindComponentR(image2->ImageListName));
  if (list == nullptr || list->Count() == 0) return;
  // The lamp starts empty: a picture the list cannot give leaves no earlier state showing.
  ui::Bitmap picture;
  // A state outside the list falls back to picture 0: with 4 pictures, state 3 shows picture 3 and
  // state 4 shows picture 0.
  list->GetBitmap(state > 0 && list->Count() > state ? state : 0, picture);
  image.SetPicture(picture);
}

}  // namespace

// Adds each slot name once, ignoring case and keeping the first spelling met. Names already in
// List count as known.
void TQVO_MainDesktopForm::CollectLineSlots(base::TStringList& List) {
  ui::ForEachSkinEngine([&List](ui::TQelSkinEngine& engine) {
    std::vector<ui::Component*> controls;
    engine.FindComponentsByCommandPrefixR(kSlotPrefix, &controls);
    for (ui::Component* component : controls) {
      auto* control = dynamic_cast<ui::Control*>(component);
      if (control == nullptr) continue;
      const std::string slot = SlotOfCommand(control->Command());
      bool known = false;
      for (int i = 0; i < List.Count() && !known; ++i) known = SameSlotName(List.Strings(i), slot);
      if (!known) List.Add(slot);
    }
  });
}

// Updates every control of the slot on all skin engines according to its type: a label gets the
// name and Hint, an image the state and Status, a button only Hint.
void TQVO_MainDesktopForm::ShowLineSlot(const std::string& Slot, int State, const std::string& Status,
                                        const std::string& Name, const std::string& Hint) {
  ui::ForEachSkinEngine([&](ui::TQelSkinEngine& engine) {
    std::vector<ui::Component*> controls;
    engine.FindComponentsByCommandPrefixR(kSlotPrefix, &controls);
    for (ui::Component* component : controls) {
      auto* control = dynamic_cast<ui::Control*>(component);
      if (control == nullptr || !SameSlotName(SlotOfCommand(control->Command()), Slot)) continue;
      if (auto* label = dynamic_cast<ui::TLabel*>(control)) {
        label->SetCaption(Name);
        label->SetHint(Hint);
        label->SetShowHint(!Hint.empty());
      } else if (auto* image = dynamic_cast<ui::TImage*>(control)) {
        ShowSlotImage(engine, *image, State, Status);
      } else if (auto* button = dynamic_cast<ui::TQelFancyButton*>(control)) {
        button->SetHint(Hint);
        button->SetShowHint(!Hint.empty());
      }
    }
  });
}

void TQVO_MainDesktopForm::RefreshLineSlots() {
  base::TStringList slotNames;
  CollectLineSlots(slotNames);
  // Runs parallel to slotNames by index, so slotNames must not change from here on.
  std::vector<bool> served(static_cast<size_t>(slotNames.Count()), false);
  {
    // Held while the contacts are read and their slots drawn; the block ends before the unused
    // slots are reset, which needs no contact.
    platform::Lock guard(Contacts().List.Lock);
    for (const auto& contact : Contacts().List.Items) {
      const std::string slot = contact->Properties.Values("LinesSlot");
      if (slot.empty()) continue;
      const int index = slotNames.IndexOf(slot);
      if (index < 0 || served[static_cast<size_t>(index)]) continue;
      served[static_cast<size_t>(index)] = true;
      std::string status;
      int state = 0;
      const std::vector<TQVO_Contact_CallStatus> calls = contact->CallStatus();
      if (!calls.empty()) {
        // Only the contact's first call counts; with no call the state stays 0 and the status
        // empty.
        status = calls.front().Text;
        state = calls.front().LineState();
      }
      std::string hint =
          contact->Properties.Values("DisplayName") + "\r\n" + contact->Properties.Values("VoipPhone");
      // Trimming removes the line break left when one part is missing: no name and the phone "12"
      // give "12". With both missing the hint is empty and is switched off.
      const size_t first = hint.find_first_not_of(" \t\r\n");
      hint = first == std::string::npos ? std::string()
                                        : hint.substr(first, hint.find_last_not_of(" \t\r\n") + 1 - first);
      ShowLineSlot(slotNames.Strings(index), state, status, contact->ContactName(), hint);
    }
  }
  // Without this pass a slot whose contact has gone would keep the old name and lamp.
  for (int i = 0; i < slotNames.Count(); ++i)
    if (!served[static_cast<size_t>(i)]) ShowLineSlot(slotNames.Strings(i), 0, "", "", "");
}

}  // namespace app
