/*
 * Takes a URL apart for a request and a raw reply apart after it, on plain strings and with no
 * state kept between calls. HeaderBlockEnd, ExpectedReplyLength and ParseReply find the blank line
 * through the same helper, so they agree on where a body begins. The headers ParseReply returns
 * are the input for GetHeaderValue and IsChunked; when IsChunked is true, the caller still has to
 * pass the body through DecodeChunked. Malformed replies give an empty string, nullopt or the
 * undecoded rest, while a bad URL character raises EHttpPageError.
 */
#include "directory/http/HttpReply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace directory {

namespace {

std::string upper(std::string text) {
  // toupper is undefined for negative values, so bytes of 128 or more go through unsigned char
  // first. The length stays the same, which GetHeaderValue needs to carry offsets over to the
  // original text.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The first blank line: its offset and the offset of what follows it.
std::optional<std::pair<size_t, size_t>> blankLine(const std::string& text) {
  const size_t crlf = text.find("\r\n\r\n");
  const size_t lf = text.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::nullopt;
  // The earlier of the two forms wins, so a later "\r\n\r\n" inside the body cannot move the cut.
  // "A: b\r\n\r\nx" gives 4 and 8.
  if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return std::make_pair(crlf, crlf + 4);
  return std::make_pair(lf, lf + 2);
}

}  // namespace

void CheckUrlCharacters(const std::string& Method, const std::string& Url) {
  for (char ch : Url) {
    // Where char is signed, a UTF-8 byte would be negative and be reported as an "(ascii)" code;
    // unsigned, 0xC3 is 195.
    const auto c = static_cast<unsigned char>(ch);
    if (c > 32 && c < 128 && c != '"' && c != '<' && c != '>') continue;
    const std::string shown = c <= 32 ? "(ascii)" + std::to_string(c) : std::string(1, ch);
    throw EHttpPageError(Method + "HttpPage ERROR: invalid character in URL: " + shown);
  }
}

SplitUrl SplitHttpUrl(const std::string& Url) {
  SplitUrl out;
  std::string rest = Url;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    out.Tls = upper(rest.substr(0, scheme)) == "HTTPS";
    rest.erase(0, scheme + 3);
  }
  out.Scheme = out.Tls ? "https" : "http";
  const size_t first = rest.find_first_not_of('/');
  // Drops the slashes left before the host, so "//host" gives the host "host"; a text of slashes
  // alone leaves an empty host.
  rest.erase(0, first == std::string::npos ? rest.size() : first);
  const size_t slash = rest.find('/');
  out.Host = rest.substr(0, slash);
  out.Path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const size_t colon = out.Host.rfind(':');
  out.HostName = out.Host.substr(0, colon);
  if (colon != std::string::npos) out.Port = out.Host.substr(colon + 1);
  return out;
}

std::string PathDirectory(const std::string& Path) {
  // The query goes first, since a "/" in it is no directory: "a/b?c/d" becomes "a/b" and then "a".
  std::string path = Path.substr(0, Path.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string GetHeaderValue(const std::string& Headers, const std::string& Name) {
  std::string name = upper(trim(Name));
  if (name.empty() || name.back() != ':') name += ':';
  // The leading line break lets a header on the very first line match, and keeps "X-Location:"
  // from matching "Location".
  std::string haystack(1, '\n');
  haystack += upper(Headers);
  name.insert(name.begin(), '\n');
  const size_t found = haystack.find(name);
  if (found == std::string::npos) return "";
  // Offsets in haystack are one past those in Headers, and name starts with the "\n" that headers lack.
  size_t pos = found + name.size() - 1;
  // Values are cut from Headers, not haystack, to keep their case. For "A: b" the match is at 0
  // and name is 3 long, so pos is 2, just after the colon.
  std::string value;
  for (;;) {
    const size_t end = Headers.find('\n', pos);
    value += trim(Headers.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos || end + 1 >= Headers.size()) break;
    const char next = Headers[end + 1];
    if (next != ' ' && next != '\t') break;
    value += ' ';
    pos = end + 1;
  }
  return trim(value);
}

std::string DecodeChunked(const std::string& Body) {
  std::string out;
  std::string_view rest(Body);
  for (;;) {
    if (rest.empty()) break;
    const size_t lineEnd = rest.find('\n');
    // The count includes a "\r", so eight hex digits with "\r\n" still pass.
    if (lineEnd == std::string::npos || lineEnd > 9) {
      out.append(rest);
      break;
    }
    std::string_view sizeText = rest.substr(0, lineEnd);
    sizeText = sizeText.substr(0, sizeText.find(';'));
    while (!sizeText.empty() && isBlank(sizeText.back())) sizeText.remove_suffix(1);
    while (!sizeText.empty() && isBlank(sizeText.front())) sizeText.remove_prefix(1);
    uint64_t size = 0;
    const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    // The whole text must be used up, or "5x" would pass as 5. Chunks decoded before a bad size
    // line stay in out, and the rest follows unchanged.
    if (sizeText.empty() || ec != std::errc() || end != sizeText.data() + sizeText.size()) {
      out.append(rest);
      break;
    }
    rest.remove_prefix(lineEnd + 1);
    // Compared as 64-bit numbers before the cast, so a huge size cannot wrap: "ffffffff" with five
    // bytes left takes 5.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, rest.size()));
    out.append(rest.substr(0, take));
    rest.remove_prefix(take);
    // The line break after the data.
    if (rest.substr(0, 2) == "\r\n")
      rest.remove_prefix(2);
    else if (rest.substr(0, 1) == "\n")
      rest.remove_prefix(1);
    if (size == 0) break;
  }
  return out;
}

std::optional<size_t> HeaderBlockEnd(const std::string& Reply) {
  auto blank = blankLine(Reply);
  if (!blank) return std::nullopt;
  return blank->second;
}

std::optional<size_t> ExpectedReplyLength(const std::string& Reply) {
  const std::string head = Reply.substr(0, 4096);
  auto blank = blankLine(head);
  if (!blank) return std::nullopt;
  const std::string headers = upper(head.substr(0, blank->first));
  const std::string key = "CONTENT-LENGTH:";
  size_t at = headers.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  const size_t lineEnd = headers.find('\n', at);
  const std::string number = trim(headers.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at));
  uint64_t length = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), length, 10);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // Returned before the addition, so a huge length cannot overflow size_t and still compares as
  // over the cap.
  if (length > kMaxReplySize) return kMaxReplySize + 1;
  return blank->second + static_cast<size_t>(length);
}

ParsedReply ParseReply(const std::string& Reply) {
  ParsedReply out;
  auto blank = blankLine(Reply);
  if (blank) {
    out.Headers = Reply.substr(0, blank->first);
    out.Body = Reply.substr(blank->second);
  } else {
    out.Headers = Reply;
  }
  if (Reply.compare(0, 5, "HTTP/") == 0) {
    const std::string firstLine = out.Headers.substr(0, out.Headers.find('\n'));
    const size_t begin = firstLine.find_first_of(" \t");
    if (begin != std::string::npos) {
      const size_t wordBegin = firstLine.find_first_not_of(" \t\r", begin);
      if (wordBegin != std::string::npos) {
        // Stopping at "\r" too keeps the line end out of the status: "HTTP/1.0 200\r" gives "200".
        const size_t wordEnd = firstLine.find_first_of(" \t\r", wordBegin);
        out.Status = firstLine.substr(wordBegin, wordEnd == std::string::npos ? std::string::npos : wordEnd - wordBegin);
      }
    }
  }
  return out;
}

bool IsChunked(const std::string& Headers) {
  const std::string value = GetHeaderValue(Headers, "Transfer-Encoding");
  return upper(trim(value.substr(0, value.find(';')))) == "CHUNKED";
}

}  // namespace directory
