// libFuzzer: row messages of a query from the server, through the client's handler into the rows, then read back.
// The first byte picks the query's set-up (headers, sort key); the rest is the message, or the data of a row
// message for the running query when it does not begin with byte 1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/streams/NetQuery.h"
#include "framework/znb/ZnbNetClient.h"

namespace {

class FuzzClient : public framework::TZNB_NET_Client {
 public:
  using framework::TZNB_NET_Client::QUERY_STRING_HANDLER;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzClient* client = new FuzzClient();  // never started: the handler needs no connection
  if (size == 0) return 0;
  const uint8_t setup = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.empty() || text[0] != '\x01') text = std::string("\x01" "EA14\x01" "1\x01" "1\x01") + text;

  auto* query = new framework::TZNB_NET_Query(1, (setup & 1) ? "USER_NAME" : "");
  if (setup & 2) query->ADD_HEADERS("USER_NAME\x06USER_ID\x06\x06USER_NAME");
  client->ADD_OPERATION(query);
  client->QUERY_STRING_HANDLER(text);
  if (setup & 4) query->SET_QUERY_SORT("USER_ID");
  const int32_t count = query->GET_COUNT();
  std::string row;
  for (int32_t i = 0; i < count; ++i) query->RETRIEVE(i, row, 0);
  delete query;
  return 0;
}
