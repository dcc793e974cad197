// Saving a form into the skin package: the document is rebuilt from the form, put into its declared encoding, and
// the package replaced so that the path always holds a whole package, the old one or the new one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "ui/forms/SkinEngine.h"
#include "ui/forms/SkinWriter.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinValues.h"

namespace ui {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultEncoding = "windows-1250";

[[noreturn]] void SaveFailed(const std::string& path, const std::string& what, int error) {
  throw EQelSkinException("Cannot save skin to " + path + ": " + what + ": " + std::strerror(error));
}

// The declaration's encoding; a document without a declaration gets one naming windows-1250, and so does one
// that names no encoding.
std::string TakeEncoding(pugi::xml_document& doc) {
  pugi::xml_node decl = doc.first_child();
  if (decl.type() != pugi::node_declaration) {
    decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
  }
  pugi::xml_attribute encoding = decl.attribute("encoding");
  if (!encoding) encoding = decl.append_attribute("encoding");
  if (*encoding.value() == '\0') encoding.set_value(kDefaultEncoding);
  return encoding.value();
}

// The code page of "windows-NNNN", "cpNNNN" and ISO-8859-1; 0 for anything else.
int CodePageOf(const std::string& encoding) {
  const std::string e = base::LowerCase(encoding);
  if (e == "iso-8859-1" || e == "latin1") return 28591;
  std::string digits;
  if (e.rfind("windows-", 0) == 0)
    digits = e.substr(8);
  else if (e.rfind("cp", 0) == 0)
    digits = e.substr(2);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int page = std::stoi(digits);
  return page != base::CP_UTF8 && base::IsCodePageSupported(page) ? page : 0;
}

size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

uint32_t CodePoint(std::string_view seq) {
  const auto* u = reinterpret_cast<const unsigned char*>(seq.data());
  switch (seq.size()) {
    case 2: return (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu);
    case 3: return (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
    case 4: return (u[0] & 0x07u) << 18 | (u[1] & 0x3Fu) << 12 | (u[2] & 0x3Fu) << 6 | (u[3] & 0x3Fu);
    default: return u[0];
  }
}

// UTF-8 text (as pugixml writes it) in the code page; a character the page has no form for becomes a numeric
// character reference, which the reader turns back into the character.
std::string ToCodePage(const std::string& utf8, int page) {
  std::string out;
  out.reserve(utf8.size());
  std::map<std::string, std::string> converted;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += utf8[i++];
      continue;
    }
    const size_t n = std::min(Utf8Length(lead), utf8.size() - i);
    const std::string seq = utf8.substr(i, n);
    i += n;
    auto [it, fresh] = converted.try_emplace(seq);
    if (fresh) {
      const std::string bytes = base::ConvertCodePage(seq, base::CP_UTF8, page);
      it->second = bytes == "?" ? "&#" + std::to_string(CodePoint(seq)) + ";" : bytes;
    }
    out += it->second;
  }
  return out;
}

// The document's text in its declared encoding. A declared encoding that is no code page (UTF-16, ...) is
// written as UTF-8 and declared so.
std::string DocumentText(pugi::xml_document& doc) {
  const std::string encoding = TakeEncoding(doc);
  const int page = CodePageOf(encoding);
  const std::string lower = base::LowerCase(encoding);
  if (page == 0 && lower != "utf-8" && lower != "utf8") {
    doc.first_child().attribute("encoding").set_value("UTF-8");
  }
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return page == 0 ? text.str() : ToCodePage(text.str(), page);
}

void SyncFile(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) SaveFailed(path, "open for sync", errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) SaveFailed(path, "sync", error);
}

// Removes the file when it exists; raises when it exists and cannot be removed.
void RemoveIfExists(const std::string& path, const std::string& destination) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) SaveFailed(destination, "remove " + path, errno);
}

// Writes the package at `path`: the entries of `base` (a package file, or none when empty), then the document and
// the pictures, with "<path>.tmp" built first and moved into place in one step. An existing package at `path`
// stays as "<path>.bak"; at no moment is `path` missing or partly written.
void ReplacePackage(const std::string& path, const std::string& base, const std::string& xml,
                    const std::vector<SkinWriter::Picture>& pictures) {
  const fs::path target(path);
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) SaveFailed(path, "create folder " + folder, ec.value());
  const std::string tmp = path + ".tmp";
  const std::string bak = path + ".bak";
  const bool exists = fs::exists(target, ec);

  RemoveIfExists(tmp, path);
  RemoveStaleWriteFiles(path);
  try {
    if (!base.empty()) {
      fs::copy_file(base, tmp, fs::copy_options::overwrite_existing, ec);
      if (ec) SaveFailed(path, "copy " + base + " to " + tmp, ec.value());
    }
    SkinPackageWriter writer(tmp);
    writer.AddEntry(SkinPackage::kDocumentEntry, xml);
    for (const auto& [name, bytes] : pictures) writer.AddEntry(name, bytes);
    writer.Finish();
    SyncFile(tmp, false);
    if (exists) {
      RemoveIfExists(bak, path);
      // The old package stays where it is until the new one replaces it.
      if (::link(path.c_str(), bak.c_str()) != 0) {
        fs::copy_file(target, bak, fs::copy_options::overwrite_existing, ec);
        if (ec) SaveFailed(path, "keep backup " + bak, ec.value());
      }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) SaveFailed(path, "move " + tmp + " into place", errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  SyncFile(folder, true);
}

}  // namespace

void TQelSkinEngine::SaveSkinToFile(const std::string& path) {
  if (Owner() == nullptr) throw EQelSkinException("TQelSkinEngine.Create: owner is nil");
  auto* form = dynamic_cast<Form*>(Owner());
  if (form == nullptr) throw EInvalidCast("Invalid class typecast");

  // The document always comes from the program's own package; one that cannot be read gives an empty document.
  TSkinFileManager& manager = SkinFileManager();
  const std::string source = SkinEnginePackagePath();
  bool opened = true;
  try {
    manager.OpenPackage(source);
  } catch (...) {
    opened = false;
  }
  if (manager.Document() == nullptr) {
    opened = false;
    manager.NewDocument(source);
  }
  const std::unique_ptr<pugi::xml_document> doc = manager.TakeDocument();

  const pugi::xml_node root = SkinRoot(*doc);
  if (!root)
    throw EQelSkinException("Internal error - can not write to skin file - Brisko_Skin element not found");
  SkinWriter writer(root, this);
  writer.WriteSkinElement(root, form, 0, 0, {}, false);
  const std::string xml = DocumentText(*doc);

  // The new package is built on the package at `path`, keeping its other entries; on the package the document
  // came from when there is none yet, so the document's other forms keep their pictures. A damaged program
  // package that the document could not be read from is not built on, only kept as the backup (one that cannot
  // be read at all fails the copy, and with it the save).
  std::error_code ec;
  std::string base;
  if (fs::exists(path, ec)) {
    const bool damaged = !opened && fs::equivalent(source, path, ec) && ::access(path.c_str(), R_OK) == 0;
    if (!damaged) base = path;
  } else if (opened) {
    base = source;
  }
  ReplacePackage(path, base, xml, writer.PictureList());
}

bool TQelSkinEngine::SaveSkinAtClose(const std::string& path) noexcept {
  try {
    SaveSkinToFile(path);
    return true;
  } catch (const std::exception& e) {
    base::LogMessage(1, "QEL",
                     "EXCEPTION\tSaveSkinToFile\t" + base::ExceptionClassName(e) + "\t" + base::ExceptionMessage(e));
  } catch (...) {
    base::LogMessage(1, "QEL", "EXCEPTION\tSaveSkinToFile\tunknown exception");
  }
  return false;
}

}  // namespace ui
