// Feeds arbitrary bytes to the decoders: the first byte picks a class (every CSTA class and the three APDU
// classes), the rest is decoded. A decode either succeeds, and then encodes again, or raises EASN_Error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/asn/Csta.h"
#include "framework/asn/Rose.h"

using namespace framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const TASN_ClassInfo kApdus[] = {{"invoke", &TASN_Make<TASN_ROSE_InvokeIndication>},
                                          {"result", &TASN_Make<TASN_ROSE_ResultRequest>},
                                          {"error", &TASN_Make<TASN_ROSE_Error>}};
  const auto& classes = TASN_CSTA_Classes();
  const size_t choice = data[0] % (classes.size() + 3);
  std::unique_ptr<TASN_Abstract> object =
      choice < 3 ? kApdus[choice].Make() : classes[choice - 3].Make();
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    BER_DecodeFromString(*object, bytes);
    BER_EncodeToString(*object);
  } catch (const EASN_Error&) {
  }
  return 0;
}
