#pragma once
// Sound events registered in the user's settings under "\AppEvents", and the string holder components.
#include <memory>
#include <string>

#include "base/StringList.h"
#include "base/settings/RegSettings.h"
#include "base/threads/BaseClasses.h"

namespace base {

// Plays a sound file without waiting; installed by the unit that owns the sound devices. Must not throw.
using TSoundPlayerFn = void (*)(const std::string& FileName);
void SetAppSoundPlayer(TSoundPlayerFn Player);

class TAppSound : public tCObject {
 public:
  // Registers the event: label and ".current" only when the event is new, ".default" whenever SoundFile is
  // not empty. An empty App is the program's base name.
  TAppSound(const std::string& App, const std::string& Event, const std::string& Label,
            const std::string& SoundFile);
  ~TAppSound() override;

  // The event's current sound file, with "%VAR%" expanded.
  std::string CurrentSoundFile();
  // Hands the current sound file to the sound player and returns at once (Flags 0: asynchronous, the only
  // form offered). Does nothing without a player or a file.
  void Play(uint32_t Flags = 0);

  const std::string App, Event, Label;
  tQelRegIniFile& Registry();

 private:
  std::string eventKey() const { return "Schemes\\Apps\\" + App + "\\" + Event; }
  std::unique_ptr<tQelRegIniFile> registry_;
};

// A component that keeps a list of texts with its owner.
class TStringHolder : public tCComponent {
 public:
  using tCComponent::tCComponent;
  TStringList Strings;
};

// Texts by index; an index outside the list gives the empty text.
class TStringResource : public TStringHolder {
 public:
  using TStringHolder::TStringHolder;
  std::string Text(int Index) const;
};

}  // namespace base
