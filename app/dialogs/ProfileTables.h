#pragma once
// The fixed lists of the profile dialog: each item is the stored key and the text shown.
#include <string>
#include <vector>

namespace app {

struct TProfileListItem {
  std::string Key;
  std::string Text;
};

const std::vector<TProfileListItem>& ProfileCountries();
const std::vector<TProfileListItem>& ProfileLanguages();

}  // namespace app
