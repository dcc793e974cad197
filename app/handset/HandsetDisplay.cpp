/*
 * Works out key characters, display bytes and backlight times from its arguments alone; the caller
 * supplies the clock reading.
 */
#include "app/handset/HandsetDisplay.h"

#include <algorithm>

namespace app {

char HandsetKeyChar(uint32_t code) {
  // Codes 30 to 38 run in step with the digits: 34 gives '1' + 4 = '5'. Zero comes after nine, as
  // 39.
  if (code >= 30 && code <= 38) return static_cast<char>('1' + (code - 30));
  switch (code) {
    case 39: return '0';
    case 40: return 'r';
    case 41: return 'b';
    case 81: return 's';
    case 82: return 'w';
    case 544: return '#';
    case 549: return '*';
    case 1796: return 13;
    case 1801: return 8;
    case 1803: return 27;
    case 1804: return 'a';
    case 1808: return 'm';
    case 1814: return 'k';
    default: return 0;
  }
}

std::vector<uint8_t> HandsetDisplayPages(const THandsetPicture& picture) {
  if (picture.Width <= 0 || picture.Height <= 0 ||
      picture.Black.size() != static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height))
    return {};
  // 64 rows give 70 / 8 + 1 = 9 pages, 10 rows give 16 / 8 + 1 = 3.
  int pages = (picture.Height + 6) / 8 + 1;
  std::vector<uint8_t> data;
  data.reserve(static_cast<std::size_t>(pages * picture.Width));
  for (int page = 0; page < pages; ++page) {
    for (int x = 0; x < picture.Width; ++x) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) {
        // On page 8 of a 64-row picture rows 64 to 71 all become row 63, which also keeps At()
        // inside the picture.
        int row = std::min(page * 8 + k, picture.Height - 1);
        if (picture.At(x, row)) byte |= static_cast<uint8_t>(1u << k);
      }
      data.push_back(byte);
    }
  }
  return data;
}

uint32_t TBacklightHold::RemainingMs(uint64_t nowMs) const {
  if (StartMs == 0) return 0;
  uint64_t passed = nowMs - StartMs;
  // The hold is over at exactly HoldMs, not one step later.
  return passed >= HoldMs ? 0 : static_cast<uint32_t>(HoldMs - passed);
}

void TBacklightHold::Keep(uint64_t nowMs, uint32_t ms) {
  uint32_t remaining = RemainingMs(nowMs);
  // Starting at 1000 with 5000, Keep(2000, 1000) finds 4000 left and keeps it, so the end stays at
  // 6000.
  HoldMs = (StartMs != 0 && remaining >= ms) ? remaining : ms;
  StartMs = nowMs;
}

}  // namespace app
