/*
 * Reads the version block out of a 64-bit ELF file and serves its strings and numbers.
 * ReadVersionBlock walks the section headers to find ".qelver"; the TQelVersionInfo constructor
 * checks the block's first line and sorts the "name=value" lines into the order of StringNames.
 * The numeric version is parsed from the FileVersion string. The functions for the running program
 * keep their first result for the life of the process.
 */
#include "base/sys/VersionInfo.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "base/SysUtils.h"
#include "base/sys/SysPaths.h"

namespace base {

namespace {

const char kMagic[] = "QELVER1\n";

template <typename T>
bool ReadAt(std::ifstream& in, uint64_t offset, T& out) {
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&out), sizeof out));
}

bool ParseVersion(const std::string& text, TFixedFileVersion& out) {
  uint32_t parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? text.find('.', pos) : text.size();
    if (end == std::string::npos) return false;
    int32_t v = 0;
    if (!TryStrToInt(text.substr(pos, end - pos), v) || v < 0 || v > 0xFFFF) return false;
    parts[i] = static_cast<uint32_t>(v);
    pos = end + 1;
  }
  out.FileVersionMS = parts[0] << 16 | parts[1];
  out.FileVersionLS = parts[2] << 16 | parts[3];
  return true;
}

}  // namespace

const char* const TQelVersionInfo::StringNames[10] = {
    "CompanyName", "FileDescription", "FileVersion",    "InternalName",    "LegalCopyright",
    "OriginalFilename", "ProductName", "ProductVersion", "LegalTrademarks", "Comments"};

std::string ReadVersionBlock(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  Elf64_Ehdr eh;
  // The read comes first so that the later tests see a filled header. The loop steps by
  // sizeof(Elf64_Shdr), so the file's entry size must equal it, and the name table's index must
  // lie inside the section table.
  if (!in || !ReadAt(in, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
    return "";
  Elf64_Shdr names;
  if (!ReadAt(in, eh.e_shoff + uint64_t{eh.e_shstrndx} * sizeof(Elf64_Shdr), names)) return "";
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!ReadAt(in, eh.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), sh)) return "";
    // SHT_NOBITS sections occupy no bytes in the file, so there is nothing to read.
    if (sh.sh_name >= names.sh_size || sh.sh_type == SHT_NOBITS) continue;
    // At most 15 bytes are read into 16 zeroed ones, so strcmp finds an end; a longer name is cut
    // but still differs from ".qelver".
    char name[16] = {};
    in.seekg(static_cast<std::streamoff>(names.sh_offset + sh.sh_name));
    in.read(name, sizeof name - 1);
    if (std::strcmp(name, ".qelver") != 0) continue;
    // The size comes from the file itself; the limit keeps a damaged header from causing a huge
    // allocation.
    if (sh.sh_size > 65536) return "";
    std::string block(sh.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(sh.sh_offset));
    if (!in.read(block.data(), static_cast<std::streamsize>(block.size()))) return "";
    return block;
  }
  return "";
}

TQelVersionInfo::TQelVersionInfo(const std::string& Name) : FileName(Name) {
  std::string block = ReadVersionBlock(Name);
  std::string values[10];
  if (block.rfind(kMagic, 0) == 0) {
    size_t pos = sizeof kMagic - 1;
    while (pos < block.size()) {
      size_t end = block.find('\n', pos);
      if (end == std::string::npos) end = block.size();
      std::string line = block.substr(pos, end - pos);
      pos = end + 1;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // Compares the whole key before the first '='; a repeated key keeps its last value, and
      // unknown keys are dropped.
      for (int i = 0; i < 10; ++i)
        if (line.compare(0, eq, StringNames[i]) == 0) values[i] = line.substr(eq + 1);
    }
    TFixedFileVersion fixed{};
    if (ParseVersion(values[2], fixed)) fixed_ = fixed;
  }
  // Adds ten entries even without a block, so Value can index Strings by the position in
  // StringNames.
  for (const auto& v : values) Strings.Add(v);
}

std::string TQelVersionInfo::Value(const std::string& Name) const {
  for (int i = 0; i < 10; ++i)
    if (Name == StringNames[i]) return Strings.Strings(i);
  return "";
}

std::string TQelVersionInfo::GetVersionText() const {
  if (!fixed_) return "unknown";
  return Format("%u.%u.%u.%u", fixed_->FileVersionMS >> 16, fixed_->FileVersionMS & 0xFFFF,
                fixed_->FileVersionLS >> 16, fixed_->FileVersionLS & 0xFFFF);
}

std::string GetVersionText(const std::string& FileName) {
  try {
    return TQelVersionInfo(FileName).GetVersionText();
  } catch (const std::exception&) {
    return "?.?.?.?";
  }
}

std::string GetAppVersion() {
  static const std::string version = GetVersionText(HostProgramPath());
  return version;
}

int32_t GetAppBuild() {
  static const int32_t build = [] {
    std::string v = GetAppVersion();
    size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
      pos = v.find('.', pos);
      if (pos != std::string::npos) ++pos;
    }
    int32_t n = 0;
    return pos != std::string::npos && TryStrToInt(v.substr(pos), n) ? n : 0;
  }();
  return build;
}

}  // namespace base
