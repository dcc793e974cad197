// libFuzzer: skin packages and skin documents. The first byte chooses: even, the rest is a package file, opened
// and every entry read; odd, the rest is a document text. Anything may be refused, nothing may crash or hang.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"

namespace {

const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/skin-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] & 1) {
      ui::ParseSkinDocument(rest);
    } else {
      FILE* f = fopen(ScratchFile().c_str(), "wb");
      if (!f) return 0;
      fwrite(rest.data(), 1, rest.size(), f);
      fclose(f);
      ui::SkinPackage package(ScratchFile());
      for (const std::string& name : package.EntryNames()) {
        try {
          ui::ReadPackageEntry(package, name);
        } catch (const ui::EQelSkinException&) {
        }
      }
    }
  } catch (const ui::EQelSkinException&) {
  }
  return 0;
}
