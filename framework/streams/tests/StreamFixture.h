#pragma once
// A client connected to the framework test server, which answers the client's requests through `answer`.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/znb/ZnbNetClient.h"
#include "testsupport/FrameworkTestServer.h"

namespace framework {

// A server text message: 0x01, the id, 0x01 and the fields joined by 0x01.
std::string ServerText(const std::string& id, const std::vector<std::string>& fields);
// True when `body` is a request or post whose text is `text`.
bool IsRequest(const std::string& body, const std::string& text);
// The MD5 digest of `data`, computed apart from the program's own code.
std::string Md5Of(const std::string& data);
std::string LittleEndian32(uint32_t value);

class ConnectedClient : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The answer text for a request; nullopt: none.
  void answerWith(std::function<std::optional<std::string>(const std::string& request)> answer);
  // A message from the server to the client.
  void serverSends(const std::string& text);
  // The raw data blocks the server got, without the leading 0x00, in order.
  std::vector<std::string> dataBlocks() const;

  TZnbClientOptions options();
  testsupport::FrameworkTestServer server;
  std::unique_ptr<TZNB_NET_Client> client;

 private:
  std::mutex lock_;
  std::function<std::optional<std::string>(const std::string&)> answer_;
  uint32_t nextInvoke_ = 1000;
};

}  // namespace framework
