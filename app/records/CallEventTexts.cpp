/*
 * Turns the texts of call-control events into small records by searching for markers and
 * separators rather than by full parsing. The document readers lower-case a copy of the body, find
 * markers in the copy and cut the values out of the original, which works because both have the
 * same length. Entities found this way pass through DocumentEntity, and PresenceEntityKey brings
 * differently written addresses to one comparable form. The last functions go the other way and
 * format a released call as key=value lines.
 */
#include "app/records/CallEventTexts.h"

#include <cstdio>
#include <cstring>

#include "app/desktop/DesktopTexts.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/SipAddress.h"

namespace app {

namespace {

// ASCII lower case of the same length, so that a position found in it is a position of the original.
std::string LowerSameLength(const std::string& Text) {
  std::string out = Text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The original text from just after Marker (searched in Lower, the lower-cased Text) up to the first of Stops;
// nothing (false) when the marker is missing.
bool ValueAfter(const std::string& Text, const std::string& Lower, const std::string& Marker, const char* Stops,
                std::string& Value) {
  const size_t at = Lower.find(Marker);
  if (at == std::string::npos) return false;
  const size_t start = at + Marker.size();
  // With empty Stops nothing can match, so the value runs to the end of the text; the entity
  // searches rely on this and leave the cutting to DocumentEntity.
  const size_t end = Text.find_first_of(Stops, start);
  Value = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

std::string Unquoted(const std::string& Text) {
  std::string t = base::Trim(Text);
  // The size test keeps a lone quote from being taken as both ends of a pair. Blanks inside the
  // quotes survive, since trimming came first.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

}  // namespace

uint32_t EventCallFlags(const TVKR_Event& Event) {
  uint32_t flags = 0;
  // Copying the bytes avoids any alignment demand on the field; the word is in the machine's own
  // byte order, matching SetEventCallFlags.
  std::memcpy(&flags, Event.Reserved10, sizeof flags);
  return flags;
}

void SetEventCallFlags(TVKR_Event& Event, uint32_t Flags) { std::memcpy(Event.Reserved10, &Flags, sizeof Flags); }

std::string TextAfterPrefix(const std::string& Text, const std::string& Marker) {
  if (Text.size() < Marker.size() || !base::SameText(Text.substr(0, Marker.size()), Marker)) return {};
  return Text.substr(Marker.size());
}

std::string TextAfterMarker(const std::string& Text, const std::string& Marker) {
  const size_t at = LowerSameLength(Text).find(LowerSameLength(Marker));
  return at == std::string::npos ? std::string() : Text.substr(at + Marker.size());
}

TRegistrationInfo ParseRegistrationInfo(const std::string& InfoText) {
  // "$register:7,200,3600,INVITE;MESSAGE" gives Id "7", Code "200", Lifetime "3600" and Methods
  // "INVITE;MESSAGE".
  const std::string rest = TextAfterPrefix(InfoText, "$register:");
  TRegistrationInfo info;
  info.Id = base::GetField(',', rest, 0);
  info.Code = base::GetField(',', rest, 1);
  info.Lifetime = base::GetField(',', rest, 2);
  info.Methods = base::GetField(',', rest, 3);
  if (info.Methods == ";") info.Methods.clear();
  return info;
}

TMessageInfo ParseMessageInfo(const std::string& InfoText) {
  const std::string rest = TextAfterPrefix(InfoText, "$MESSAGE:");
  // Only the first comma separates the two headers, so later ones stay in the second.
  // "$MESSAGE:presence;id=4,text/plain; charset=utf-8" gives "presence" and "text/plain".
  const size_t comma = rest.find(',');
  auto kind = [](const std::string& Header) { return base::Trim(Header.substr(0, Header.find(';'))); };
  TMessageInfo info;
  info.EventType = kind(rest.substr(0, comma));
  if (comma != std::string::npos) info.MediaType = kind(rest.substr(comma + 1));
  return info;
}

bool MethodsAllowMessages(const std::string& Methods) {
  if (Methods.empty()) return false;
  const int n = base::CountChar(';', Methods) + 1;
  for (int i = 0; i < n; ++i)
    if (base::SameText(base::Trim(base::GetField(';', Methods, i)), "MESSAGE")) return true;
  return false;
}

// Not the negation of MethodsAllowMessages: for an empty list both return false, meaning unknown.
// "INVITE;BYE" makes this one true, and a list of bare separators leaves named false.
bool MethodsRefuseMessages(const std::string& Methods) {
  const int n = base::CountChar(';', Methods) + 1;
  bool named = false;
  for (int i = 0; i < n; ++i) {
    const std::string method = base::Trim(base::GetField(';', Methods, i));
    if (base::SameText(method, "MESSAGE")) return false;
    named = named || !method.empty();
  }
  return named;
}

bool IsBlockedParty(const std::string& BlockedUsers, const std::string& Address, const std::string& Name) {
  const std::string user = base::LowerCase(base::GetField('@', Address, 0));
  std::string inParentheses;
  bool hasParentheses = false;
  if (const size_t open = Name.find('('); open != std::string::npos) {
    hasParentheses = true;
    // Without a closing parenthesis the text runs to the end of the name. "Bob (201)" and "Bob
    // (201" both give "201".
    const size_t close = Name.find(')', open + 1);
    inParentheses = base::LowerCase(
        base::Trim(Name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
  }
  const int n = base::CountChar('\x01', BlockedUsers) + 1;
  for (int i = 0; i < n; ++i) {
    const std::string entry = base::LowerCase(base::Trim(base::GetField('\x01', BlockedUsers, i)));
    // An empty block list still yields one empty field; without this skip it would match an
    // address with an empty user part or a name containing "()".
    if (entry.empty()) continue;
    if (entry == user || (hasParentheses && entry == inParentheses)) return true;
  }
  return false;
}

std::string AddressUserPart(const std::string& Address) {
  return base::GetField('@', Address, 0).substr(0, VKR_SHORT_TEXT_MAX);
}

std::string DocumentEntity(const std::string& Address) {
  std::string entity = Address;
  // Together the two cuts end the text at whichever of ';' and '"' comes first, since the caller
  // passes everything up to the end of the document.
  if (const size_t semi = entity.find(';'); semi != std::string::npos) entity.resize(semi);
  if (const size_t quote = entity.find('"'); quote != std::string::npos) entity.resize(quote);
  return ShortAlias(entity);
}

std::string PresenceEntityKey(const std::string& Address) {
  std::string address = base::Trim(Address);
  for (const char* scheme : {"sip:", "sips:"}) {
    const size_t n = std::strlen(scheme);
    if (address.size() >= n && base::SameText(address.substr(0, n), scheme)) address = address.substr(n);
  }
  address = FullAlias(address);
  const callcontrol::SipAddress parsed = callcontrol::ParseSipAddress("sip:" + address);
  if (!parsed.Valid) return address;
  const callcontrol::SipAddress server = callcontrol::ParseSipAddress("sip:" + gImServer);
  // Hosts are compared ignoring case and without ports. If gImServer does not parse, the host is
  // kept and the key stays user@host.
  if (!parsed.User.empty() && server.Valid && base::SameText(server.Host, parsed.Host)) return parsed.User;
  return parsed.Address();
}

bool ParseDialogInfo(const std::string& Body, TDialogNotice& Notice) {
  if (Body.empty()) return false;
  const std::string lower = LowerSameLength(Body);
  // Cleared only after the empty-body test, so an empty body leaves the caller's Notice untouched.
  // Past this point missing parts stay empty and the result is still true.
  Notice = {};
  std::string entity;
  if (ValueAfter(Body, lower, "entity=\"sip:", "", entity)) Notice.Entity = DocumentEntity(entity);
  ValueAfter(Body, lower, "<dialog id=\"", "\"", Notice.DialogId);
  std::string state;
  if (ValueAfter(Body, lower, "<state>", "<", state)) Notice.State = base::LowerCase(base::Trim(state));
  // The order is the numbering: Status is the index plus one, so "early" at index 4 becomes 5, and
  // an unlisted state leaves 0.
  static const char* const kStates[] = {"pending", "active", "blocked", "terminated", "early", "confirmed"};
  for (int i = 0; i < 6; ++i)
    if (Notice.State == kStates[i]) Notice.Status = i + 1;
  return true;
}

bool ParsePresenceDocument(const std::string& Body, TPresenceNotice& Notice) {
  if (Body.empty()) return false;
  const std::string lower = LowerSameLength(Body);
  Notice = {};
  std::string entity;
  if (ValueAfter(Body, lower, "<address uri=\"sip:", "", entity)) Notice.Entity = DocumentEntity(entity);
  if (Notice.Entity.empty()) return false;
  std::string status, sub, note;
  // The leading blank keeps the search from hitting the tail of "substatus=".
  ValueAfter(Body, lower, " status=\"", "\"", status);
  Notice.Presence = status;
  // The first separator is written even without a substatus, so that a note keeps its place:
  // status "open" with only the note "lunch" gives "open;;lunch", and without a note "open;".
  Notice.Presence += ValueAfter(Body, lower, "substatus=\"", "\"", sub) ? ";" + sub : ";";
  if (ValueAfter(Body, lower, "<note>", "<", note)) Notice.Presence += ";" + note;
  return true;
}

std::string CallListDate(base::TDateTime Value) {
  // A call that never connected has Connected 0, so its "callEstab" line keeps the key with an
  // empty value.
  if (Value == 0) return {};
  int y, mo, d, h, mi, s, ms;
  base::DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

std::string CallListEntryText(TQVO_Call& Call, const std::string& File, base::TDateTime End) {
  std::string text;
  auto line = [&text](const char* Key, const std::string& Value) { text += std::string(Key) + "=" + Value + "\r\n"; };
  line("calling", Call.GetCallingParty());
  line("callingSub", Unquoted(Call.GetCallingSub()));
  line("called", Call.GetCalledParty());
  line("calledSub", Unquoted(Call.GetCalledSub()));
  line("subject", Call.Subject);
  line("callStart", CallListDate(Call.Created));
  line("callEstab", CallListDate(Call.Connected));
  line("callEnd", CallListDate(End));
  line("callType", std::to_string(Call.Kind()));
  line("contactID", Call.ContactID);
  line("displayName", Call.DisplayName);
  if (!File.empty()) line("filename", File);
  return text;
}

}  // namespace app
