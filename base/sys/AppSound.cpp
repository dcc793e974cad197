/*
 * Construction registers a sound event in the registry; each Play reads the event's file afresh,
 * so a changed setting applies at the next call, and passes it to the one player shared by the
 * whole program.
 */
#include "base/sys/AppSound.h"

#include <atomic>

#include "base/sys/FileSearch.h"
#include "base/sys/SysPaths.h"

namespace base {

namespace {
std::atomic<TSoundPlayerFn> gPlayer{nullptr};
}

void SetAppSoundPlayer(TSoundPlayerFn Player) { gPlayer.store(Player); }

TAppSound::TAppSound(const std::string& A, const std::string& E, const std::string& L, const std::string& SoundFile)
    : App(A.empty() ? ProgramBaseName() : A), Event(E), Label(L) {
  auto& reg = Registry();
  // An existing section keeps its label and ".current", so a sound the user chose survives
  // restarts; for App "Phone" and Event "Ring" the section is "Schemes\Apps\Phone\Ring".
  if (!reg.SectionExists(eventKey())) {
    reg.WriteString("EventLabels\\" + Event, "", Label);
    reg.WriteExpandString(eventKey() + "\\.current", "", SoundFile);
  }
  if (!SoundFile.empty()) reg.WriteString(eventKey() + "\\.default", "", SoundFile);
}

TAppSound::~TAppSound() = default;

tQelRegIniFile& TAppSound::Registry() {
  if (!registry_) registry_ = std::make_unique<tQelRegIniFile>(platform::RegRoot::CurrentUser, "\\AppEvents");
  return *registry_;
}

std::string TAppSound::CurrentSoundFile() {
  return ExpandEnvStrings(Registry().ReadString(eventKey() + "\\.current", "", ""));
}

void TAppSound::Play(uint32_t) {
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // replaces the player.
  TSoundPlayerFn player = gPlayer.load();
  if (!player) return;
  std::string file;
  try {
    file = CurrentSoundFile();
  } catch (const std::exception&) {
    // A failed settings read means silence, not an error for the caller.
    return;
  }
  if (!file.empty()) player(file);
}

std::string TStringResource::Text(int Index) const {
  return Index >= 0 && Index < Strings.Count() ? Strings.Strings(Index) : std::string();
}

}  // namespace base
