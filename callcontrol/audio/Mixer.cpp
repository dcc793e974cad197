/*
 * Reads and sets the volume and mute of a sound card's lines through ALSA's simple mixer. The
 * public functions turn a device or mixer index into a device name; an empty name makes the call
 * return false. WithControl then opens the card behind that name, picks the first of two candidate
 * elements that has the wanted control and hands it to a callback that reads or writes it. No
 * mixer stays open between calls, while the table of ALSA functions is loaded once and shared.
 * Volumes run from 0 to 65535, except in SetOutputVolume and SetRecordVolume, which take 0 to
 * 1000.
 */
#include "callcontrol/audio/Mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <vector>

#include "callcontrol/audio/SoundDevices.h"
#include "platform/audio/SoundLibraries.h"

namespace callcontrol {

namespace {

// ALSA's simple mixer, loaded on first use: the mixer is only ever used beside PortAudio, which has
// loaded ALSA already, and a process that never touches a sound card does not map it.
struct AlsaMixer : platform::audio::LoadedLibrary {
  // The chain stops at the first function that cannot be bound and the result is then null, so
  // callers never see a table with gaps. A new function needs both a member below and a bind line
  // here; with the member alone it would stay null and loading would still succeed.
  static std::unique_ptr<AlsaMixer> Load(std::string* error) {
    auto lib = std::make_unique<AlsaMixer>();
    bool ok = lib->openFile("libasound.so.2", error) &&
            lib->bind(lib->mixer_attach, "snd_mixer_attach", error) &&
            lib->bind(lib->mixer_close, "snd_mixer_close", error) &&
            lib->bind(lib->mixer_find_selem, "snd_mixer_find_selem", error) &&
            lib->bind(lib->mixer_load, "snd_mixer_load", error) &&
            lib->bind(lib->mixer_open, "snd_mixer_open", error) &&
            lib->bind(lib->mixer_selem_get_capture_switch, "snd_mixer_selem_get_capture_switch", error) &&
            lib->bind(lib->mixer_selem_get_capture_volume, "snd_mixer_selem_get_capture_volume", error) &&
            lib->bind(lib->mixer_selem_get_capture_volume_range, "snd_mixer_selem_get_capture_volume_range", error) &&
            lib->bind(lib->mixer_selem_get_playback_switch, "snd_mixer_selem_get_playback_switch", error) &&
            lib->bind(lib->mixer_selem_get_playback_volume, "snd_mixer_selem_get_playback_volume", error) &&
            lib->bind(lib->mixer_selem_get_playback_volume_range, "snd_mixer_selem_get_playback_volume_range", error) &&
            lib->bind(lib->mixer_selem_has_capture_switch, "snd_mixer_selem_has_capture_switch", error) &&
            lib->bind(lib->mixer_selem_has_capture_volume, "snd_mixer_selem_has_capture_volume", error) &&
            lib->bind(lib->mixer_selem_has_playback_switch, "snd_mixer_selem_has_playback_switch", error) &&
            lib->bind(lib->mixer_selem_has_playback_volume, "snd_mixer_selem_has_playback_volume", error) &&
            lib->bind(lib->mixer_selem_id_set_index, "snd_mixer_selem_id_set_index", error) &&
            lib->bind(lib->mixer_selem_id_set_name, "snd_mixer_selem_id_set_name", error) &&
            lib->bind(lib->mixer_selem_register, "snd_mixer_selem_register", error) &&
            lib->bind(lib->mixer_selem_set_capture_switch_all, "snd_mixer_selem_set_capture_switch_all", error) &&
            lib->bind(lib->mixer_selem_set_capture_volume_all, "snd_mixer_selem_set_capture_volume_all", error) &&
            lib->bind(lib->mixer_selem_set_playback_switch_all, "snd_mixer_selem_set_playback_switch_all", error) &&
            lib->bind(lib->mixer_selem_set_playback_volume_all, "snd_mixer_selem_set_playback_volume_all", error) &&
            lib->bind(lib->mixer_selem_id_sizeof, "snd_mixer_selem_id_sizeof", error);
    return ok ? std::move(lib) : nullptr;
  }
  // decltype takes the signature from ALSA's header without using the function, so calls are
  // type-checked although the program need not be linked against the library.
  decltype(&::snd_mixer_attach) mixer_attach = nullptr;
  decltype(&::snd_mixer_close) mixer_close = nullptr;
  decltype(&::snd_mixer_find_selem) mixer_find_selem = nullptr;
  decltype(&::snd_mixer_load) mixer_load = nullptr;
  decltype(&::snd_mixer_open) mixer_open = nullptr;
  decltype(&::snd_mixer_selem_get_capture_switch) mixer_selem_get_capture_switch = nullptr;
  decltype(&::snd_mixer_selem_get_capture_volume) mixer_selem_get_capture_volume = nullptr;
  decltype(&::snd_mixer_selem_get_capture_volume_range) mixer_selem_get_capture_volume_range = nullptr;
  decltype(&::snd_mixer_selem_get_playback_switch) mixer_selem_get_playback_switch = nullptr;
  decltype(&::snd_mixer_selem_get_playback_volume) mixer_selem_get_playback_volume = nullptr;
  decltype(&::snd_mixer_selem_get_playback_volume_range) mixer_selem_get_playback_volume_range = nullptr;
  decltype(&::snd_mixer_selem_has_capture_switch) mixer_selem_has_capture_switch = nullptr;
  decltype(&::snd_mixer_selem_has_capture_volume) mixer_selem_has_capture_volume = nullptr;
  decltype(&::snd_mixer_selem_has_playback_switch) mixer_selem_has_playback_switch = nullptr;
  decltype(&::snd_mixer_selem_has_playback_volume) mixer_selem_has_playback_volume = nullptr;
  decltype(&::snd_mixer_selem_id_set_index) mixer_selem_id_set_index = nullptr;
  decltype(&::snd_mixer_selem_id_set_name) mixer_selem_id_set_name = nullptr;
  decltype(&::snd_mixer_selem_register) mixer_selem_register = nullptr;
  decltype(&::snd_mixer_selem_set_capture_switch_all) mixer_selem_set_capture_switch_all = nullptr;
  decltype(&::snd_mixer_selem_set_capture_volume_all) mixer_selem_set_capture_volume_all = nullptr;
  decltype(&::snd_mixer_selem_set_playback_switch_all) mixer_selem_set_playback_switch_all = nullptr;
  decltype(&::snd_mixer_selem_set_playback_volume_all) mixer_selem_set_playback_volume_all = nullptr;
  decltype(&::snd_mixer_selem_id_sizeof) mixer_selem_id_sizeof = nullptr;
};

// Null (after one line on stderr) when ALSA cannot be loaded.
const AlsaMixer* Alsa() {
  // A static local is initialised once, even with several threads. A failed load is remembered
  // too, so it is neither tried again nor reported twice.
  static const AlsaMixer* const loaded = [] {
    std::string error;
    auto lib = AlsaMixer::Load(&error);
    if (!lib) std::fprintf(stderr, "quillet: sound mixer unavailable (libasound.so.2): %s\n", error.c_str());
    return static_cast<const AlsaMixer*>(lib.release());  // kept to the end of the process
  }();
  return loaded;
}

// An open simple mixer on one card; closed with the object.
class CardMixer {
 public:
  // A constructor cannot return a failure, so any error leaves mixer_ null and Find then returns
  // null. Attaching, registering and loading must come in this order before elements can be looked
  // up.
  explicit CardMixer(const std::string& card) : alsa_(Alsa()) {
    // mixer_ also stays null when ALSA is not loaded, so a non-null mixer_ implies a usable alsa_;
    // the destructor and Find rely on that.
    if (!alsa_ || alsa_->mixer_open(&mixer_, 0) < 0) {
      mixer_ = nullptr;
      return;
    }
    if (alsa_->mixer_attach(mixer_, card.c_str()) < 0 || alsa_->mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
        alsa_->mixer_load(mixer_) < 0) {
      // The handle is open but of no use, so it is closed here and cleared to keep the destructor
      // from closing it again.
      alsa_->mixer_close(mixer_);
      mixer_ = nullptr;
    }
  }
  ~CardMixer() {
    if (mixer_) alsa_->mixer_close(mixer_);
  }
  // A copy would close the same handle a second time.
  CardMixer(const CardMixer&) = delete;
  CardMixer& operator=(const CardMixer&) = delete;

  // The element belongs to the open mixer and must not be used after this object is gone.
  snd_mixer_elem_t* Find(const char* name) {
    if (!mixer_) return nullptr;
    // The id is an opaque type whose size only the library knows, so a zero-filled buffer of that
    // size is made at run time.
    std::vector<char> storage(alsa_->mixer_selem_id_sizeof());
    auto* id = reinterpret_cast<snd_mixer_selem_id_t*>(storage.data());
    alsa_->mixer_selem_id_set_index(id, 0);
    alsa_->mixer_selem_id_set_name(id, name);
    return alsa_->mixer_find_selem(mixer_, id);
  }

 private:
  const AlsaMixer* alsa_;
  snd_mixer_t* mixer_ = nullptr;
};

// Two element names to try in turn, since cards differ in which of them they offer, and the
// direction that chooses between ALSA's capture and playback functions.
struct Line {
  bool capture;
  const char* first;
  const char* second;
};

// Speakers and wave output share the same two names in opposite order, as do wave input and
// microphone, so each falls back on the other's element. An unknown component returns false and
// leaves line untouched.
bool LineOf(int32_t component, Line& line) {
  switch (component) {
    case MIXER_SPEAKERS: line = {false, "Master", "PCM"}; return true;
    case MIXER_WAVEOUT: line = {false, "PCM", "Master"}; return true;
    case MIXER_WAVEIN: line = {true, "Capture", "Mic"}; return true;
    case MIXER_MICROPHONE: line = {true, "Mic", "Capture"}; return true;
    default: return false;
  }
}

// Requires an element from an open mixer, so Alsa() is not null here. Controls other than volume
// and mute give false, which is why the callbacks below can treat everything that is not mute as
// volume.
bool HasControl(snd_mixer_elem_t* e, const Line& line, uint32_t control) {
  if (control == MIXER_CONTROL_VOLUME)
    return line.capture ? Alsa()->mixer_selem_has_capture_volume(e) : Alsa()->mixer_selem_has_playback_volume(e);
  if (control == MIXER_CONTROL_MUTE)
    return line.capture ? Alsa()->mixer_selem_has_capture_switch(e) : Alsa()->mixer_selem_has_playback_switch(e);
  return false;
}

// The device name behind a mixer index; '' when the devices have no mixers.
std::string MixerName(int32_t mixer) {
  auto devices = SoundDevices();
  if (!devices || devices->kind() != "portaudio" || mixer < 0) return "";
  return GetMixerDeviceName(mixer);
}

// Runs f(element, line) on the first element of the line that has the control; false when there is none.
template <typename F>
bool WithControl(const std::string& deviceName, int32_t component, uint32_t control, F&& f) {
  Line line{};
  // Tested before any card is opened: without a name MixerCardOf would answer "default" and the
  // call would act on the wrong card.
  if (deviceName.empty() || !LineOf(component, line)) return false;
  // Has to outlive the call of f, because the element passed to it belongs to this mixer.
  CardMixer mixer(MixerCardOf(deviceName));
  for (const char* name : {line.first, line.second}) {
    snd_mixer_elem_t* e = mixer.Find(name);
    // An element that exists but lacks the control is passed over: if "Mic" has no capture volume,
    // "Capture" is tried. Once f has run its result is final, and a failure there does not lead on
    // to the second name.
    if (e && HasControl(e, line, control)) return f(e, line);
  }
  return false;
}

bool SetControl(const std::string& deviceName, int32_t component, uint32_t control, int32_t value) {
  return WithControl(deviceName, component, control, [&](snd_mixer_elem_t* e, const Line& line) {
    if (control == MIXER_CONTROL_MUTE) {
      // A switch is on when the line sounds; mute turns it off.
      const int on = value ? 0 : 1;
      return (line.capture ? Alsa()->mixer_selem_set_capture_switch_all(e, on)
                           : Alsa()->mixer_selem_set_playback_switch_all(e, on)) == 0;
    }
    long low = 0, high = 0;
    if ((line.capture ? Alsa()->mixer_selem_get_capture_volume_range(e, &low, &high)
                      : Alsa()->mixer_selem_get_playback_volume_range(e, &low, &high)) < 0)
      return false;
    const long clamped = std::clamp<long>(value, 0, 65535);
    // Maps 0..65535 onto the card's own range, multiplying first so that the fraction is not lost.
    // With a range of 0 to 87, the value 32767 gives 87 * 32767 / 65535 = 43.
    const long level = low + (high - low) * clamped / 65535;
    return (line.capture ? Alsa()->mixer_selem_set_capture_volume_all(e, level)
                         : Alsa()->mixer_selem_set_playback_volume_all(e, level)) == 0;
  });
}

// Brings 0..1000 to 0..65535, rounding down: 500 gives 32767 and 1000 gives 65535. Clamping comes
// first, which also keeps the product within 32 bits.
int32_t Scaled(int32_t volume) { return std::clamp(volume, 0, 1000) * 65535 / 1000; }

}  // namespace

std::string MixerCardOf(const std::string& DeviceName) {
  // Takes the card number from a name such as "USB Audio: - (hw:1,0)", giving "hw:1". The device
  // number after the comma is dropped, because a mixer belongs to the whole card.
  static const std::regex kCard(R"(\(hw:(\d+),)");
  std::smatch match;
  if (std::regex_search(DeviceName, match, kCard)) return "hw:" + match[1].str();
  return "default";
}

bool SetOutputVolume(int32_t WaveOutDevice, int32_t Volume) {
  auto devices = SoundDevices();
  if (!devices || devices->kind() != "portaudio") return false;
  // A negative index means the default playback device.
  const std::string name = WaveOutDevice < 0 ? GetDefaultPlaybackDevice() : GetWaveOutDeviceName(WaveOutDevice);
  // The second call matters when "Master" has a volume but setting it fails: the first call ends
  // there, while the second starts with "PCM".
  return SetControl(name, MIXER_SPEAKERS, MIXER_CONTROL_VOLUME, Scaled(Volume)) ||
         SetControl(name, MIXER_WAVEOUT, MIXER_CONTROL_VOLUME, Scaled(Volume));
}

bool SetRecordVolume(int32_t Mixer, int32_t Volume) {
  return SetMixerComponentControl(Mixer, MIXER_MICROPHONE, MIXER_CONTROL_VOLUME, Scaled(Volume));
}

bool SetRecordMute(int32_t Mixer, bool Mute) {
  return SetMixerComponentControl(Mixer, MIXER_MICROPHONE, MIXER_CONTROL_MUTE, Mute ? 1 : 0);
}

bool GetMixerControlValue(int32_t Mixer, int32_t ComponentType, uint32_t ControlType, int32_t& Value) {
  // Value stays -1 unless the read succeeds, so a caller that ignores the result cannot mistake an
  // old value for a new one.
  Value = -1;
  int32_t read = -1;
  bool ok = WithControl(MixerName(Mixer), ComponentType, ControlType, [&](snd_mixer_elem_t* e, const Line& line) {
    // Only the front left channel is read, whereas setting writes all channels; with unequal
    // channels the result describes that one alone.
    const auto channel = SND_MIXER_SCHN_FRONT_LEFT;
    if (ControlType == MIXER_CONTROL_MUTE) {
      int on = 0;
      if ((line.capture ? Alsa()->mixer_selem_get_capture_switch(e, channel, &on)
                        : Alsa()->mixer_selem_get_playback_switch(e, channel, &on)) < 0)
        return false;
      // The switch is on while the line sounds, so the mute value is its opposite, as in
      // SetControl.
      read = on ? 0 : 1;
      return true;
    }
    long low = 0, high = 0, level = 0;
    // An empty range counts as a failure, since the scaling below divides by high - low.
    if ((line.capture ? Alsa()->mixer_selem_get_capture_volume_range(e, &low, &high)
                      : Alsa()->mixer_selem_get_playback_volume_range(e, &low, &high)) < 0 ||
        (line.capture ? Alsa()->mixer_selem_get_capture_volume(e, channel, &level)
                      : Alsa()->mixer_selem_get_playback_volume(e, channel, &level)) < 0 ||
        high <= low)
      return false;
    // The reverse of the scaling in SetControl, but rounding makes it inexact: on a range of 0 to
    // 87, a value set as 32767 is stored as 43 and reads back as 43 * 65535 / 87 = 32390.
    read = static_cast<int32_t>((level - low) * 65535 / (high - low));
    return true;
  });
  if (ok) Value = read;
  return ok;
}

// LineId is used as a component type, so it takes the same MIXER_ constants as
// SetMixerComponentControl.
bool SetMixerControlValue(int32_t Mixer, int32_t LineId, uint32_t ControlType, int32_t Value) {
  return SetMixerComponentControl(Mixer, LineId, ControlType, Value);
}

bool SetMixerComponentControl(int32_t Mixer, int32_t ComponentType, uint32_t ControlType, int32_t Value) {
  return SetControl(MixerName(Mixer), ComponentType, ControlType, Value);
}

}  // namespace callcontrol
