/*
 * Keeps one parsed skin document in memory, decoding the package's XML entry to UTF-8 before
 * pugixml parses it. OpenPackage compares path and file time with the cached ones. On a difference
 * it drops the old document, clears leftover write files, and passes the entry's bytes through
 * ParseSkinDocument. A document leaves the manager by TakeDocument, which also forgets the path.
 * CreateSkinFileManager must run before SkinFileManager is called, and FreeSkinFileManager ends
 * both the manager and the shared package.
 */
#include "ui/skin/SkinFileManager.h"

#include <cmath>
#include <optional>
#include <pugixml.hpp>

#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "base/sys/FileSearch.h"
#include "base/sys/SysPaths.h"
#include "ui/core/Cursors.h"
#include "ui/skin/SkinPackage.h"

namespace ui {

namespace {

// File times are kept in days but come cut to whole milliseconds: their distance is compared in milliseconds, so
// a change of exactly one second counts however the fractions of a day round.
constexpr double kMillisecondsPerDay = 86400.0 * 1000.0;
// Rounding comes before the comparison: 999.4 ms gives 999 and counts as the same time, 999.6 ms
// gives 1000 and counts as a change. The sign is dropped, so an older file is noticed like a newer
// one.
bool LessThanASecondApart(base::TDateTime a, base::TDateTime b) {
  return std::llround(std::fabs(a - b) * kMillisecondsPerDay) < 1000;
}

// The encoding named in the XML declaration at the start of `bytes`; empty when none is named.
std::string DeclaredEncoding(std::string_view bytes) {
  // The declaration must start at byte 0; after a UTF-8 byte order mark nothing is found, and the
  // caller then falls back to UTF-8.
  if (bytes.substr(0, 5) != "<?xml") return {};
  const size_t end = bytes.find("?>");
  const std::string_view decl = bytes.substr(0, end);
  const size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return {};
  size_t q = decl.find_first_of("\"'", key);
  if (q == std::string_view::npos) return {};
  // The closing quote must be the same character as the opening one: encoding='Windows-1250' gives
  // "windows-1250".
  const size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return {};
  return base::LowerCase(std::string(decl.substr(q + 1, close - q - 1)));
}

// A code page number from "windows-1250" or "cp1250".
std::optional<int> CodePageOf(const std::string& encoding) {
  std::string digits;
  if (encoding.rfind("windows-", 0) == 0)
    digits = encoding.substr(8);
  else if (encoding.rfind("cp", 0) == 0)
    digits = encoding.substr(2);
  else
    return std::nullopt;
  // At most five digits reach std::stoi, so it cannot overflow; "cp1250" gives 1250, while "cp"
  // and "cp12x" give nothing.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(digits);
}

}  // namespace

std::unique_ptr<pugi::xml_document> ParseSkinDocument(const std::string& bytes) {
  std::string text = bytes;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  // FF FE also begins the UTF-32 little-endian mark, so the two-byte test covers it; only
  // big-endian UTF-32, 00 00 FE FF, needs four bytes.
  const bool bom16or32 =
      bytes.size() >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF) ||
                            (bytes.size() >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF));
  if (bom16or32) {
    // With a mark present pugixml picks width and byte order itself, and the declared name is not
    // consulted.
    encoding = pugi::encoding_auto;
  } else {
    const std::string declared = DeclaredEncoding(bytes);
    if (declared.empty() || declared == "utf-8" || declared == "utf8") {
      encoding = pugi::encoding_utf8;
    } else if (declared == "iso-8859-1" || declared == "latin1") {
      encoding = pugi::encoding_latin1;
    } else if (const auto page = CodePageOf(declared); page && base::IsCodePageSupported(*page)) {
      // Only the bytes are converted; `encoding` stays UTF-8 to match them, although the
      // declaration inside still names the old code page.
      text = base::ConvertCodePage(bytes, *page, base::CP_UTF8);
    } else {
      throw EQelSkinException("xml parse error: unsupported encoding \"" + declared + "\"");
    }
  }
  auto doc = std::make_unique<pugi::xml_document>();
  // The declaration is kept, so a saved document says what it said. No DTD is read, so no entity is expanded.
  const pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, encoding);
  // Tested before the general failure, because this status is a failure too and would otherwise
  // get the longer message.
  if (result.status == pugi::status_no_document_element) throw EQelSkinException("xml error");
  if (!result)
    throw EQelSkinException(std::string("xml parse error: ") + result.description() + " at offset " +
                            std::to_string(result.offset));
  if (!doc->document_element()) throw EQelSkinException("xml error");
  return doc;
}

namespace {

TSkinFileManager* gManager = nullptr;

}  // namespace

std::string TSkinFileManager::SkinPackagePath() { return base::ProgramFolderWithSlash() + "skins/default.skn"; }

TSkinFileManager::TSkinFileManager() = default;

TSkinFileManager::~TSkinFileManager() { CloseDocument(); }

std::unique_ptr<pugi::xml_document> TSkinFileManager::TakeDocument() {
  // Moved out first, so CloseDocument has nothing to destroy; it then empties the name, which
  // makes the next OpenPackage of this path parse again.
  auto doc = std::move(document_);
  CloseDocument();
  return doc;
}

void TSkinFileManager::OpenPackage(const std::string& path) {
  const base::TDateTime time = base::GetFileDateTime(path);
  if (path == fileName_ && LessThanASecondApart(time, fileTime_)) return;
  WaitCursor wait;
  try {
    CloseDocument();
  } catch (...) {
    // dropping the old document cannot stop opening the new one
  }
  // Set after CloseDocument, which empties the name, and before the reading below, which may
  // raise.
  fileName_ = path;
  fileTime_ = time;
  ++parseCount_;
  RemoveStaleWriteFiles(path);
  const std::shared_ptr<const SkinPackage> package = SharedSkinPackage(path);
  // pugixml parses its own copy of the text, so the document does not depend on `package` once
  // this returns.
  document_ = ParseSkinDocument(ReadPackageEntry(*package, SkinPackage::kDocumentEntry));
}

// Because the old file time stays, a later OpenPackage of the same path keeps this blank document
// if the file's time is within a second of it.
void TSkinFileManager::NewDocument(const std::string& path) {
  CloseDocument();
  fileName_ = path;
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = doc->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "windows-1250";
  doc->append_child("Brisko_Skin");
  document_ = std::move(doc);
}

void TSkinFileManager::CloseDocument() {
  document_.reset();
  fileName_.clear();
}

void CreateSkinFileManager() {
  if (!gManager) gManager = new TSkinFileManager;
}

void FreeSkinFileManager() {
  delete gManager;
  // Nulled so that SkinFileManager raises and a later CreateSkinFileManager can make a new
  // manager.
  gManager = nullptr;
  ReleaseSharedSkinPackage();
}

TSkinFileManager& SkinFileManager() {
  if (!gManager) throw EQelSkinException("The skin-file manager has not been created");
  return *gManager;
}

}  // namespace ui
