#pragma once
// Volume and mute at the sound card's mixer (the ALSA simple mixer of the device's card).
//
// A mixer is named by a device name: its card is the N of "(hw:N,M)" in the name, else the "default" card. Line
// component types map onto mixer elements:
//   MIXER_SPEAKERS (4)      playback "Master", else "PCM"
//   MIXER_WAVEOUT (4104)    playback "PCM", else "Master"
//   MIXER_WAVEIN (7)        capture "Capture", else "Mic"
//   MIXER_MICROPHONE (4099) capture "Mic", else "Capture"
// Volumes are 0..65535 across the element's range; the mute control of a capture line is its capture switch.
// Only the machine's real devices have mixers: with the null or file devices every call answers false.
#include <cstdint>
#include <string>

namespace callcontrol {

constexpr int32_t MIXER_SPEAKERS = 4;
constexpr int32_t MIXER_WAVEIN = 7;
constexpr int32_t MIXER_MICROPHONE = 4099;
constexpr int32_t MIXER_WAVEOUT = 4104;
constexpr uint32_t MIXER_CONTROL_MUTE = 0x20010002;
constexpr uint32_t MIXER_CONTROL_VOLUME = 0x50030001;

// The ALSA card of a device name: "hw:N" from "(hw:N,M)", else "default".
std::string MixerCardOf(const std::string& DeviceName);

// Output device Index (-1 the preferred one), Volume 0..1000: the speakers line, else the wave-out line.
bool SetOutputVolume(int32_t WaveOutDevice, int32_t Volume);
// Mixer index (FindMixerDevice), Volume 0..1000: the microphone's capture volume.
bool SetRecordVolume(int32_t Mixer, int32_t Volume);
bool SetRecordMute(int32_t Mixer, bool Mute);
// One value of the line's first control of the type; false and -1 when any step fails.
bool GetMixerControlValue(int32_t Mixer, int32_t ComponentType, uint32_t ControlType, int32_t& Value);
// Lines are named by their component type, so a line id is a component type.
bool SetMixerControlValue(int32_t Mixer, int32_t LineId, uint32_t ControlType, int32_t Value);
bool SetMixerComponentControl(int32_t Mixer, int32_t ComponentType, uint32_t ControlType, int32_t Value);

}  // namespace callcontrol
