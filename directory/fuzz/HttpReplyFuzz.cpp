// libFuzzer: the reply side of the page request and the service's reply formats.
#include <cstddef>
#include <cstdint>
#include <string>

#include "directory/http/FormFields.h"
#include "directory/http/HttpReply.h"

// Runs one arbitrary input through reply parsing, header lookup, chunk decoding, record extraction
// and URL splitting, discards the results because a crash is what counts, and traps when an
// extracted record has fewer than the 15 fields its reader guarantees.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const directory::ParsedReply reply = directory::ParseReply(text);
  (void)directory::ExpectedReplyLength(text);
  (void)directory::GetHeaderValue(reply.Headers, "Location");
  (void)directory::GetHeaderValue(reply.Headers, "WWW-Authenticate");
  if (directory::IsChunked(reply.Headers)) (void)directory::DecodeChunked(reply.Body);
  (void)directory::DecodeChunked(text);
  for (const auto& record : directory::ExtractNamedRecords(text, "contactData"))
    if (record.size() < 15) __builtin_trap();
  (void)directory::SplitHttpUrl(text);
  return 0;
}
