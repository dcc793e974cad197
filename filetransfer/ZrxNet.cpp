/*
 * Builds the options the library's connections run with and a client that takes them by default,
 * shuts down on destruction and sends text requests with the fixed wait.
 */
#include "filetransfer/ZrxNet.h"

namespace filetransfer {

framework::TBsycOptions ZrxConnectionOptions() {
  framework::TBsycOptions o = framework::TBsycOptions::FileTransfer();
  o.RequestTimeoutMs = 5000;
  o.UnmatchedAnswersAsData = false;
  return o;
}

framework::TZnbClientOptions ZrxClientOptions() {
  framework::TZnbClientOptions o = framework::TZnbClientOptions::FileTransfer();
  // Replaces the whole connection part of the preset, so both functions give the same connection
  // settings.
  o.Connection = ZrxConnectionOptions();
  o.ConnectWaitMs = 5000;
  o.AcceptWithoutLogOn = true;
  return o;
}

TZrxNetClient::TZrxNetClient(framework::TZnbClientOptions Options) : TZNB_NET_Client(std::move(Options)) {}

TZrxNetClient::~TZrxNetClient() { Shutdown(); }

int32_t TZrxNetClient::SEND_STRING(const std::string& Message, std::string& Answer) {
  // 0: the connection's request time-out, which the library never changes.
  return TZNB_NET_Client::SEND_STRING(Message, Answer, 0);
}

}  // namespace filetransfer
