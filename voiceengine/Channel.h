#pragma once
// The state of one media channel. Owned by the engine and touched only under its lock.
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/audio/SoundFileReader.h"
#include "voiceengine/Codecs.h"
#include "voiceengine/Dtmf.h"
#include "voiceengine/JitterBuffer.h"
#include "voiceengine/RateConverter.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/SourceGate.h"

namespace ve {

// The mixing path runs at 8 kHz, or at 16 kHz while a wideband codec is in use.
constexpr int kRate = 8000;
constexpr int kWideRate = 16000;
constexpr int kTick = 80;        // samples per 10 ms at 8 kHz
constexpr int kMaxTick = 160;    // samples per 10 ms at 16 kHz
constexpr int kMaxPacket = 1500;

struct OutgoingDigit {
  int code = -1;
  int lengthTs = 0;      // total duration in timestamp units
  int volume = 10;
  int sentTs = 0;        // duration reached so far
  int endsSent = 0;
  uint32_t timestamp = 0;
  bool first = true;
};

// A digit waiting for the one before it to end.
struct PendingDigit {
  int code = -1;
  bool inband = false;
  bool feedback = false;
  int lengthMs = 160;
  int level = 10;
};

// Digits asked for while one is under way wait in order; at most this many.
constexpr size_t kMaxPendingDigits = 64;
// The pause between the end of one digit (its last end packet, or the end of its tone) and the next.
constexpr int kDigitGapMs = 60;

struct ReceivedDigit {
  bool active = false;
  uint32_t timestamp = 0;
  bool ended = false;
};

struct Channel {
  explicit Channel(int id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int id;
  // Sockets.
  int rtpFd = -1;
  int rtcpFd = -1;
  int localPort = 0;
  sockaddr_in dest{};
  bool haveDestIp = false;
  bool haveDestPort = false;

  // Switches.
  bool listening = false;
  bool sending = false;
  bool playing = false;
  bool muted = false;
  bool conference = false;
  bool rtcp = false;

  // Sending.
  const CodecSpec* sendSpec = nullptr;
  int sendPt = -1;
  std::unique_ptr<Encoder> encoder;
  std::vector<int16_t> sendAccum;      // at the send codec's audio rate
  std::unique_ptr<RateConverter> sendConvert;   // mixing rate -> send codec's rate
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint64_t packetsSent = 0;
  uint64_t octetsSent = 0;
  uint32_t lastSentTimestamp = 0;
  int64_t lastSentUs = 0;              // steady clock when the last media packet went
  bool firstPacket = true;

  // DTMF.
  int dtmfPt = 101;
  std::unique_ptr<OutgoingDigit> outDigit;
  ToneGenerator inbandTone;
  std::deque<PendingDigit> pendingDigits;  // after the one under way, in the order asked for
  int digitPauseMs = 0;                    // left of the pause after the last digit
  ReceivedDigit inDigit;

  // Receiving.
  std::map<int, const CodecSpec*> rxTypes;            // payload type -> codec
  std::map<int, std::unique_ptr<Decoder>> decoders;   // by payload type
  std::unique_ptr<JitterBuffer> jitter;
  SourceGate gate{160};               // which source plays, and when its timeline restarts
  int lastPt = -1;                     // payload type of the last decoded packet
  bool haveDecodedTs = false;
  uint32_t decodedTs = 0;              // playout timestamp of the last frame a decoder took in
  std::vector<JitterBuffer::Unplayed> unplayed;  // arrived, not played, and not yet due to be taken in
  std::vector<int16_t> playoutBuf;     // decoded audio not yet mixed, at the mixing rate
  std::unique_ptr<RateConverter> receiveConvert;  // decoder's rate -> mixing rate
  bool everDecoded = false;
  bool receivedWideband = false;       // a wideband packet arrived since listening started
  int comfortNoiseLevel = -1;          // -dBov of the last CN packet, -1 when not in a pause
  uint32_t noiseSeed = 12345;
  int16_t rx[kMaxTick] = {};           // this tick's received audio (one tick at the mixing rate)
  rtp::ReceiveStats stats;

  // RTCP.
  int64_t nextRtcpMs = 0;
  uint32_t lastSrMiddle = 0;
  int64_t lastSrArrivalMs = 0;
  int rttMs = 0;

  // File as microphone.
  std::unique_ptr<platform::audio::SoundFileReader> file;
  bool fileLoop = false;
  float fileScale = 1.0f;
  int fileRate = kRate;                // the rate the file is read at: 16 kHz for a wideband file, else 8 kHz
  int64_t filePlayedSamples = 0;       // at fileRate
  std::unique_ptr<RateConverter> fileConvert;  // fileRate -> mixing rate

  // Recording of received audio (raw A-law).
  std::FILE* record = nullptr;
  std::unique_ptr<RateConverter> recordConvert;
};

}  // namespace ve
