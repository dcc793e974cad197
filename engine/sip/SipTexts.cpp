/*
 * Turns client texts into the forms the SIP stack takes, and an SDP into property-list text. The
 * SDP functions walk osip lists through items(), which hands out typed pointers that the message
 * still owns. Values pass through escapeValue() before entry() frames them, so the separator bytes
 * 5 and 6 cannot turn up inside a value. No state is kept between calls; makeSendRecv() alone
 * changes its input.
 */
#include "engine/sip/SipTexts.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <strings.h>

#include <vector>

namespace engine::sip {
namespace {

constexpr char kNameEnd = 0x05;
constexpr char kEntryEnd = 0x06;

// Property values carry every byte below 32 as byte 2 and two upper-case hexadecimal digits.
std::string escapeValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Read as unsigned, since a byte of 128 or more would be negative as a signed char and pass the
  // test for control characters. A tab (9) comes out as byte 2, '0', '9'.
  for (unsigned char c : value) {
    if (c < 32) {
      out += '\x02';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string entry(std::string_view name, std::string_view escapedValue) {
  std::string text(name);
  text += kNameEnd;
  text += escapedValue;
  text += kEntryEnd;
  return text;
}

std::string_view textOrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

bool isAudio(const sdp_media_t* media) { return media->m_media && strcasecmp(media->m_media, "audio") == 0; }

// Collects the non-null elements of an osip list. Only the pointers are copied, so they are valid
// as long as the message is, and a change made through them changes the message.
template <typename T>
std::vector<T*> items(const osip_list_t* list) {
  std::vector<T*> out;
  for (int i = 0; i < osip_list_size(list); ++i) {
    if (auto* item = static_cast<T*>(osip_list_get(list, i))) out.push_back(item);
  }
  return out;
}

std::string connectionAddress(const sdp_message_t* sdp) {
  if (sdp->c_connection && sdp->c_connection->c_addr) return sdp->c_connection->c_addr;
  for (auto* media : items<sdp_media_t>(&sdp->m_medias)) {
    if (!isAudio(media)) continue;
    for (auto* connection : items<sdp_connection_t>(&media->c_connections))
      if (connection->c_addr && *connection->c_addr) return connection->c_addr;
  }
  return {};
}

void rewriteDirections(const osip_list_t* attributes) {
  for (auto* attribute : items<sdp_attribute_t>(attributes)) {
    if (attribute->a_att_field == nullptr) continue;
    std::string_view field(attribute->a_att_field);
    if (field == "sendonly" || field == "recvonly") {
      // The field belongs to the osip message, which later frees it with osip's allocator; the
      // replacement therefore has to come from osip_strdup.
      osip_free(attribute->a_att_field);
      attribute->a_att_field = osip_strdup("sendrecv");
    }
  }
}

}  // namespace

ListenTarget parseListenTarget(const char* address, unsigned short port) {
  ListenTarget target;
  std::string_view text = textOrEmpty(address);
  if (text.size() >= 4 && strncasecmp(text.data(), "TCP:", 4) == 0) {
    target.tcp = true;
    text.remove_prefix(4);
  }
  target.address = std::string(text);
  target.port = port == 0 ? 5060 : port;
  return target;
}

std::string sipIdentity(std::string_view display, std::string_view address) {
  std::string identity;
  if (!display.empty()) {
    identity += '"';
    for (char c : display) {
      // A display name of A"B is written as "A\"B"; unescaped, its quote would end the quoted
      // string early.
      if (c == '"' || c == '\\') identity += '\\';
      identity += c;
    }
    identity += "\" ";
  }
  identity += "<sip:";
  identity += address;
  identity += '>';
  return identity;
}

std::string trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  // A text of blanks alone ends here, so the search for the last character below finds one.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string sdpPropertyText(const sdp_message_t* sdp, size_t limit) {
  std::string text;
  if (sdp == nullptr) return text;
  // The limit is inclusive. Each append to text is tested with this first, which keeps the result
  // within the limit.
  auto fits = [&](size_t more) { return text.size() + more <= limit; };

  std::string address = connectionAddress(sdp);
  if (!address.empty()) {
    std::string e = entry("CONNECTION_INFORMATION", escapeValue(address));
    if (!fits(e.size())) return text;
    text += e;
  }

  for (auto* media : items<sdp_media_t>(&sdp->m_medias)) {
    if (!isAudio(media)) continue;
    // Port 4000 with payloads 0 and 101 gives "4000:0,101,"; the comma after the last payload is
    // part of the format.
    std::string description(textOrEmpty(media->m_port));
    description += ':';
    for (auto* payload : items<char>(&media->m_payloads)) {
      description += payload;
      description += ',';
    }
    std::string e = entry("MEDIA_DESCRIPTION", escapeValue(description));
    // A description that does not fit ends the whole text, so later audio sections are not tried
    // either.
    if (!fits(e.size())) return text;
    text += e;

    // As many whole attributes as fit; the rest are left out.
    std::string attributes;
    // The empty entry measures the fixed cost, 16 characters of name and 2 separators. With 100
    // characters left, the joined attributes may take 82.
    const std::string empty = entry("MEDIA_ATTRIBUTES", "");
    for (auto* attribute : items<sdp_attribute_t>(&media->a_attributes)) {
      std::string one = std::string(textOrEmpty(attribute->a_att_field)) + ":" + std::string(textOrEmpty(attribute->a_att_value));
      std::string candidate = attributes.empty() ? escapeValue(one) : attributes + "," + escapeValue(one);
      // Stops at the first attribute that does not fit, even if a later one is shorter, so the
      // list is an unbroken run from the start.
      if (!fits(empty.size() + candidate.size())) break;
      attributes = std::move(candidate);
    }
    if (!fits(empty.size())) return text;
    text += entry("MEDIA_ATTRIBUTES", attributes);
  }
  return text;
}

void makeSendRecv(sdp_message_t* sdp) {
  if (sdp == nullptr) return;
  rewriteDirections(&sdp->a_attributes);
  for (auto* media : items<sdp_media_t>(&sdp->m_medias)) rewriteDirections(&media->a_attributes);
}

}  // namespace engine::sip
