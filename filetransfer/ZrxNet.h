#pragma once
// The library's framework connection and client: the framework's own TBlockSyncSock and TZNB_NET_Client with
// the library's options. Where the library's connection and client behave differently from the program's:
//
// | difference                                                   | option                                   |
// |--------------------------------------------------------------|------------------------------------------|
// | a silent server counts as failing only while requests wait   | TBsycOptions::Failing = WhilePending      |
// | an invoke no handler takes gets no answer                    | TBsycOptions::AnswerUnhandledInvokes = 0  |
// | a request waits the fixed 5000 ms                            | TBsycOptions::RequestTimeoutMs, SEND_STRING|
// | an answer no request waits for is dropped, not given as data | TBsycOptions::UnmatchedAnswersAsData = 0  |
// | a waiting connect times out once 5 whole seconds have passed | TZnbClientOptions::ConnectWaitMs = 5000   |
// | the server's opening counts as logged on                     | TZnbClientOptions::AcceptWithoutLogOn     |
// | the network state is reset when the link leaves "connected"  | TZnbClientOptions::ResetOnLeavingConnected|
//
// The rest is the framework's behaviour, which the library keeps: frames over 65535 bytes are refused, length
// fields 0 and 1 are skipped, waiting requests return at once when the connection closes, the state handler is
// called outside the state lock, and a text message reaches the handlers whole, however many fields it has.
#include <cstdint>
#include <string>

#include "framework/bsyc/BlockSyncSock.h"
#include "framework/znb/ZnbNetClient.h"

namespace filetransfer {

framework::TBsycOptions ZrxConnectionOptions();
framework::TZnbClientOptions ZrxClientOptions();

// The creator calls AfterConstruction() to start it (see TZNB_NET_Client).
class TZrxNetClient : public framework::TZNB_NET_Client {
 public:
  explicit TZrxNetClient(framework::TZnbClientOptions Options = ZrxClientOptions());
  ~TZrxNetClient() override;

  using framework::TZNB_NET_Client::SEND_STRING;
  // A text request with the fixed wait: the answer's type (see TZNB_NET_Client::SEND_STRING), 0 when none came.
  int32_t SEND_STRING(const std::string& Message, std::string& Answer);
  void DISCONNECT() { NET_DISCONNECT(); }
};

}  // namespace filetransfer
