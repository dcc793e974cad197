#pragma once
// The text side of the HTTP/1.0 page request: URL checks and splitting, header look-up, chunked bodies and the
// reply's length and status. Pure functions on texts, so that hostile replies can be tested without a socket.
#include <cstddef>
#include <optional>
#include <string>

#include "base/Exceptions.h"

namespace directory {

// A request that cannot be made (bad method, bad URL character, too large a reply).
BASE_EXCEPTION_CLASS(EHttpPageError, base::Exception);

// The most a reply may hold, header block included; a longer one fails the request.
constexpr size_t kMaxReplySize = 16u * 1024 * 1024;

// Raises EHttpPageError "<Method>HttpPage ERROR: invalid character in URL: <c>" for a control character or blank
// (written "(ascii)<code>"), a double quote, "<", ">" or a byte of 128 or more.
void CheckUrlCharacters(const std::string& Method, const std::string& Url);

struct SplitUrl {
  bool Tls = false;        // the scheme was "https" (any case)
  std::string Scheme;      // "http" or "https"
  std::string Host;        // host with an optional ":port"
  std::string Path;        // everything after the host's "/", without that "/"
  std::string HostName;    // Host without the port
  std::string Port;        // the port given, else empty
};
SplitUrl SplitHttpUrl(const std::string& Url);
// The directory of a path: the part before any "?", without its last segment.
std::string PathDirectory(const std::string& Path);

// The value of a header: found by name ignoring case, continuation lines joined by one blank, trimmed; empty when
// the header is missing.
std::string GetHeaderValue(const std::string& Headers, const std::string& Name);

// Decodes a chunked body. Chunk extensions after ";" are ignored and a size larger than the data left is clamped to
// it; a size line that is missing, longer than nine characters or not hexadecimal ends the decoding, the rest being
// kept unchanged.
std::string DecodeChunked(const std::string& Body);

// Where the header block ends: the offset of the body's first byte, or nullopt while no blank line was received.
std::optional<size_t> HeaderBlockEnd(const std::string& Reply);
// The total length a reply announces (header block, blank line and Content-Length), looked up in its first 4096
// bytes only; nullopt while unknown, or when the value is not a whole non-negative number.
std::optional<size_t> ExpectedReplyLength(const std::string& Reply);

struct ParsedReply {
  std::string Status;   // second word of an "HTTP/" first line, else empty
  std::string Headers;  // the text before the first blank line
  std::string Body;     // the text after it (not yet dechunked)
};
ParsedReply ParseReply(const std::string& Reply);
// True when the headers name a chunked transfer encoding.
bool IsChunked(const std::string& Headers);

}  // namespace directory
