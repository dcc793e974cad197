// Reads any bytes as what a peer's offer gives the channel: the remote payload numbers, a line break, and the
// remote attribute lines. Checks that the send codec is always a codec entry of the local list (or the fallback),
// rewritten at most in its payload number, and that the answer built with it is a complete body.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log/LogHook.h"
#include "callcontrol/media/PkrdRtpLibrary.h"

namespace {

// The media binding with a fixed engine codec list and no engine.
class OfflineRtpLibrary : public callcontrol::TPKRD_RTP_Library {
 public:
  OfflineRtpLibrary() { SET_PAYLOAD_LIST(kDefaultPayloadList); }
  int32_t GET_PAYLOAD_LIST_COUNT() override { return static_cast<int32_t>(kEngine.size()); }
  std::string GET_PAYLOAD_DETAILS(int32_t Index) override { return kEngine.at(static_cast<size_t>(Index)); }

  const std::vector<std::string> kEngine = {"iLBC=97/8000", "G723=4/8000", "G729=18/8000", "PCMA=8/8000",
                                            "PCMU=0/8000",  "GSM=3/8000",  "CN=13/8000",   "telephone-event=101/8000"};
};

OfflineRtpLibrary& Library() {
  static OfflineRtpLibrary* library = [] {
    base::LogHook.store(nullptr);
    callcontrol::PKRD_RTP_Library_LogLevel = 0;
    return new OfflineRtpLibrary();
  }();
  return *library;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log level binds to a setting: keep the settings store out of the user's folders.
  static char folder[] = "/tmp/quillet-sdp-fuzz-XXXXXX";
  if (mkdtemp(folder)) {
    setenv("QUILLET_REGISTRY_DIR", folder, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OfflineRtpLibrary& library = Library();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string payloads = input.substr(0, cut);
  std::string attributes = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  std::string chosen = library.FIND_PAYLOAD_MATCH(payloads, attributes);
  std::string name = chosen.substr(0, chosen.find('='));
  std::string rate = chosen.substr(chosen.find('/') + 1);
  bool known = chosen == callcontrol::TPKRD_RTP_Library::kFallbackCodec;
  for (const auto& codec : library.Codecs())
    if (codec.first.substr(0, codec.first.find('=')) == name && codec.first.substr(codec.first.find('/') + 1) == rate)
      known = true;
  if (!known || name == "CN") std::abort();

  std::string answer = library.BUILD_MESSAGE_BODY("192.0.2.1", 15000, chosen, 0, "");
  if (answer.empty() || answer.find("m=audio 15000 RTP/AVP ") == std::string::npos) std::abort();

  std::string dtmf = library.FIND_PAYLOAD_TYPE_ID("TELEPHONE-EVENT", attributes);
  if (!dtmf.empty() && attributes.find(dtmf) == std::string::npos) std::abort();
  return 0;
}
