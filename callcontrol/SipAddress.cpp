#include "callcontrol/SipAddress.h"

#include <osipparser2/osip_headers.h>
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/OutsideText.h"

namespace callcontrol {
namespace {

struct FromDeleter {
  void operator()(osip_from_t* from) const { osip_from_free(from); }
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A control character (C0 but TAB, DEL): no header value holds one, written or escaped.
bool ControlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && c != '\t') || b == 0x7F;
}

// The display name as the user reads it: a quoted string without its quotes and with its escapes resolved; tokens
// as they stand. A name with a control character (a line break written or escaped into it) is no display name.
bool DisplayText(std::string_view raw, std::string& out) {
  raw = Trimmed(raw);
  out.clear();
  if (std::any_of(raw.begin(), raw.end(), ControlByte)) return false;
  if (raw.empty() || raw.front() != '"') {
    out.assign(raw);
    return true;
  }
  if (raw.size() < 2 || raw.back() != '"') return false;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\') {
      if (i + 2 >= raw.size()) return false;  // the escape would take the closing quote
      c = raw[++i];
    } else if (c == '"') {
      return false;
    }
    out.push_back(c);
  }
  return true;
}

bool TokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

// Header parameters as they may follow the address: nothing, or ";name" and ";name=value" (a token, a bracketed
// IPv6 reference or a quoted string), with blanks around the separators. Anything else after the address (a
// second address, a comma, text) makes the value no single address.
bool HeaderParameters(std::string_view text) {
  size_t i = 0;
  const auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto token = [&] {
    const size_t start = i;
    while (i < text.size() && TokenChar(text[i])) ++i;
    return i > start;
  };
  blanks();
  while (i < text.size()) {
    if (text[i] != ';') return false;
    ++i;
    blanks();
    if (!token()) return false;
    blanks();
    if (i < text.size() && text[i] == '=') {
      ++i;
      blanks();
      if (i < text.size() && text[i] == '"') {
        for (++i;; ++i) {
          if (i >= text.size() || ControlByte(text[i])) return false;
          if (text[i] == '\\') {
            if (++i >= text.size() || ControlByte(text[i])) return false;
          } else if (text[i] == '"') {
            ++i;
            break;
          }
        }
      } else if (i < text.size() && text[i] == '[') {
        const size_t close = text.find(']', i);
        if (close == std::string_view::npos) return false;
        for (++i; i < close; ++i)
          if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.') return false;
        ++i;
      } else if (!token()) {
        return false;
      }
      blanks();
    }
  }
  return true;
}

// A user part (escapes resolved) that can stand before "@" in an address: no controls, spaces or characters that
// delimit an address.
bool PlainUser(std::string_view user) {
  for (char c : user) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
    switch (c) {
      case '<': case '>': case '"': case '@': case ':': case '\\': case '[': case ']': case '{': case '}':
      case '|': case '^': case '`':
        return false;
      default:
        break;
    }
  }
  return true;
}

// The rest of a URI of another scheme: no controls, spaces or characters that delimit an address.
bool PlainText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}

// A host name, an IPv4 address or an IPv6 reference (without its brackets).
bool PlainHost(std::string_view host, bool& ipv6) {
  if (host.empty()) return false;
  ipv6 = host.find(':') != std::string_view::npos;
  for (char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ipv6 ? !(alnum || c == ':' || c == '.') : !(alnum || c == '-' || c == '.')) return false;
  }
  return true;
}

// Where the bracketed URI of a name-addr starts: the first "<" outside quoted strings.
size_t BracketStart(std::string_view text) {
  bool quoted = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      return i;
    }
  }
  return text.size();
}

}  // namespace

std::string SipAddress::Address() const {
  if (!Valid) return {};
  if (Scheme != "sip" && Scheme != "sips") {
    const std::string rest = Uri.substr(Uri.find(':') + 1);
    return rest.substr(0, rest.find_first_of(";?"));
  }
  return User.empty() ? Host : User + "@" + Host;
}

SipAddress ParseSipAddress(std::string_view Value) {
  SipAddress out;
  const std::string text(Trimmed(Value));
  // The parser reads a C string: a value with a NUL in it is not one header value.
  if (text.empty() || text.find('\0') != std::string::npos) return out;
  osip_from_t* raw = nullptr;
  if (osip_from_init(&raw) != 0) return out;
  const std::unique_ptr<osip_from_t, FromDeleter> from(raw);
  if (osip_from_parse(from.get(), text.c_str()) != 0 || from->url == nullptr || from->url->scheme == nullptr)
    return out;
  // A value with a display name keeps the URI in brackets; what follows them may only be parameters.
  const size_t open = BracketStart(text);
  if (from->displayname != nullptr && open == text.size()) return out;
  // The URI as written: between the brackets, or up to the header's parameters.
  std::string_view written, after;
  if (open < text.size()) {
    const size_t close = text.find('>', open);
    if (close == std::string::npos) return out;
    written = std::string_view(text).substr(open + 1, close - open - 1);
    after = std::string_view(text).substr(close + 1);
  } else {
    const size_t semicolon = text.find(';');
    written = std::string_view(text).substr(0, semicolon);
    after = semicolon == std::string::npos ? std::string_view() : std::string_view(text).substr(semicolon);
  }
  if (!HeaderParameters(after)) return out;
  // An escaped NUL would end the user part where the parser reads it ("wal%00ter" read as "wal").
  if (written.find("%00") != std::string_view::npos) return out;

  const osip_uri_t* uri = from->url;
  out.Scheme = Lower(uri->scheme);
  if (out.Scheme == "sip" || out.Scheme == "sips") {
    bool ipv6 = false;
    const std::string user = uri->username ? uri->username : "";
    const std::string host = uri->host ? uri->host : "";
    if (!PlainUser(user) || !PlainHost(host, ipv6)) return out;
    out.User = user;
    out.Host = ipv6 ? "[" + host + "]" : host;
  } else if (uri->string == nullptr || !PlainText(uri->string)) {
    return out;
  }
  if (!DisplayText(from->displayname ? from->displayname : "", out.DisplayName)) return out;
  if (from->displayname != nullptr) out.WrittenName = text.substr(0, open);
  // The name is shown to the user: characters that would turn it (or the text beside it) around are made visible.
  out.DisplayName = base::ShowableText(out.DisplayName);
  out.WrittenName = base::ShowableText(out.WrittenName);

  char* printed = nullptr;
  if (osip_uri_to_str(uri, &printed) != 0 || printed == nullptr) return out;
  out.Uri = printed;
  osip_free(printed);

  // The tag parameter wherever it stands; the first parameter's value when none is named so.
  const osip_list_t* params = &from->gen_params;
  for (int i = 0; i < osip_list_size(params); ++i) {
    const auto* param = static_cast<const osip_generic_param_t*>(osip_list_get(params, i));
    if (param == nullptr || param->gname == nullptr) continue;
    const std::string value = param->gvalue ? param->gvalue : "";
    if (Lower(param->gname) == "tag") {
      out.Tag = value;
      break;
    }
    if (i == 0) out.Tag = value;
  }
  out.Valid = true;
  return out;
}

std::vector<std::string> SplitSipAddressList(std::string_view Value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, escaped = false;
  int angle = 0;
  for (char c : Value) {
    if (quoted) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == ',' && angle == 0) {
      if (const std::string_view item = Trimmed(current); !item.empty()) out.emplace_back(item);
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (const std::string_view item = Trimmed(current); !item.empty()) out.emplace_back(item);
  return out;
}

}  // namespace callcontrol
