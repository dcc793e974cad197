// The SDP side of the media binding: the codec preference list, the choice of the send codec from a remote
// offer, and the offer and answer bodies.
#include <bitset>
#include <string_view>
#include <vector>

#include "base/SysUtils.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "platform/Clock.h"

namespace callcontrol {
namespace {

// The fields of a "," list.
std::vector<std::string> SplitComma(const std::string& text) {
  // Empty fields are kept: "8,,0" gives "8", "" and "0", and an empty text gives one empty field.
  // Callers have to skip the empty ones themselves.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// The blank-separated words of a text.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    // After trailing blanks start equals the text's length, and the test below then adds no empty
    // word.
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Without the separator the whole text comes back, whereas After gives an empty text. For
// "PCMA=8/8000" and '=' the two give "PCMA" and "8/8000".
std::string Before(const std::string& text, char c) {
  size_t at = text.find(c);
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string After(const std::string& text, char c) {
  size_t at = text.find(c);
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// A payload number, -1 when the text is not one.
int32_t PayloadNumber(const std::string& text) {
  int32_t value = -1;
  // Since -1 stands for "not a number", callers test for it before they use the value. Blanks
  // around the number are allowed.
  if (!base::TryStrToInt(base::Trim(text), value)) return -1;
  return value;
}

// From an attribute line "rtpmap:<pt> <name>/<rate>...": the payload number text, the upper-case codec name and
// the clock rate text (8000 when the line leaves it out).
void ParseRtpmap(const std::string& attribute, std::string& number, std::string& name, std::string& rate) {
  // "rtpmap:8 pcma/8000/1" splits into "8" and "pcma/8000/1", which gives number "8", name "PCMA"
  // and rate "8000". The channel count after the second slash is dropped. A line with fewer than
  // two words leaves the name empty, and callers use that to pass over it.
  std::vector<std::string> words = Words(After(base::Trim(attribute), ':'));
  number = words.empty() ? std::string() : base::Trim(words[0]);
  name = words.size() < 2 ? std::string() : base::UpperCase(Before(words[1], '/'));
  rate = words.size() < 2 ? std::string() : base::Trim(Before(After(words[1], '/'), '/'));
  if (rate.empty()) rate = "8000";
}

// The clock rate text of a codec entry "<name>=<pt>/<rate>".
std::string EntryRate(const std::string& entry) { return base::Trim(Before(After(entry, '/'), '/')); }

// The codecs that RFC 3551 gives a fixed payload number; a peer may offer them without an rtpmap line.
const char* StaticPayloadName(int32_t number) {
  // Other numbers give null, so a peer's dynamic number without an rtpmap line cannot be tied to a
  // codec.
  switch (number) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 8: return "PCMA";
    case 9: return "G722";
    case 13: return "CN";
    case 18: return "G729";
    default: return nullptr;
  }
}

// Comfort noise and telephone events are never the codec a call sends its voice with.
bool IsVoiceCodec(const std::string& upperName) { return upperName != "CN" && upperName != "TELEPHONE-EVENT"; }

}  // namespace

// Virtual, so a derived class can supply its own value for the o= line.
uint32_t TPKRD_RTP_Library::SessionTick() { return platform::GetTickCount(); }

bool TPKRD_RTP_Library::SET_PAYLOAD_LIST(const std::string& List) {
  return Guard<bool>("SET_PAYLOAD_LIST", {List}, false, [&] {
    // An empty list leaves the current codecs_ untouched; from here on the old list is replaced.
    if (List.empty()) return false;
    codecs_.clear();
    int32_t count = GET_PAYLOAD_LIST_COUNT();
    std::vector<std::string> engine;
    // The engine's entries are read once up front, so the loops below do not query the engine
    // again for each wanted name.
    for (int32_t i = 0; i < count; ++i) engine.push_back(GET_PAYLOAD_DETAILS(i));
    for (const std::string& field : SplitComma(List)) {
      const std::string wanted = base::UpperCase(base::Trim(field));
      if (wanted.empty()) continue;
      // There is no break after a hit: a name the engine lists more than once, for instance with
      // different rates, contributes each usable entry in engine order. The outer loop follows
      // List, and that makes the order of codecs_ the preference order.
      for (const std::string& entry : engine) {
        if (base::UpperCase(base::Trim(Before(entry, '='))) != wanted) continue;
        int32_t payloadType = PayloadNumber(Before(After(entry, '='), '/'));
        // Entries whose payload type is unreadable or 65535 are left out, so neither value reaches
        // an offer.
        if (payloadType == -1 || payloadType == 65535) continue;
        codecs_.emplace_back(entry, payloadType);
      }
    }
    return false;
  });
}

std::string TPKRD_RTP_Library::FIND_PAYLOAD_MATCH(const std::string& RemotePayloads,
                                                  const std::string& RemoteAttributes) {
  // The fallback is also Guard's default, so an exception during matching yields kFallbackCodec
  // just as a missing match does.
  return Guard<std::string>("FIND_PAYLOAD_MATCH", {RemotePayloads, RemoteAttributes}, kFallbackCodec, [&] {
    std::string result = MatchPayload(RemotePayloads, RemoteAttributes);
    if (result.empty()) {
      LOG(1, "", {"FIND_PAYLOAD_MATCH", "WARNING", "NO_COMMON_CODEC", RemotePayloads, RemoteAttributes});
      result = kFallbackCodec;
    }
    return result;
  });
}

std::string TPKRD_RTP_Library::CommonCodec(const std::string& RemotePayloads, const std::string& RemoteAttributes) {
  // Guard's default is empty too, so the caller sees a failure as no common codec.
  return Guard<std::string>("CommonCodec", {RemotePayloads, RemoteAttributes}, "",
                            [&] { return MatchPayload(RemotePayloads, RemoteAttributes); });
}

// Ranks each shared voice codec by its position in codecs_ plus its position in the remote offer,
// and takes the lowest sum. With a local list PCMA, PCMU and the remote payloads "0,8", PCMA
// scores 0+1 and PCMU 1+0; on such a tie the codec earlier in the local list wins.
std::string TPKRD_RTP_Library::MatchPayload(const std::string& RemotePayloads, const std::string& RemoteAttributes) {
  std::string result;
  if (RemotePayloads.empty()) return result;
  // The remote codecs in the remote order: upper-case name, clock rate and remote payload number.
  struct Remote {
    std::string name, rate;
    int32_t number;
  };
  std::vector<Remote> remote;
  const std::vector<std::string> attributes =
      RemoteAttributes.empty() ? std::vector<std::string>{} : SplitComma(RemoteAttributes);
  for (const std::string& field : SplitComma(RemotePayloads)) {
    int32_t number = PayloadNumber(field);
    // An unreadable field is dropped before it enters the remote list, so it does not push later
    // codecs down in rank.
    if (number == -1) continue;
    bool mapped = false;
    for (const std::string& attribute : attributes) {
      std::string mapNumber, name, rate;
      ParseRtpmap(attribute, mapNumber, name, rate);
      // Numbers are compared as integers, not as text, so blanks around them do not matter.
      if (PayloadNumber(mapNumber) != number || name.empty()) continue;
      remote.push_back({name, rate, number});
      mapped = true;
    }
    // A static number offered without an rtpmap line means its fixed codec.
    if (!mapped)
      if (const char* name = StaticPayloadName(number)) remote.push_back({name, "8000", number});
  }
  // -1 means nothing chosen yet; real sums start at 0.
  int best = -1;
  for (size_t i = 0; i < codecs_.size(); ++i) {
    const auto& [entry, payloadType] = codecs_[i];
    if (payloadType == -1) continue;
    const std::string name = base::UpperCase(base::Trim(Before(entry, '=')));
    // Comfort noise stays in codecs_ and is still offered, and it still takes up a position in the
    // ranking. It just cannot be chosen.
    if (!IsVoiceCodec(name)) continue;
    const std::string rate = EntryRate(entry);
    for (size_t r = 0; r < remote.size(); ++r) {
      // The rate has to agree as well as the name, since the same codec name at another clock rate
      // is a different format.
      if (remote[r].name != name || remote[r].rate != rate) continue;
      int sum = static_cast<int>(i + r);
      // Strictly less, so an equal sum found later does not displace the earlier local preference.
      if (best == -1 || sum < best) {
        best = sum;
        // The result carries the peer's payload number. A local "iLBC=97/8000" matched with remote
        // number 98 becomes "iLBC=98/8000", which BUILD_MESSAGE_BODY then writes into the answer.
        result = remote[r].number == payloadType
                     ? entry
                     : Before(entry, '=') + "=" + std::to_string(remote[r].number) + "/" + After(entry, '/');
      }
      break;  // the first remote entry of that name and rate
    }
  }
  return result;
}

std::string TPKRD_RTP_Library::FIND_PAYLOAD_TYPE_ID(const std::string& Name, const std::string& RemoteAttributes) {
  return Guard<std::string>("FIND_PAYLOAD_TYPE_ID", {Name, RemoteAttributes}, "", [&]() -> std::string {
    const std::string wanted = base::UpperCase(base::Trim(Name));
    if (wanted.empty() || RemoteAttributes.empty()) return "";
    for (const std::string& attribute : SplitComma(RemoteAttributes)) {
      std::string number, name, rate;
      ParseRtpmap(attribute, number, name, rate);
      // The first line with that name wins, and its clock rate is not compared.
      if (name == wanted) return number;
    }
    return "";
  });
}

std::string TPKRD_RTP_Library::FIND_PAYLOAD_TYPE_ID(int32_t Number) {
  return Guard<std::string>("FIND_PAYLOAD_TYPE_ID", {Number}, "", [&]() -> std::string {
    // Payload type 0 is turned away here along with negative numbers, before the engine is asked.
    if (Number < 1) return "";
    int32_t count = GET_PAYLOAD_LIST_COUNT();
    for (int32_t i = 0; i < count; ++i) {
      std::string entry = GET_PAYLOAD_DETAILS(i);
      if (PayloadNumber(Before(After(entry, '='), '/')) == Number) return entry;
    }
    return "";
  });
}

int32_t TPKRD_RTP_Library::FIND_FREE_PAYLOAD_TYPE_ID() {
  return Guard<int32_t>("FIND_FREE_PAYLOAD_TYPE_ID", {}, 0, [&]() -> int32_t {
    std::bitset<256> used;
    int32_t count = GET_PAYLOAD_LIST_COUNT();
    for (int32_t i = 0; i < count; ++i) {
      int32_t number = PayloadNumber(Before(After(GET_PAYLOAD_DETAILS(i), '='), '/'));
      // The mask keeps the index inside the 256 bits, as set() throws beyond them. A number of
      // 65535, for example, marks bit 255, outside the range searched below.
      if (number > 0) used.set(static_cast<size_t>(number & 0xFF));
    }
    // The lowest free number is taken, so the result stays the same until the engine's list
    // changes.
    for (int32_t number = 97; number <= 127; ++number)
      if (!used.test(static_cast<size_t>(number))) return number;
    return 0;
  });
}

std::string TPKRD_RTP_Library::BUILD_MESSAGE_BODY(const std::string& Address, uint16_t Port,
                                                  const std::string& Codec, uint32_t Flags,
                                                  const std::string& Dtmf) {
  return Guard<std::string>("BUILD_MESSAGE_BODY", {Address, Port, Codec, static_cast<int64_t>(Flags), Dtmf}, "",
                            [&]() -> std::string {
    // The telephone-event payload number falls back to 101 and is used in the media line, its
    // rtpmap and its fmtp, which have to agree.
    const std::string dtmf = Dtmf.empty() ? std::string("101") : Dtmf;
    const std::string tick = std::to_string(SessionTick());
    // SDP fixes the order of these lines: the session lines v, o, s, c and t come first, then the
    // media line, then its attributes.
    std::string body = "v=0\r\n";
    body += "o=- " + tick + " " + tick + " IN IP4 " + Address + "\r\n";
    body += "s=-\r\n";
    body += "c=IN IP4 " + Address + "\r\n";
    body += "t=0 0\r\n";
    if (!Codec.empty()) {
      const std::string name = Before(Codec, '=');
      const std::string rest = After(Codec, '=');
      // A codec entry without a name, or with nothing after "=", gives no body at all instead of a
      // broken media line.
      if (name.empty() || rest.empty()) return "";
      const std::string payloadType = Before(rest, '/');
      body += "m=audio " + std::to_string(Port) + " RTP/AVP " + payloadType + " " + dtmf + "\r\n";
      // For "PCMA=8/8000" and port 15005 this branch writes "m=audio 15005 RTP/AVP 8 101" and
      // "a=rtpmap:8 PCMA/8000", with the default telephone-event number. An answer thus names a
      // single voice codec.
      body += "a=rtpmap:" + payloadType + " " + name + "/" + After(rest, '/') + "\r\n";
    } else {
      // Nothing to offer: no body rather than a media line without formats.
      if (codecs_.empty()) return "";
      std::string payloads;
      // The numbers follow codecs_, so the media line lists the formats in order of preference,
      // with the telephone-event number last.
      for (const auto& codec : codecs_) payloads += std::to_string(codec.second) + " ";
      payloads += dtmf;
      body += "m=audio " + std::to_string(Port) + " RTP/AVP " + payloads + " \r\n";
      for (const auto& [entry, payloadType] : codecs_)
        body += "a=rtpmap:" + std::to_string(payloadType) + " " + Before(entry, '=') + "/" + After(entry, '/') +
                "\r\n";
    }
    body += "a=rtpmap:" + dtmf + " telephone-event/8000\r\n";
    // Announces the telephone events 0 to 16 for that payload number, in offers and answers alike.
    body += "a=fmtp:" + dtmf + " 0-16\r\n";
    // Only the receive-only bit of Flags is looked at; other bits have no effect on the body.
    body += (Flags & PKR_SDP_RECEIVE_ONLY) ? "a=recvonly\r\n" : "a=sendrecv\r\n";
    return body;
  });
}

}  // namespace callcontrol
