// Reads any bytes as a property-list text, as a peer may send it, and checks that what was read writes back
// to a text that reads the same, and that escaping round-trips.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/log/LogHook.h"
#include "base/props/PropertyList.h"
#include "base/props/ZnbConst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::LogHook.store(nullptr);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool keepEmpty : {false, true}) {
    base::TZNB_PropertyList list(text, keepEmpty);
    for (int i = 0; i < list.Count(); ++i) {
      list.GetValue(list.GetNameAt(i));
      list.GetValueAt(i);
    }
    std::string written = list.GetText();
    base::TZNB_PropertyList again(written, keepEmpty);
    if (again.GetText() != written || again.Count() != list.Count()) std::abort();
  }
  if (base::UnescapePropertyValue(base::EscapePropertyValue(text)) != text) std::abort();
  return 0;
}
