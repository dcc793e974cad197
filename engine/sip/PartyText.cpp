#include "engine/sip/PartyText.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include <memory>
#include <string_view>

namespace engine::sip {
namespace {

struct PartyDeleter {
  void operator()(osip_from_t* party) const { osip_from_free(party); }
};
using PartyPtr = std::unique_ptr<osip_from_t, PartyDeleter>;

std::string Printed(const osip_from_t* party) {
  char* text = nullptr;
  if (osip_from_to_str(party, &text) != 0 || text == nullptr) return {};
  std::string result(text);
  osip_free(text);
  return result;
}

// The display name's characters without its quotes (its escapes kept as written).
std::string_view DisplayInner(std::string_view display) {
  if (display.size() >= 2 && display.front() == '"' && display.back() == '"') return display.substr(1, display.size() - 2);
  return display;
}

// The first `room` bytes of a display name's inner text or fewer: never half a UTF-8 character or half an escape.
std::string_view CutDisplay(std::string_view inner, size_t room) {
  if (inner.size() <= room) return inner;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(inner[cut]) & 0xC0) == 0x80) --cut;
  // An odd run of backslashes before the cut would escape the closing quote.
  size_t slashes = 0;
  while (slashes < cut && inner[cut - 1 - slashes] == '\\') ++slashes;
  if (slashes % 2 == 1) --cut;
  return inner.substr(0, cut);
}

}  // namespace

std::string PartyText(const osip_from_t* party, size_t room) {
  if (party == nullptr) return {};
  std::string whole = Printed(party);
  if (whole.size() <= room || party->url == nullptr) return whole;

  osip_from_t* raw = nullptr;
  if (osip_from_clone(party, &raw) != 0 || raw == nullptr) return whole;
  const PartyPtr bare(raw);
  osip_uri_t* uri = bare->url;
  osip_free(uri->password);
  uri->password = nullptr;
  osip_uri_param_freelist(&uri->url_params);
  osip_uri_header_freelist(&uri->url_headers);
  // Of the header's parameters only the tag stays: it names the dialog.
  std::string tag;
  osip_generic_param_t* tagParam = nullptr;
  char tagName[] = "tag";
  if (osip_generic_param_get_byname(&bare->gen_params, tagName, &tagParam) == 0 && tagParam != nullptr &&
      tagParam->gvalue != nullptr)
    tag = tagParam->gvalue;
  osip_generic_param_freelist(&bare->gen_params);
  if (!tag.empty()) osip_from_set_tag(bare.get(), osip_strdup(tag.c_str()));
  const std::string display = bare->displayname != nullptr ? bare->displayname : "";
  osip_free(bare->displayname);
  bare->displayname = nullptr;

  const std::string address = Printed(bare.get());  // "<sip:user@host:port>;tag=..."
  if (address.empty() || address.size() > room) return whole;
  const std::string_view inner = DisplayInner(display);
  // The quotes and the space before the bracket take three characters.
  if (inner.empty() || address.size() + 3 >= room) return address;
  const std::string_view shown = CutDisplay(inner, room - address.size() - 3);
  return shown.empty() ? address : "\"" + std::string(shown) + "\" " + address;
}

}  // namespace engine::sip
