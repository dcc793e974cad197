#pragma once
// The skin-file manager: opens the skin package and keeps its parsed document for every form, so the package is
// parsed once and re-parsed only when another path is opened or the file's time moves by a second or more.
//
// The path and time are taken before parsing, so a package that failed to parse stays cached without a document:
// opening the same unchanged file again does nothing and leaves Document() null, and the caller reports it.
//
// The document's bytes are decoded by the encoding they declare: "windows-NNNN" (the skins' own, windows-1250)
// and "cpNNNN" through the code-page layer, UTF-8 (also when nothing is declared), UTF-16 and UTF-32 with their byte
// order marks, and ISO-8859-1. Inside the program the text is UTF-8; the declaration node is kept as it was.
#include <memory>
#include <string>

#include "base/DateTime.h"
#include "ui/skin/SkinException.h"

namespace pugi {
class xml_document;
}

namespace ui {

// The skin document from the package entry's bytes, decoded as described above. Raises EQelSkinException: "xml
// error" for a text without a root element, "xml parse error: ..." for one that is not well-formed or in an
// encoding that cannot be read.
std::unique_ptr<pugi::xml_document> ParseSkinDocument(const std::string& bytes);

class TSkinFileManager {
 public:
  // The package of the program: ProgramFolder + "skins/default.skn".
  static std::string SkinPackagePath();

  TSkinFileManager();
  ~TSkinFileManager();
  TSkinFileManager(const TSkinFileManager&) = delete;
  TSkinFileManager& operator=(const TSkinFileManager&) = delete;

  // Full path of the package whose document is cached; empty when nothing is cached.
  const std::string& FileName() const { return fileName_; }
  // The package's modification time when it was read (0 for a missing file).
  base::TDateTime FileTime() const { return fileTime_; }
  // The parsed document, owned by the manager; null when there is none.
  pugi::xml_document* Document() const { return document_.get(); }
  // Takes the document over (saving does); the manager is then empty.
  std::unique_ptr<pugi::xml_document> TakeDocument();

  // Makes Document the parsed skin document of the package at `path`, or keeps the cached one (see above). Raises
  // EQelSkinException for a package that cannot be read, a document that is not well-formed ("xml parse error:
  // ..."), or one without a root element ("xml error"); Document() is null afterwards.
  void OpenPackage(const std::string& path);
  // Drops the cache and starts an empty document for `path`: a "Brisko_Skin" root, declared windows-1250.
  // FileTime is left as it was.
  void NewDocument(const std::string& path);
  // Drops the document and empties FileName.
  void CloseDocument();

  // How many documents have been parsed (a parse that failed counts).
  int ParseCount() const { return parseCount_; }

 private:
  std::string fileName_;
  base::TDateTime fileTime_ = 0;
  std::unique_ptr<pugi::xml_document> document_;
  int parseCount_ = 0;
};

// The program's one manager, made at start-up and freed at the end (never by static initialisation, which would
// run before the application object exists).
void CreateSkinFileManager();
void FreeSkinFileManager();
// Raises EQelSkinException when it has not been made.
TSkinFileManager& SkinFileManager();

}  // namespace ui
