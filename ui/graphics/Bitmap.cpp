/*
 * Decodes uncompressed and bit-field BMP bytes into a QImage of 32-bit pixels, and encodes such an
 * image back as a 24- or 32-bit BMP. LoadFromFile feeds LoadFromBmp, which replaces the stored
 * image and format as its last step, so a failed load leaves the previous picture in place.
 * SaveToFile gets its bytes from SaveToBmp, where the stored format decides whether alpha is
 * written. The colour key is kept beside the pixels and applied to a copy in ForDrawing, so
 * loading and saving never touch it.
 */
#include "ui/graphics/Bitmap.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace ui {

namespace {

// Pictures larger than this are refused: no skin needs them and a hostile header must not make us allocate more.
constexpr int64_t kMaxSide = 16384;
// At four bytes a pixel this caps an image at 128 MiB: 16384x2048 just passes, 16384x16384 does
// not, though both sides are within kMaxSide.
constexpr int64_t kMaxPixels = 32LL * 1024 * 1024;

// Little-endian: bytes 34 12 (hex) give 0x1234. The casts to uint8_t stop a signed char from
// spreading its sign bit over the high byte. There is no bounds check, so callers must know that
// at + 1 lies inside b.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}
int32_t I32(std::string_view b, size_t at) { return static_cast<int32_t>(U32(b, at)); }

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

[[noreturn]] void Fail(const std::string& why) { throw EInvalidGraphic("Bitmap image is not valid: " + why); }

// Where a colour mask's bits lie: the shift of its lowest bit and its width.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    // Terminates because a zero mask has already returned. For 0x7C00 the loops find shift 10 and
    // width 5.
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  // Scales the channel to 0..255, rounding to nearest: in a 5-bit channel 16 becomes (16 * 255 +
  // 15) / 31 = 132, and 31 becomes 255. An absent mask yields 0.
  int Value(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    // Shifting a 32-bit value by 32 is undefined, so a full-width mask gets its maximum
    // separately.
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return static_cast<int>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

TPixelFormat FormatOf(int bitCount) {
  switch (bitCount) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 16: return TPixelFormat::pf16bit;
    case 24: return TPixelFormat::pf24bit;
    default: return TPixelFormat::pf32bit;
  }
}

}  // namespace

Bitmap::Bitmap(QImage image, TPixelFormat format) : format_(format) {
  if (image.isNull()) return;
  // The other methods read scan lines as QRgb words, so whatever layout comes in must become one
  // of these two.
  image_ = image.convertToFormat(format == TPixelFormat::pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Transparent and TransparentColor keep their values.
void Bitmap::Clear() {
  image_ = QImage();
  format_ = TPixelFormat::pfDevice;
}

TColor Bitmap::EffectiveTransparentColor() const {
  if (TransparentColor != clDefault) return TransparentColor;
  if (Empty()) return clDefault;
  return FromQColor(image_.pixelColor(0, image_.height() - 1));
}

QImage Bitmap::ForDrawing() const {
  if (Empty()) return {};
  if (!Transparent) return image_;
  // Gives opaque pictures an alpha channel to clear. If the format already matches, the data may
  // be shared with image_, and the non-const scanLine below detaches it before the first write.
  QImage out = image_.convertToFormat(QImage::Format_ARGB32);
  const QColor key = ToQColor(EffectiveTransparentColor());
  if (!key.isValid()) return out;
  // Alpha is masked off on both sides, so a pixel matches the key by colour alone, however
  // translucent it is.
  const QRgb keyRgb = key.rgb() & 0xFFFFFF;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] & 0xFFFFFF) == keyRgb) line[x] = 0;
  }
  return out;
}

void Bitmap::LoadFromBmp(std::string_view b) {
  // 14 bytes of file header plus the smallest info header, 12 bytes: the fixed reads up to offset
  // 25 are covered from here on.
  if (b.size() < 14 + 12 || b[0] != 'B' || b[1] != 'M') Fail("no BMP file header");
  const uint32_t dataOffset = U32(b, 10);
  const uint32_t headerSize = U32(b, 14);
  if (headerSize < 12 || headerSize > b.size() - 14) Fail("bad info header size");

  // 64 bits, so that negating a height of -2147483648 and multiplying the sides cannot overflow.
  int64_t width, height;
  int bitCount;
  uint32_t compression = 0, colorsUsed = 0;
  size_t paletteEntry = 4;
  if (headerSize == 12) {  // the old core header
    width = U16(b, 18);
    height = static_cast<int16_t>(U16(b, 20));
    bitCount = U16(b, 24);
    paletteEntry = 3;
  } else {
    if (headerSize < 40) Fail("bad info header size");
    width = I32(b, 18);
    height = I32(b, 22);
    bitCount = U16(b, 28);
    compression = U32(b, 30);
    colorsUsed = U32(b, 46);
  }
  // A negative height marks rows stored from the top down; the sign is remembered here and then
  // dropped.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    Fail("unsupported size " + std::to_string(width) + "x" + std::to_string(height));
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    Fail("unsupported bit count " + std::to_string(bitCount));

  uint32_t masks[4] = {0, 0, 0, 0};
  size_t afterHeader = 14 + headerSize;
  if (compression == 3 || compression == 6) {  // bit fields
    if (bitCount != 16 && bitCount != 32) Fail("bit fields need 16 or 32 bits");
    // Headers of 52 bytes or more hold the masks themselves, at offset 54. Shorter ones have them
    // right behind, which pushes the palette or pixels 12 bytes on.
    if (headerSize >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = U32(b, 40 + 14 + 4 * static_cast<size_t>(i));
      if (headerSize >= 56) masks[3] = U32(b, 52 + 14);
    } else {
      if (b.size() < afterHeader + 12) Fail("truncated colour masks");
      for (int i = 0; i < 3; ++i) masks[i] = U32(b, afterHeader + 4 * static_cast<size_t>(i));
      afterHeader += 12;
    }
  } else if (compression != 0) {
    Fail("compressed pictures are not supported");
  } else if (bitCount == 16) {
    // Five bits per channel with the top bit unused; the alpha mask stays 0, so these pixels are
    // opaque.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bitCount == 32) {
    masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF, masks[3] = 0xFF000000;
  }

  std::vector<QRgb> palette;
  if (bitCount <= 8) {
    const uint32_t maxColors = 1u << bitCount;
    // Zero means a full palette: a 4-bit picture then has 16 entries. A larger claim is cut to
    // what the bit count can index.
    const uint32_t count = colorsUsed == 0 || colorsUsed > maxColors ? maxColors : colorsUsed;
    if (b.size() < afterHeader || (b.size() - afterHeader) / paletteEntry < count) Fail("truncated palette");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = afterHeader + i * paletteEntry;
      // Entries are stored blue, green, red; a fourth byte, where present, is skipped.
      palette.push_back(qRgb(static_cast<uint8_t>(b[at + 2]), static_cast<uint8_t>(b[at + 1]),
                             static_cast<uint8_t>(b[at])));
    }
  }

  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits take 9 bytes and occupy 12.
  const int64_t stride = ((static_cast<int64_t>(bitCount) * width + 31) / 32) * 4;
  // The offset is tested first because the unsigned subtraction would wrap otherwise. Passing this
  // keeps every row read below inside b, and it comes before the image is allocated.
  if (dataOffset > b.size() || static_cast<int64_t>(b.size() - dataOffset) < stride * height)
    Fail("truncated pixel data");

  // 32-bit pictures are kept with alpha; without an alpha mask every pixel is opaque.
  const bool alpha = bitCount == 32 && (compression == 0 || masks[3] != 0);
  QImage image(static_cast<int>(width), static_cast<int>(height),
               bitCount == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) Fail("out of memory");
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alphaCh(masks[3]);
  // The kinds skins carry are read a row at a time without the general per-pixel work: 24 bits, and 32 bits laid
  // out as the image keeps them (blue, green, red and alpha bytes: the word the image holds, on this processor).
  const bool standard32 = bitCount == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF &&
                          (masks[3] == 0xFF000000 || masks[3] == 0) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
  for (int64_t row = 0; row < height; ++row) {
    const size_t src = dataOffset + static_cast<size_t>(row * stride);
    // Bottom-up files start with the lowest row: with height 3, row 0 lands on y = 2.
    const int y = static_cast<int>(topDown ? row : height - 1 - row);
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const auto* in = reinterpret_cast<const uint8_t*>(b.data() + src);
    if (bitCount == 24) {
      for (int64_t x = 0; x < width; ++x, in += 3) line[x] = qRgb(in[2], in[1], in[0]);
      continue;
    }
    if (standard32) {
      std::memcpy(line, in, static_cast<size_t>(width) * 4);
      // With no alpha mask the fourth byte carries no meaning, so it is overwritten with full
      // opacity.
      if (!alpha)
        for (int64_t x = 0; x < width; ++x) line[x] |= 0xFF000000u;
      continue;
    }
    for (int64_t x = 0; x < width; ++x) {
      QRgb px;
      if (bitCount <= 8) {
        const int64_t bit = x * bitCount;
        const auto byte = static_cast<uint8_t>(b[src + static_cast<size_t>(bit / 8)]);
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 reads byte 1 with shift 4
        // and x = 3 the same byte with shift 0.
        const int shift = 8 - bitCount - static_cast<int>(bit % 8);
        const uint32_t index = (byte >> shift) & ((1u << bitCount) - 1);
        px = index < palette.size() ? palette[index] : qRgb(0, 0, 0);  // an index past the palette is black
      } else if (bitCount == 24) {
        const size_t at = src + static_cast<size_t>(x * 3);
        px = qRgb(static_cast<uint8_t>(b[at + 2]), static_cast<uint8_t>(b[at + 1]), static_cast<uint8_t>(b[at]));
      } else {
        const size_t at = src + static_cast<size_t>(x * (bitCount / 8));
        const uint32_t v = bitCount == 16 ? U16(b, at) : U32(b, at);
        px = qRgba(red.Value(v), green.Value(v), blue.Value(v), alpha ? alphaCh.Value(v) : 255);
      }
      line[x] = px;
    }
  }
  image_ = std::move(image);
  format_ = FormatOf(bitCount);
}

void Bitmap::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw base::EFOpenError("Cannot open file \"" + path + "\"");
  // The whole file is read before parsing, since LoadFromBmp needs random access to the bytes.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadFromBmp(bytes);
}

// Pictures loaded with 16 bits or fewer come out as 24-bit, so a reload reports pf24bit rather
// than the original format.
std::string Bitmap::SaveToBmp() const {
  if (Empty()) Fail("an empty picture has no BMP form");
  const bool alpha = format_ == TPixelFormat::pf32bit;
  const int bits = alpha ? 32 : 24;
  const uint32_t stride = ((static_cast<uint32_t>(bits) * static_cast<uint32_t>(Width()) + 31) / 32) * 4;
  const uint32_t dataSize = stride * static_cast<uint32_t>(Height());
  std::string out;
  // 54 is the 14-byte file header plus the 40-byte info header; no palette follows, so it is also
  // the pixel offset written below.
  out.reserve(54 + dataSize);
  out += "BM";
  Put32(out, 54 + dataSize);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(Width()));
  // A positive height declares bottom-up rows, which is why the loop below runs from the last line
  // to the first.
  Put32(out, static_cast<uint32_t>(Height()));
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(bits));
  Put32(out, 0);  // uncompressed
  Put32(out, dataSize);
  Put32(out, 3780);  // 96 dots per inch
  Put32(out, 3780);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = Height() - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
    size_t written = 0;
    for (int x = 0; x < Width(); ++x) {
      out.push_back(static_cast<char>(qBlue(line[x])));
      out.push_back(static_cast<char>(qGreen(line[x])));
      out.push_back(static_cast<char>(qRed(line[x])));
      written += 3;
      if (alpha) {
        out.push_back(static_cast<char>(qAlpha(line[x])));
        ++written;
      }
    }
    // Zero padding up to the stride; 32-bit rows are already a multiple of four and get none.
    for (; written < stride; ++written) out.push_back('\0');
  }
  return out;
}

void Bitmap::SaveToFile(const std::string& path) const {
  // Encoding comes before opening: an empty picture throws here, before an existing file could be
  // truncated.
  const std::string bytes = SaveToBmp();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    throw base::EFCreateError("Cannot create file \"" + path + "\"");
}

// Compares the key as set, not the one in force: clDefault differs from an explicit colour equal
// to the bottom-left pixel. Equal pixels in different formats also differ.
bool Bitmap::operator==(const Bitmap& other) const {
  return format_ == other.format_ && Transparent == other.Transparent &&
         TransparentColor == other.TransparentColor && image_ == other.image_;
}

}  // namespace ui
