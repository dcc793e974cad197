/*
 * Carries out the media operations on one voice engine shared by the whole process. An operation
 * works on its own shared_ptr copy from engine(), so the object stays allocated until the
 * operation ends even when finalize() drops the member meanwhile. lifeMutex_ serialises start and
 * stop, recordMutex_ guards the recording stream and engineMutex_ just the pointer; where they
 * nest they are taken in that order. Statistics of a channel that stops sending leave through the
 * SIP user agent, not through this class.
 */
#include "engine/media/MediaAdapter.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log/LogHook.h"
#include "engine/SipUaEvent.h"
#include "engine/sip/SipUa.h"
#include "platform/ThreadSafety.h"

namespace engine::media {

namespace {

// Used both as the tone's length and as the wait after it, so the two stay equal.
constexpr int kLocalToneMs = 200;
constexpr int kToneLevel = 10;

// A whole decimal number, blanks around it allowed.
bool ParseNumber(const char* text, int& value) {
  // The text must not be null; both callers make sure of that. Use `value` only after a true
  // result, since "12x" returns false but has already stored 12.
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  // from_chars accepts a minus sign but no plus, so a leading plus is dropped first: " +5 " gives
  // 5.
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return !view.empty() && error == std::errc() && end == view.data() + view.size();
}

}  // namespace

std::string RtcpStatisticsText(const ve::RtcpStatistics& s) {
  // Large enough for the extremes: 13 characters of prefix, nine numbers of at most 11 and eight
  // separators of 2 make 128. The cast of the loss fraction keeps it within 0 to 65535, so it
  // never prints as negative.
  char text[256];
  std::snprintf(text, sizeof text, "$RTCP_STATS: %i, %i, %i, %i, %i, %i, %i, %i, %i", s.bytesReceived,
                s.packetsReceived, s.bytesSent, s.packetsSent, s.rttMs, s.cumulativeLost, s.extendedMaxSeq,
                static_cast<int>(static_cast<uint16_t>(s.fractionLost)), s.jitter);
  return text;
}

ve::CodecInst RecordingFormat() {
  ve::CodecInst format{};
  std::strcpy(format.plname, "pcma");
  format.plfreq = 8000;
  return format;
}

MediaAdapter& MediaAdapter::instance() {
  static MediaAdapter adapter;
  return adapter;
}

std::shared_ptr<ve::IVoiceEngine> MediaAdapter::engine() const {
  platform::Lock lock(engineMutex_);
  return engine_;
}

int32_t MediaAdapter::initialize() {
  platform::Lock life(lifeMutex_);
  // Checked while lifeMutex_ is held, so two simultaneous starts cannot create two engines.
  if (engine()) return 1;
  std::shared_ptr<ve::IVoiceEngine> created = ve::CreateVoiceEngine();
  if (!created || created->Init() == -1) return 0;
  created->SetECStatus(2);
  created->SetDTMFFeedbackStatus(1);
  created->SetNetworkStatus(2);
  // The engine is published only after Init and the default settings, so no other thread gets one
  // that is half set up.
  platform::Lock lock(engineMutex_);
  engine_ = std::move(created);
  return 1;
}

void MediaAdapter::finalize() {
  platform::Lock life(lifeMutex_);
  // Must come before engine_ is emptied: stopRecordCall() finds the engine through engine() and
  // would otherwise free the stream without telling the engine to stop writing to it.
  stopRecordCall();
  std::shared_ptr<ve::IVoiceEngine> running;
  {
    platform::Lock lock(engineMutex_);
    // Operations that begin after this find no engine. Terminate then runs outside engineMutex_,
    // so they get their failure value without waiting for it.
    running = std::move(engine_);
  }
  if (!running) return;
  try {
    running->Terminate();
  } catch (...) {
    base::LogCaughtException("RTP", "TERMINATE");
  }
}

int32_t MediaAdapter::setProperty(const char* name, const char* value) {
  auto e = engine();
  int number = 0;
  // The value is parsed before the name is looked at, so a malformed number gives -1 even for a
  // known name.
  if (!e || name == nullptr || value == nullptr || !ParseNumber(value, number)) return -1;
  if (strcasecmp(name, "TOUCH_TONE_FEEDBACK") == 0) return e->SetDTMFFeedbackStatus(number);
  if (strcasecmp(name, "AUTOMATIC_GAIN_CONTROL_STATUS") == 0) return e->SetAGCStatus(number);
  if (strcasecmp(name, "NOISE_SUPPRESSION_STATUS") == 0) return e->SetNRStatus(number);
  if (strcasecmp(name, "ECHO_CANCELLATION_STATUS") == 0) return e->SetECStatus(number);
  if (strcasecmp(name, "ECHO_CANCELLATION_TYPE") == 0) return e->SetECType(number);
  if (strcasecmp(name, "ENABLE_RTCP") == 0) {
    enableRtcp_ = number;
    return 0;
  }
  return -1;
}

int32_t MediaAdapter::payloadDetails(int32_t index, char* buffer, int32_t size) {
  auto e = engine();
  if (!e || buffer == nullptr || size <= 0) return 0;
  ve::CodecInst codec{};
  if (e->GetCodec(index, codec) != 0) return 0;
  // The length is bounded by the array, so a name that fills it without a terminating zero is not
  // read past its end.
  std::string name(codec.plname, strnlen(codec.plname, sizeof codec.plname));
  std::snprintf(buffer, static_cast<size_t>(size), "%s=%d/%d", name.c_str(), codec.pltype, codec.plfreq);
  return 1;
}

int32_t MediaAdapter::setCodecByName(int32_t channel, const char* codec, int32_t payloadType, bool send) {
  auto e = engine();
  if (!e || codec == nullptr) return -1;
  // "NAME" or "NAME/RATE": the rate picks among codecs of one name (speex at 8 and 16 kHz).
  const std::string_view text(codec);
  // Without a slash find() gives npos and the name is the whole text, which the size comparison
  // below detects. "speex/16000" splits into "speex" and 16000; "speex/" has an empty rate and is
  // refused.
  const std::string_view name = text.substr(0, text.find('/'));
  int rate = 0;
  if (name.size() != text.size()) {
    const std::string rateText(text.substr(name.size() + 1));
    if (!ParseNumber(rateText.c_str(), rate) || rate <= 0) return -1;
  }
  std::vector<ve::CodecInst> matches;
  int count = e->GetNofCodecs();
  for (int i = 0; i < count; ++i) {
    ve::CodecInst entry{};
    if (e->GetCodec(i, entry) != 0) continue;
    entry.plname[sizeof entry.plname - 1] = '\0';
    // The lengths are compared first because strncasecmp looks at name.size() characters only and
    // would accept a longer codec name that merely begins with the wanted one.
    if (std::strlen(entry.plname) != name.size() || strncasecmp(entry.plname, name.data(), name.size()) != 0) continue;
    if (rate != 0 && entry.plfreq != rate) continue;
    matches.push_back(entry);
  }
  // A bare name means the 8 kHz codec of that name, as it always did. Only receiving on the engine's own payload
  // numbers takes every codec of the name, each on its own number.
  if (rate == 0 && matches.size() > 1 && (send || payloadType != 0)) {
    auto narrow = std::find_if(matches.begin(), matches.end(), [](const ve::CodecInst& c) { return c.plfreq == 8000; });
    // Without an 8 kHz entry the first in the engine's order is taken. For speex at both rates,
    // receiving with payload type 0 skips this and registers both, while payload type 97 leaves
    // just the 8 kHz one, as one number cannot stand for two codecs.
    matches = {narrow != matches.end() ? *narrow : matches.front()};
  }
  int32_t result = -1;
  for (ve::CodecInst& entry : matches) {
    if (payloadType != 0) entry.pltype = payloadType;
    int r = send ? e->SetSendCodec(channel, entry) : e->SetRecPayloadType(channel, entry);
    // The engine's -1 is replaced by its error number, because -1 is what this function returns
    // when no codec matched.
    result = r == -1 ? e->GetLastError() : r;
  }
  return result;
}

int32_t MediaAdapter::startSending(int32_t channel) {
  auto e = engine();
  if (!e || e->StartSend(channel) != 0) return 0;
  if (enableRtcp_ != 0) {
    try {
      e->EnableRTCP(channel, 1);
    } catch (...) {
      // Sending has already started, so a throw here is logged and the call still reports success.
      base::LogCaughtException("RTP", "ENABLE_RTCP");
    }
  }
  return 1;
}

int32_t MediaAdapter::stopSending(int32_t channel) {
  auto e = engine();
  if (!e || e->StopSend(channel) != 0) return 0;
  try {
    reportStatistics(*e, channel);
  } catch (...) {
    base::LogCaughtException("RTP", "STATISTICS");
  }
  return 1;
}

void MediaAdapter::reportStatistics(ve::IVoiceEngine& e, int32_t channel) {
  ve::RtcpStatistics stats{};
  if (e.RTCPStat(channel, stats) != 0) return;
  // Zeroed as a whole, since the record's contract wants zero in every byte an event does not
  // write.
  SIP_UA_EVENT record{};
  record.Code = EVENT_RTCP_STATISTICS;
  std::string text = RtcpStatisticsText(stats);
  std::snprintf(record.Body, sizeof record.Body, "%s", text.c_str());
  sip::SipUa::instance().deliver(record);
}

int32_t MediaAdapter::playTouchTone(int32_t tone) {
  auto e = engine();
  if (!e) return -1;
  int channel = e->CreateChannel();
  if (channel < 0) return -1;
  // The temporary channel goes away whatever happens while the tone plays.
  struct Remove {
    // A reference is enough: locals are destroyed in reverse order, so `e` still holds the engine
    // when this destructor runs.
    ve::IVoiceEngine& engine;
    int channel;
    ~Remove() {
      try {
        engine.StopPlayout(channel);
        engine.DeleteChannel(channel);
      } catch (...) {
        base::LogCaughtException("RTP", "DELETE_CHANNEL");
      }
    }
  } remove{*e, channel};
  e->StartPlayout(channel);
  e->PlayDTMFTone(tone, kLocalToneMs, kToneLevel);
  std::this_thread::sleep_for(std::chrono::milliseconds(kLocalToneMs));
  return 0;
}

int32_t MediaAdapter::startRecordCall(RTP_RECORD_CALL_CALLBACK callback, int32_t user) {
  auto e = engine();
  if (!e) return 0;
  platform::Lock lock(recordMutex_);
  if (recordStream_) {
    recordStream_->replace(callback, user);
    // The engine lets go of a stream whose callback asked to stop; hand it over again so the new callback hears.
    return e->StartRecordingCall(recordStream_.get(), RecordingFormat()) == 0 ? 1 : 0;
  }
  // Owned locally until the engine accepts it, so a refused start frees the stream on return and
  // leaves recordStream_ empty for the next try.
  auto stream = std::make_unique<TPKRD_RTP_Stream>(callback, user);
  if (e->StartRecordingCall(stream.get(), RecordingFormat()) != 0) return 0;
  recordStream_ = std::move(stream);
  return 1;
}

int32_t MediaAdapter::stopRecordCall() {
  // Held across both the stop and the reset, so a concurrent start cannot pick up a stream that is
  // about to be freed.
  platform::Lock lock(recordMutex_);
  if (auto e = engine()) {
    try {
      e->StopRecordingCall();  // no write runs or starts after it returns
    } catch (...) {
      base::LogCaughtException("RTP", "STOP_RECORD_CALL");
    }
  }
  // The engine was given a plain pointer to this stream, so it is freed after the stop and not
  // before. With nothing recording this does nothing and the result is still 1.
  recordStream_.reset();
  return 1;
}

}  // namespace engine::media
