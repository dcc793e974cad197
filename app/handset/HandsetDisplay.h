#pragma once
// The handset's pure rules: its key codes, the conversion of a one-bit picture into the display's pages, and the
// backlight hold. The handset object drives the outside library with them.
#include <cstdint>
#include <vector>

namespace app {

constexpr int kHandsetDisplayWidth = 132;
constexpr int kHandsetDisplayHeight = 64;

// The character for a key code the handset library reports; 0 for a code without one.
char HandsetKeyChar(uint32_t code);

// A one-bit picture, row after row; true is a black pixel.
struct THandsetPicture {
  int Width = kHandsetDisplayWidth;
  int Height = kHandsetDisplayHeight;
  std::vector<bool> Black = std::vector<bool>(static_cast<std::size_t>(Width * Height), false);
  bool At(int x, int y) const { return Black[static_cast<std::size_t>(y * Width + x)]; }
  void Set(int x, int y, bool black) { Black[static_cast<std::size_t>(y * Width + x)] = black; }
};

// The display data of a picture: (Height + 6) / 8 + 1 pages of eight rows (nine for 64 rows; rows past the last
// repeat the last row, as the library expects), each page one byte per column, bit k for row 8 * page + k,
// set for black. Empty for an empty picture.
std::vector<uint8_t> HandsetDisplayPages(const THandsetPicture& picture);

// The backlight hold: switched off once more than HoldMs have passed since StartMs.
struct TBacklightHold {
  uint64_t StartMs = 0;  // 0: no hold running
  uint32_t HoldMs = 5000;
  // Keeps the light on until the later of the current switch-off time and now + ms.
  void Keep(uint64_t nowMs, uint32_t ms);
  uint32_t RemainingMs(uint64_t nowMs) const;
};

}  // namespace app
