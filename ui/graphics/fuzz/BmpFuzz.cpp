// Reads any bytes as a BMP file. A refused file must leave the picture as it was; an accepted one must write out and
// read back to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/graphics/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ui::Bitmap b;
  try {
    b.LoadFromBmp(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ui::EInvalidGraphic&) {
    if (!b.Empty()) std::abort();
    return 0;
  }
  if (b.Empty()) std::abort();
  ui::Bitmap back;
  back.LoadFromBmp(b.SaveToBmp());
  if (back.Image() != b.Image()) std::abort();
  return 0;
}
