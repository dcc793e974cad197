// The media binding's file play, channel recording, conference and call recording, and the making of a WAV
// file from a raw recording.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/SysUtils.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "callcontrol/wave/WaveFile.h"

namespace callcontrol {

namespace {

// An empty name, a folder and a path that cannot be examined all give false. The error_code
// overload keeps a file system error from being thrown.
bool FileExists(const std::string& File) {
  std::error_code error;
  return !File.empty() && std::filesystem::is_regular_file(File, error);
}

}  // namespace

bool TPKRD_RTP_Library::START_PLAY_FILE(int32_t Channel, const std::string& File, bool Loop) {
  return Guard<bool>("START_PLAY_FILE", {ChannelIdText(Channel), File, Loop}, false, [&] {
    // The file is checked first, so a missing one gives false without an engine call. The engine's
    // answer for success is 0 here.
    return entries_.StartPlayFile && FileExists(File) && entries_.StartPlayFile(Channel, File.c_str(), Loop ? 1 : 0) == 0;
  });
}

bool TPKRD_RTP_Library::STOP_PLAY_FILE(int32_t Channel) {
  return Guard<bool>("STOP_PLAY_FILE", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.StopPlayFile && entries_.StopPlayFile(Channel) == 0; });
}

bool TPKRD_RTP_Library::IS_PLAYING_FILE(int32_t Channel) {
  // Asked over and over while a file plays: traced only when it fails.
  try {
    // Only an answer above 0 counts as playing, so a negative answer gives false just as 0 does.
    // The call does not go through Guard and so needs its own catch.
    return entries_.IsPlayingFile && entries_.IsPlayingFile(Channel) > 0;
  } catch (const std::exception& e) {
    LOG(0, "", {"IS_PLAYING_FILE", "EXCEPTION", ChannelIdText(Channel), e.what()});
  }
  return false;
}

int32_t TPKRD_RTP_Library::GET_PLAYBACK_POSITION(int32_t Channel) {
  return Guard<int32_t>("GET_PLAYBACK_POSITION", {ChannelIdText(Channel)}, -1, [&]() -> int32_t {
    return entries_.GetPlaybackPosition ? entries_.GetPlaybackPosition(Channel) : -1;
  });
}

int32_t TPKRD_RTP_Library::GET_FILE_DURATION(const std::string& File) {
  return Guard<int32_t>("GET_FILE_DURATION", {File}, -1, [&]() -> int32_t {
    // A missing entry and a missing file both give -1, so a caller must test for it before using
    // the result as a length.
    if (!entries_.GetFileDuration || !FileExists(File)) return -1;
    return entries_.GetFileDuration(File.c_str());
  });
}

bool TPKRD_RTP_Library::START_RECORD_CHANNEL(int32_t Channel, const std::string& File) {
  return Guard<bool>("START_RECORD_CHANNEL", {ChannelIdText(Channel), File}, false, [&] {
    // Unlike START_PLAY_FILE, this does not ask for an existing file, since a recording may be
    // about to create it.
    return entries_.StartRecordChannel && entries_.StartRecordChannel(Channel, File.c_str()) == 0;
  });
}

bool TPKRD_RTP_Library::STOP_RECORD_CHANNEL(int32_t Channel) {
  return Guard<bool>("STOP_RECORD_CHANNEL", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.StopRecordChannel && entries_.StopRecordChannel(Channel) == 0; });
}

bool TPKRD_RTP_Library::ADD_TO_CONFERENCE(int32_t Channel, bool Enable) {
  return Guard<bool>("ADD_TO_CONFERENCE", {ChannelIdText(Channel), Enable}, false, [&] {
    return entries_.AddToConference && entries_.AddToConference(Channel, Enable ? 1 : 0) == 0;
  });
}

// The engine gets just the callback and User; the channel is noted in this binding alone. The two
// call recording entries answer nonzero for success, the opposite of the file and channel
// recording entries above.
bool TPKRD_RTP_Library::AUDIO_START_RECORD_CALL(int32_t ChannelValue, RTP_RECORD_CALL_CALLBACK Callback,
                                                int32_t User) {
  return Guard<bool>("AUDIO_START_RECORD_CALL", {ChannelIdText(ChannelValue), User}, false, [&] {
    if (Tracing())
      LOG(5, "", {"AUDIO_START_RECORD_CALL", "OLD_CHANNEL: " + base::IntToHex(recordCallChannel_, 8) +
                                                 ", NEW_CHANNEL: " + base::IntToHex(ChannelValue, 8)});
    const bool started = entries_.AUDIO_StartRecordCall && entries_.AUDIO_StartRecordCall(Callback, User) != 0;
    // Noted only after a successful start, so a refused one leaves the earlier channel on record.
    if (started) recordCallChannel_ = ChannelValue;
    return started;
  });
}

bool TPKRD_RTP_Library::AUDIO_STOP_RECORD_CALL() {
  // Cleared before the engine is asked, so the note is gone even when the stop fails or the entry
  // is missing.
  recordCallChannel_ = 0;
  return Guard<bool>("AUDIO_STOP_RECORD_CALL", {}, false,
                     [&] { return entries_.AUDIO_StopRecordCall && entries_.AUDIO_StopRecordCall() != 0; });
}

// The bytes are copied unchanged, so the source must already hold 8 kHz A-law sound. The result
// lies beside the source, which is kept: rec.raw gives rec.WAV.
bool TPKRD_RTP_Library::ConvertRecordingToWav(const std::string& File) {
  return Guard<bool>("ConvertRecordingToWav", {File}, false, [&] {
    if (!FileExists(File)) return false;
    const std::string target = std::filesystem::path(File).replace_extension(".WAV").string();
    // A source that already carries the name would be overwritten by its own copy.
    if (target == File) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::fopen(File.c_str(), "rb"), &std::fclose);
    if (!source) return false;
    TWAVE_File wave;
    wave.SetMode(MMIO_CREATE | MMIO_WRITE);
    wave.SetFileName(target);
    wave.SetFormat(TWaveFormat::Alaw8k());
    if (wave.Open() != PKR_S_OK) return false;
    std::vector<uint8_t> buffer(16384);
    for (;;) {
      // A source of 40000 bytes is read as 16383, 16383 and 7234 bytes, and the next read of 0
      // ends the loop.
      const size_t got = std::fread(buffer.data(), 1, 16383, source.get());
      if (got == 0) break;
      if (wave.Write(buffer.data(), static_cast<int32_t>(got)) != static_cast<int32_t>(got)) return false;
    }
    // A read of 0 bytes means either the end of the file or a read error, and only ferror tells
    // them apart. An empty source therefore still gives true.
    return !std::ferror(source.get());
  });
}

}  // namespace callcontrol
