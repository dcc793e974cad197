/*
 * Connects a real client to an in-process test server and lets each test script what the server
 * says. SetUp brings the client to the logged-on state; after that answerWith sets the reply to
 * requests, and serverSends pushes messages unasked. The server's handler and the test thread
 * share answer_, guarded by lock_. The free functions build and recognise the message texts and
 * digests the tests compare.
 */
#include "framework/streams/tests/StreamFixture.h"

#include <openssl/evp.h>

#include "testsupport/WaitUntil.h"

namespace framework {

namespace fwire = testsupport::fwire;

// Byte 1 stands before the id and before every field: EA14 with field 1 becomes \x01EA14\x011.
// With no fields only the id part remains, while an empty field still adds its separator.
std::string ServerText(const std::string& id, const std::vector<std::string>& fields) {
  std::string text = "\x01" + id;
  for (const auto& f : fields) text += "\x01" + f;
  return text;
}

bool IsRequest(const std::string& body, const std::string& text) {
  fwire::Apdu a = fwire::ParseApdu(body);
  return a.ok && a.kind == 0xA1 && a.hasText && a.text == text;
}

std::string Md5Of(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_md5(), nullptr);
  // The 16 raw bytes, not hex text, as a digest block carries them.
  return std::string(reinterpret_cast<char*>(out), length);
}

// 2048 (0x800) becomes 00 08 00 00, the byte order of a block's id.
std::string LittleEndian32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

TZnbClientOptions ConnectedClient::options() {
  TZnbClientOptions o;
  o.ConnectPollMs = 10;
  o.InnerWaitMs = 40;
  o.TimerIntervalMs = 40;
  o.ReconnectDelayMs = 100;
  o.Connection.PollMs = 5;
  o.Connection.RequestTimeoutMs = 2000;
  // Bounds the test in which rows never arrive: FIND_NEXT gives up after 3 seconds.
  o.FindNextLimitMs = 3000;
  return o;
}

void ConnectedClient::SetUp() {
  // Both handlers are in place before the client exists, so its first connection already gets the
  // greeting and answers.
  server.setConnectHandler(
      [](testsupport::FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, "\x01" "A000\x01")); });
  server.answerTexts([this](const std::string& text) -> std::optional<std::string> {
    std::function<std::optional<std::string>(const std::string&)> answer;
    {
      std::lock_guard g(lock_);
      // Copied out so that the answer runs without lock_; a slow one does not hold up answerWith
      // or serverSends.
      answer = answer_;
    }
    return answer ? answer(text) : std::nullopt;
  });
  client = std::make_unique<TZNB_NET_Client>(options());
  client->SetServer("127.0.0.1", server.portText());
  client->AfterConstruction();
  ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  // NET_CONNECT returning OK is not taken as logged on; tests start once the state says so.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return client->GET_CONNECTION_STATE(1) == NETWORK_LAYER_STATE_LOGGED; }));
}

void ConnectedClient::TearDown() {
  client.reset();
  answerWith(nullptr);  // the server thread may still copy it while it lives
}

void ConnectedClient::answerWith(std::function<std::optional<std::string>(const std::string&)> answer) {
  std::lock_guard g(lock_);
  answer_ = std::move(answer);
}

void ConnectedClient::serverSends(const std::string& text) {
  uint32_t id;
  {
    std::lock_guard g(lock_);
    // Each message takes its own invoke id, even when several threads send.
    id = nextInvoke_++;
  }
  server.sendFrame(fwire::InvokeText(id, text));
}

std::vector<std::string> ConnectedClient::dataBlocks() const {
  std::vector<std::string> out;
  for (const auto& body : server.bodies())
    if (!body.empty() && body[0] == '\0') out.push_back(body.substr(1));
  return out;
}

}  // namespace framework
