#pragma once
// The skin package: a ZIP archive holding the skin document and the pictures it names.
//
// Entries are only ever unpacked into memory, never onto the disk, and an archive is trusted no further than that:
//  - every entry name is checked when the archive is opened; a name that is absolute ("/x", "\x", "C:x") or has a
//    ".." step is refused, and with it the whole package;
//  - an entry is looked up by its exact name, then ignoring ASCII case with "\" taken as "/" (packages made on
//    other systems);
//  - an entry whose size is above the limit is refused before anything of it is inflated, and an entry that
//    inflates to more or fewer bytes than it declares is refused too.
// Every failure raises EQelSkinException naming the package (and the entry).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/skin/SkinException.h"

struct zip;

namespace ui {

class Bitmap;

class SkinPackage {
 public:
  // The largest entry that is unpacked.
  static constexpr uint64_t kMaxEntrySize = 64ull * 1024 * 1024;
  // The skin document's entry name.
  static constexpr const char* kDocumentEntry = "Brisko_Skin.xml";

  // Opens the archive for reading; raises for a missing file, a file that is not a ZIP archive, a damaged archive
  // or an unsafe entry name.
  explicit SkinPackage(const std::string& path);
  ~SkinPackage();
  SkinPackage(const SkinPackage&) = delete;
  SkinPackage& operator=(const SkinPackage&) = delete;

  const std::string& Path() const { return path_; }
  const std::vector<std::string>& EntryNames() const { return names_; }
  // The index of the entry (exact name first, then ignoring case and "\" against "/"); -1 when there is none.
  int FindEntry(std::string_view name) const;
  // The entry's uncompressed bytes; raises when it is missing, too large or damaged.
  std::string ReadEntry(std::string_view name) const;

  // A name that stays inside the package: not empty, not absolute, no "..", no NUL.
  static bool IsSafeEntryName(std::string_view name);

  // The picture of a BMP entry, decoded once however often the document names it (an opened package may serve
  // several loads of forms, one at a time on one thread: see SharedSkinPackage). The distinct pictures decoded
  // from one package together may take at most PictureBudget() bytes: the one that would pass it raises
  // EQelSkinException naming it. A broken picture raises EInvalidGraphic.
  const Bitmap& Picture(std::string_view name) const;
  uint64_t DecodedPictureBytes() const { return decodedBytes_; }

  // Room for two of the largest pictures a BMP may hold.
  static constexpr uint64_t kDefaultPictureBudget = 256ull * 1024 * 1024;
  static uint64_t PictureBudget();
  // For tests and hosts with other needs; returns the budget it replaced.
  static uint64_t SetPictureBudget(uint64_t bytes);

 private:
  std::string path_;
  zip* archive_ = nullptr;
  std::vector<std::string> names_;
  // By entry index: names that differ only in case or slashes share one picture.
  mutable std::map<int, std::unique_ptr<Bitmap>> pictures_;
  mutable uint64_t decodedBytes_ = 0;
};

// Writes entries into a package, creating it when it does not exist. An entry of the same name is replaced, the
// others stay. Nothing is on the disk until Finish, which raises when the archive cannot be written.
class SkinPackageWriter {
 public:
  explicit SkinPackageWriter(const std::string& path);
  // Without Finish, the changes are dropped.
  ~SkinPackageWriter();
  SkinPackageWriter(const SkinPackageWriter&) = delete;
  SkinPackageWriter& operator=(const SkinPackageWriter&) = delete;

  // Deflated, a picture (".bmp") stored as it is. Raises for an unsafe name.
  void AddEntry(const std::string& name, std::string bytes);
  void Finish();

 private:
  std::string path_;
  zip* archive_ = nullptr;
  // libzip reads the buffers only when the archive is written.
  std::vector<std::unique_ptr<std::string>> buffers_;
};

// Removes what a save of the package at `packagePath` killed part-way leaves behind: the archive library's own
// temporary files, "<file>.tmp." and six letters or digits, beside it. Only regular files of exactly that name are
// removed; what cannot be removed is left. Returns how many were removed.
int RemoveStaleWriteFiles(const std::string& packagePath);

// The package at `path`, opened once and shared by the loads of the program's forms while the file stays the same
// (the same file with the same size and modification and change times): its archive is read once and each of its
// pictures decoded once for all of them. A file that changed is opened anew; one that cannot be opened raises as
// the constructor does, and nothing is kept for it. The loads copy what they take (a picture's pixels are copied
// when one of them changes them), so no form sees what another did to its copy. Used by the GUI thread.
std::shared_ptr<const SkinPackage> SharedSkinPackage(const std::string& path);
// Lets go of the shared package (forms keep their copies); the next SharedSkinPackage opens the file again.
void ReleaseSharedSkinPackage();

// The entry's bytes (its length is the entry's size).
std::string ReadPackageEntry(const SkinPackage& package, std::string_view name);
// Loads a BMP entry into the picture (its transparency settings stay): the package's decoded picture, shared; a
// missing entry or one past the budget raises EQelSkinException, a broken picture EInvalidGraphic.
void LoadPackagePicture(Bitmap& picture, const SkinPackage& package, std::string_view name);

}  // namespace ui
