/*
 * Screens a raw SIP message around the libosip2 parser and decides whether it is delivered,
 * answered with an error or dropped. parseChecked first examines the bytes: end of headers,
 * request line, header counts and numbers. If they pass, osip_parse builds the event and parsedOk
 * checks its fields. If they fail on a request other than ACK, a cleaned head with a substitute
 * request line is parsed instead, so that an error answer has headers to copy. contentLengthOf is
 * a separate entry point that reads just the body length from a head.
 */
#include "sipstack/net/MessageCheck.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "sipstack/net/Transport.h"

namespace sipua {

namespace {

constexpr long long kMaxNumber = 2147483647LL;

// CR and LF are cut only at the back, because lines are split at '\n' and keep their '\r'. The
// result points into the caller's bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A non-negative decimal number of at most 10 digits that fits 31 bits.
bool parseNumber(std::string_view s, long long* out) {
  s = trim(s);
  // Ten digits at most keep the sum below within long long. 4294967296 passes here and fails
  // against kMaxNumber; an eleven-digit number fails even if it is mostly leading zeros. *out is
  // untouched on failure.
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxNumber) return false;
  *out = v;
  return true;
}

// Long and compact header names share one counter. badNumber stays set once any number fails, and
// contentLengthValue means something only when contentLength is 1 and badNumber is false.
struct HeaderCounts {
  int from = 0, to = 0, callId = 0, cseq = 0, contentLength = 0;
  bool badNumber = false;
  size_t contentLengthValue = 0;
};

// Walks the header lines after the start line; folded lines belong to the header before them.
HeaderCounts scanHeaders(const char* head, size_t len) {
  HeaderCounts hc;
  std::string_view all(head, len);
  size_t pos = all.find('\n');
  if (pos == std::string_view::npos) return hc;
  ++pos;
  while (pos < all.size()) {
    size_t eol = all.find('\n', pos);
    if (eol == std::string_view::npos) eol = all.size();
    std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty() || line == "\r") break;
    // A folded line is skipped whole, so text such as "To:" inside it does not raise a count.
    if (line.front() == ' ' || line.front() == '\t') continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (iequals(name, "from") || iequals(name, "f")) ++hc.from;
    else if (iequals(name, "to") || iequals(name, "t")) ++hc.to;
    else if (iequals(name, "call-id") || iequals(name, "i")) ++hc.callId;
    else if (iequals(name, "cseq")) {
      ++hc.cseq;
      std::string_view v = trim(value);
      long long n = 0;
      // The number ends at the first blank: "314 INVITE" gives 314. Without a blank the whole
      // value is tried, so "314INVITE" is a bad number.
      if (!parseNumber(v.substr(0, v.find_first_of(" \t")), &n)) hc.badNumber = true;
    } else if (iequals(name, "content-length") || iequals(name, "l")) {
      ++hc.contentLength;
      long long n = 0;
      // Bounding the value by kMaxMessage here also keeps the sums made with it in parseChecked
      // from overflowing.
      if (!parseNumber(value, &n) || n > static_cast<long long>(Transport::kMaxMessage)) hc.badNumber = true;
      else hc.contentLengthValue = static_cast<size_t>(n);
    } else if (iequals(name, "expires") || iequals(name, "max-forwards")) {
      long long n = 0;
      if (!parseNumber(value, &n)) hc.badNumber = true;
    }
  }
  return hc;
}

// Whatever does not start with exactly "SIP/" counts as a request; the length test keeps memcmp
// inside the buffer.
bool isRequestLine(const char* data, size_t len) { return !(len >= 4 && std::memcmp(data, "SIP/", 4) == 0); }

// Checks on the parsed message.
bool parsedOk(osip_message_t* m, std::string* why) {
  // Sets the reason if the caller wants one and returns false, so each check below is a single
  // return.
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  if (osip_list_size(&m->vias) < 1) return fail("no Via");
  if (!m->from || !m->from->url) return fail("bad From");
  if (!m->to || !m->to->url) return fail("bad To");
  if (!m->call_id || !m->call_id->number) return fail("bad Call-ID");
  if (!m->cseq || !m->cseq->number || !m->cseq->method) return fail("bad CSeq");
  long long n = 0;
  if (!parseNumber(m->cseq->number, &n)) return fail("bad CSeq number");
  osip_via_t* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !via->host || !via->protocol) return fail("bad Via");
  if (via->port) {
    // 70000 is a valid number for parseNumber but too large for a port.
    if (!parseNumber(via->port, &n) || n > 65535) return fail("bad Via port");
  }
  if (MSG_IS_REQUEST(m)) {
    if (!m->sip_method || !m->req_uri || !m->req_uri->scheme) return fail("bad request line");
    // The comparison is case-sensitive, as SIP methods are: an INVITE whose CSeq says "invite" is
    // refused.
    if (std::strcmp(m->sip_method, m->cseq->method) != 0) return fail("CSeq method differs");
  } else {
    if (m->status_code < 100 || m->status_code > 699) return fail("bad status");
  }
  return true;
}

}  // namespace

bool contentLengthOf(const char* head, size_t headLen, size_t* length) {
  std::string_view all(head, headLen);
  size_t pos = 0;
  int seen = 0;
  size_t value = 0;
  // Each line examined starts after a '\n', which leaves out the start line. The loop does not
  // stop at a blank line, so the caller must pass the head without body bytes.
  while ((pos = all.find('\n', pos)) != std::string_view::npos) {
    ++pos;
    size_t eol = all.find('\n', pos);
    std::string_view line = all.substr(pos, (eol == std::string_view::npos ? all.size() : eol) - pos);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    std::string_view name = trim(line.substr(0, colon));
    if (iequals(name, "content-length") || iequals(name, "l")) {
      long long n = 0;
      if (!parseNumber(line.substr(colon + 1), &n) || n > static_cast<long long>(Transport::kMaxMessage))
        return false;
      value = static_cast<size_t>(n);
      ++seen;
    }
  }
  // Two Content-Length lines are refused even when their values agree. On this and the other false
  // return *length is not written.
  if (seen > 1) return false;
  *length = value;
  return true;
}

CheckResult parseChecked(const char* data, size_t len, osip_event_t** ev, std::string* why) {
  *ev = nullptr;
  // Must precede the parsing below: libosip2 needs its parser set up before first use.
  ensureOsipGlobals();
  if (!data || len == 0 || len > Transport::kMaxMessage) {
    if (why) *why = "size";
    return CheckResult::Drop;
  }
  std::string_view all(data, len);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (why) *why = "no end of headers";
    return CheckResult::Drop;
  }
  const bool request = isRequestLine(data, len);
  // end is the first CR of the blank-line sequence, so end + 2 keeps the last header's own line
  // break. With end 100 and len 120, 102 bytes are scanned and 16 remain as body.
  HeaderCounts hc = scanHeaders(data, end + 2);
  size_t bodyAvail = len - (end + 4);
  std::string problem;
  std::string method;
  CheckResult bad = CheckResult::BadRequest;
  if (request) {  // Method SP Request-URI SP SIP-Version
    std::string_view line = all.substr(0, all.find("\r\n"));
    size_t sp1 = line.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces and a non-empty method are required. In "INVITE sip:a@b SIP/2.0" sp1 is 6
    // and sp2 is 14. sp2 is tested for npos before it is used in the last search.
    if (sp1 == 0 || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
      if (why) *why = "bad request line";
      return CheckResult::Drop;
    }
    method = std::string(line.substr(0, sp1));
    // The NUL test is needed because strchr also finds the terminator of its string, which would
    // let a NUL byte through.
    for (char c : method)
      if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || !std::strchr("-.!%*_+`'~", c))) {
        if (why) *why = "bad method";
        return CheckResult::Drop;
      }
    std::string_view version = line.substr(sp2 + 1);
    std::string uri(line.substr(sp1 + 1, sp2 - sp1 - 1));
    // a scheme, then something after its colon; the parser below judges the rest
    size_t colon = uri.find(':');
    // "sip:" fails for having nothing after the colon and ":x" for having no scheme. A bad URI is
    // only noted here, since the request can still be answered.
    bool uriOk = colon != std::string::npos && colon > 0 && colon + 1 < uri.size() &&
                 std::isalpha(static_cast<unsigned char>(uri.front()));
    for (size_t i = 1; uriOk && i < colon; ++i)
      uriOk = std::isalnum(static_cast<unsigned char>(uri[i])) || (uri[i] != '\0' && std::strchr("+-.", uri[i]));
    // "HTTP/1.1" is dropped here, while "SIP/3.0" goes on to be reported as BadVersion, which
    // takes precedence over a bad URI.
    if (version.size() < 5 || !iequals(version.substr(0, 4), "SIP/")) {
      if (why) *why = "bad version";
      return CheckResult::Drop;
    }
    if (!iequals(version, "SIP/2.0")) {
      problem = "unsupported SIP version";
      bad = CheckResult::BadVersion;
    } else if (!uriOk) {
      problem = "bad Request-URI";
    }
  }
  // A request-line problem stands, and otherwise the first failing check names the reason. Counts
  // are tested before values because contentLengthValue is reliable only for a single, valid
  // header.
  if (!problem.empty()) {
  } else if (hc.from != 1 || hc.to != 1 || hc.callId != 1 || hc.cseq != 1) problem = "missing or duplicate header";
  else if (hc.contentLength > 1) problem = "duplicate Content-Length";
  else if (hc.badNumber) problem = "bad number";
  else if (hc.contentLengthValue > bodyAvail) problem = "body shorter than Content-Length";

  if (problem.empty()) {
    // With end 200, Content-Length 10 and 50 bytes available, 214 bytes are parsed and the rest is
    // cut. Without the header, everything after the blank line is body.
    size_t use = end + 4 + (hc.contentLength ? hc.contentLengthValue : bodyAvail);
    osip_event_t* e = osip_parse(data, use);
    if (!e || !e->sip) {
      if (e) osip_event_free(e);
      if (why) *why = "unparsable";
      return CheckResult::Drop;
    }
    if (parsedOk(e->sip, why)) {
      *ev = e;
      return CheckResult::Ok;
    }
    // parsed, but not acceptable
    if (request && e->sip->sip_method && std::strcmp(e->sip->sip_method, "ACK") != 0 &&
        osip_list_size(&e->sip->vias) > 0 && e->sip->from && e->sip->to && e->sip->call_id && e->sip->cseq) {
      *ev = e;
      // The headers an answer copies are non-null, but the failed check may concern one of them,
      // such as a From without a URL, so their inner fields need testing before use.
      return CheckResult::BadRequest;
    }
    osip_event_free(e);
    return CheckResult::Drop;
  }
  if (why) *why = problem;
  if (!request || method == "ACK") return CheckResult::Drop;  // an ACK is never answered
  // Parse the head alone so that the answer can carry Via, From, To, Call-ID and CSeq as far as they are there; the
  // request line is replaced by a well-formed one.
  std::string head = method + " sip:invalid SIP/2.0" + std::string(all.substr(all.find("\r\n"), end + 2 - all.find("\r\n")));
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return CheckResult::Drop;
  std::string stripped;
  {
    // drop the original Content-Length lines (bad or duplicate) before parsing
    std::string_view hv(head);
    size_t pos = 0;
    // Keeps the request line clear of the header filters below.
    bool first = true;
    int from = 0, to = 0, callId = 0, cseq = 0;
    while (pos < hv.size()) {
      size_t eol = hv.find("\r\n", pos);
      if (eol == std::string_view::npos) eol = hv.size();
      std::string_view line = hv.substr(pos, eol - pos);
      pos = eol + 2;
      size_t colon = line.find(':');
      std::string_view name = colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
      if (!first && (iequals(name, "content-length") || iequals(name, "l"))) continue;
      // keep the first of each header that may appear once
      if (!first && (iequals(name, "from") || iequals(name, "f")) && from++) continue;
      // The post-increment yields the old count: 0 keeps the first To, anything higher skips the
      // line. It runs only when the name matched.
      if (!first && (iequals(name, "to") || iequals(name, "t")) && to++) continue;
      if (!first && (iequals(name, "call-id") || iequals(name, "i")) && callId++) continue;
      if (!first && iequals(name, "cseq") && cseq++) continue;
      if (line.empty()) break;
      first = false;
      stripped.append(line);
      stripped.append("\r\n");
    }
    // No body is copied into the rebuilt message, so its length is stated as 0.
    stripped += "Content-Length: 0\r\n\r\n";
  }
  // A Via is the one header insisted on, because a response travels back by it. From, To, Call-ID
  // and CSeq may still be null in the returned event.
  if (osip_message_parse(m, stripped.data(), stripped.size()) != 0 || !MSG_IS_REQUEST(m) || !m->sip_method ||
      std::strcmp(m->sip_method, "ACK") == 0 || osip_list_size(&m->vias) < 1) {
    osip_message_free(m);
    return CheckResult::Drop;
  }
  // Allocated with osip_malloc because the caller releases it with osip_event_free. Until e->sip
  // is set, m has no other owner and must be freed on failure.
  osip_event_t* e = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
  if (!e) {
    osip_message_free(m);
    return CheckResult::Drop;
  }
  std::memset(e, 0, sizeof(*e));
  e->type = RCV_REQUEST;
  e->sip = m;
  *ev = e;
  return bad;
}

}  // namespace sipua
