/*
 * Reads and writes skin packages as zip archives through libzip. A SkinPackage checks and lists
 * the entry names when it opens, and ReadEntry and Picture look entries up in that list.
 * SkinPackageWriter collects entries in memory and writes them when Finish closes the archive.
 * SharedSkinPackage keeps one open package behind a mutex and hands it out again while the file's
 * state is unchanged. Decoded pictures stay with their package and count against a budget set for
 * the whole process.
 */
#include "ui/skin/SkinPackage.h"

#include <strings.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/ThreadSafety.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

namespace {

std::string ZipErrorText(int code) {
  zip_error_t error;
  // The zip_error_t may hold an allocated message, so the text is copied out before zip_error_fini
  // releases it.
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Makes the key for the looser lookup: "Img\Top.BMP" becomes "img/top.bmp". Only ASCII letters are
// folded, independent of the locale; other bytes stay as they are.
std::string Folded(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Accepts only relative names that do not climb upwards. Backslashes count as slashes, so "a\..\b"
// is refused like "a/../b", and so are "/a", "c:x", an empty name and one with a NUL. Both the
// constructor and AddEntry apply this rule.
bool SkinPackage::IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s[0] == '/') return false;
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find('/', start);
    // Compares whole path pieces, the last one included: "a/.." is refused, but "a..b" passes
    // because no piece equals "..".
    if (s.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

SkinPackage::SkinPackage(const std::string& path) : path_(path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive_) throw EQelSkinException("Cannot open skin package " + path + ": " + ZipErrorText(code));
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name || !IsSafeEntryName(name)) {
      // Copied before zip_discard, since the name belongs to the archive. The discard is done by
      // hand because a constructor that throws never runs its destructor.
      const std::string shown = name ? name : "(unreadable)";
      zip_discard(archive_);
      archive_ = nullptr;
      throw EQelSkinException("Skin package " + path + " has an unsafe entry name: " + shown);
    }
    // Every entry is added in archive order, so a position in names_ is also the libzip index that
    // ReadEntry uses.
    names_.emplace_back(name);
  }
}

SkinPackage::~SkinPackage() {
  if (archive_) zip_discard(archive_);
}

// An exact match anywhere in the archive wins over a folded one, so entries differing only in case
// can each be reached by their exact name. Among folded matches the first in archive order is
// taken; -1 means none.
int SkinPackage::FindEntry(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  const std::string want = Folded(name);
  for (size_t i = 0; i < names_.size(); ++i)
    if (Folded(names_[i]) == want) return static_cast<int>(i);
  return -1;
}

// Returns the whole inflated entry or raises, never a part of it. The size declared in the archive
// is checked first against kMaxEntrySize and then against the bytes that really arrive.
std::string SkinPackage::ReadEntry(std::string_view name) const {
  const std::string where = "skin package " + path_ + ", entry " + std::string(name);
  const int index = FindEntry(name);
  if (index < 0) throw EQelSkinException("Missing entry in " + where);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EQelSkinException("Cannot read " + where + ": " + zip_strerror(archive_));
  // Bounded before a byte is inflated.
  if (st.size > kMaxEntrySize)
    throw EQelSkinException("Entry too large in " + where + " (" + std::to_string(st.size) + " bytes)");
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw EQelSkinException("Cannot read " + where + ": " + zip_strerror(archive_));
  // Grown as the bytes come, so a size that lies costs no memory up front.
  std::string bytes;
  // Reserves at most 1 MiB: an entry declaring 3 MiB starts with 1 MiB and grows from there.
  bytes.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, 1 << 20)));
  char chunk[16384];
  bool failed = false, longer = false;
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the string never grows past the declared size.
    if (bytes.size() + static_cast<size_t>(n) > st.size) {
      longer = true;  // more than declared is a lie about the size as well
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // Read before zip_fclose, because the message belongs to the open file handle.
  std::string fileError = failed ? zip_file_strerror(file) : std::string();
  zip_fclose(file);
  if (failed) throw EQelSkinException("Cannot read " + where + ": " + fileError);
  // `longer` is needed beside the size test: if 10 bytes are declared, 10 are appended and more
  // follow, bytes.size() still equals 10.
  if (bytes.size() != st.size || longer) throw EQelSkinException("Damaged " + where + ": size does not match");
  return bytes;
}

// ---------------------------------------------------------------------------------------------------------------

SkinPackageWriter::SkinPackageWriter(const std::string& path) : path_(path) {
  int code = 0;
  // Without ZIP_TRUNCATE an existing package is opened with its entries, and those AddEntry does
  // not replace are kept.
  archive_ = zip_open(path.c_str(), ZIP_CREATE, &code);
  if (!archive_) throw EQelSkinException("Cannot open skin package " + path + " for writing: " + ZipErrorText(code));
}

SkinPackageWriter::~SkinPackageWriter() {
  // A writer destroyed without Finish drops its pending entries and leaves the file at path_ as it
  // was.
  if (archive_) zip_discard(archive_);
}

void SkinPackageWriter::AddEntry(const std::string& name, std::string bytes) {
  if (!archive_) throw EQelSkinException("Skin package " + path_ + " is already written");
  if (!SkinPackage::IsSafeEntryName(name))
    throw EQelSkinException("Unsafe entry name for skin package " + path_ + ": " + name);
  // libzip reads the buffer only at zip_close and does not copy it here, so the bytes must live
  // until Finish. Each string has its own allocation, because moving strings when the vector grows
  // could move short contents.
  buffers_.push_back(std::make_unique<std::string>(std::move(bytes)));
  const std::string& data = *buffers_.back();
  zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
  if (!source) throw EQelSkinException("Cannot add " + name + " to " + path_ + ": " + zip_strerror(archive_));
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes the source over only on success; after a failure it is still ours to
    // free.
    zip_source_free(source);
    throw EQelSkinException("Cannot add " + name + " to " + path_ + ": " + zip_strerror(archive_));
  }
  // Pictures are kept as they are: every start reads the skin's pictures, and unpacking them cost more than
  // reading their bytes does (a BMP's megabyte inflates in milliseconds, and is read in a tenth of one).
  const bool picture = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".bmp") == 0;
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), picture ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               0) != 0)
    throw EQelSkinException("Cannot compress " + name + " in " + path_ + ": " + zip_strerror(archive_));
}

void SkinPackageWriter::Finish() {
  if (!archive_) return;
  // A successful zip_close frees the archive, but a failed one leaves it open, so it must be
  // discarded. In both cases archive_ becomes null, and AddEntry raises from then on.
  if (zip_close(archive_) != 0) {
    const std::string error = zip_strerror(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    throw EQelSkinException("Cannot write skin package " + path_ + ": " + error);
  }
  archive_ = nullptr;
  buffers_.clear();
}

// Deletes regular files beside the package named like it plus ".tmp." and exactly six letters or
// digits: for "default.skn", "default.skn.tmp.a1B2c3" goes and "default.skn.tmp.old" stays.
// Returns the number removed; directory errors end the scan without raising.
int RemoveStaleWriteFiles(const std::string& packagePath) {
  namespace fs = std::filesystem;
  const fs::path target(packagePath);
  const std::string prefix = target.filename().string() + ".tmp.";
  // A path without a file name would otherwise match any file that begins with ".tmp.".
  if (prefix == ".tmp.") return 0;
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
  int removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char ch) { return std::isalnum(ch) != 0; }))
      continue;
    std::error_code typeError;
    // symlink_status does not follow links, so a symbolic link with a matching name is left alone.
    if (!fs::is_regular_file(fs::symlink_status(it->path(), typeError))) continue;
    std::error_code removeError;
    if (fs::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

std::string ReadPackageEntry(const SkinPackage& package, std::string_view name) { return package.ReadEntry(name); }

namespace {

// What tells one state of a package file from another.
struct PackageFileState {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // The status change time catches a rewrite that kept the size and put the modification time
  // back.
  timespec changed{};

  bool operator==(const PackageFileState& o) const {
    return path == o.path && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<PackageFileState> StateOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PackageFileState{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct SharedPackageSlot {
  platform::Mutex lock;
  std::optional<PackageFileState> state TS_GUARDED_BY(lock);
  std::shared_ptr<const SkinPackage> package TS_GUARDED_BY(lock);
};

SharedPackageSlot& SharedSlot() {
  // Built on the first call, and C++ makes that initialisation happen once even when threads race
  // for it.
  static SharedPackageSlot slot;
  return slot;
}

}  // namespace

// The file's state is taken before opening and again afterwards, and the package is shared only if
// both agree. Callers hold a shared_ptr, so a package replaced in the slot lives on until its last
// user lets go.
std::shared_ptr<const SkinPackage> SharedSkinPackage(const std::string& path) {
  SharedPackageSlot& slot = SharedSlot();
  const std::optional<PackageFileState> state = StateOf(path);
  {
    platform::Lock guard(slot.lock);
    // A file that cannot be examined has no state and never matches the slot; the open below then
    // decides.
    if (state && slot.package && slot.state == state) return slot.package;
  }
  // Opened without the lock, so other callers need not wait for the archive. Two threads may both
  // open it; each gets a usable package and the later one stays in the slot.
  auto package = std::make_shared<const SkinPackage>(path);
  platform::Lock guard(slot.lock);
  // Kept only when the file did not change while it was opened.
  if (state && StateOf(path) == state) {
    slot.state = state;
    slot.package = package;
  }
  return package;
}

void ReleaseSharedSkinPackage() {
  SharedPackageSlot& slot = SharedSlot();
  // Declared before the guard and so destroyed after it: if this is the last reference, the
  // package closes with the mutex already released.
  std::shared_ptr<const SkinPackage> going;
  platform::Lock guard(slot.lock);
  going.swap(slot.package);
  slot.state.reset();
}

namespace {
std::atomic<uint64_t>& PictureBudgetSetting() {
  static std::atomic<uint64_t> budget{SkinPackage::kDefaultPictureBudget};
  return budget;
}
}  // namespace

uint64_t SkinPackage::PictureBudget() { return PictureBudgetSetting().load(); }
// Returns the previous budget. Lowering it drops no decoded picture; it only affects later
// decoding.
uint64_t SkinPackage::SetPictureBudget(uint64_t bytes) { return PictureBudgetSetting().exchange(bytes); }

const Bitmap& SkinPackage::Picture(std::string_view name) const {
  const int index = FindEntry(name);
  if (index < 0) {
    (void)ReadEntry(name);  // raises for the missing entry
    throw EQelSkinException("Missing entry in skin package " + path_ + ", entry " + std::string(name));
  }
  // Keyed by index rather than name, so "TOP.BMP" and "top.bmp" resolving to one entry share one
  // bitmap and are counted once.
  if (auto it = pictures_.find(index); it != pictures_.end()) return *it->second;
  auto picture = std::make_unique<Bitmap>();
  picture->LoadFromBmp(ReadEntry(name));
  const uint64_t bytes = static_cast<uint64_t>(picture->Image().sizeInBytes());
  // Reaching the budget exactly is allowed: with 100 bytes allowed and 80 taken, a picture of 20
  // fits and one of 21 raises. A refused picture is neither kept nor counted.
  if (decodedBytes_ + bytes > PictureBudget()) {
    throw EQelSkinException("Picture " + std::string(name) + " in skin package " + path_ + " takes " +
                            std::to_string(bytes) + " bytes decoded, past the " + std::to_string(PictureBudget()) +
                            "-byte budget for the package's pictures (" + std::to_string(decodedBytes_) +
                            " already taken)");
  }
  decodedBytes_ += bytes;
  // The bitmap has its own allocation, so references returned earlier stay valid when more
  // pictures are added.
  return *pictures_.emplace(index, std::move(picture)).first->second;
}

void LoadPackagePicture(Bitmap& picture, const SkinPackage& package, std::string_view name) {
  // The assignment below replaces the whole bitmap, so the caller's transparency settings are
  // saved here and put back afterwards.
  const bool transparent = picture.Transparent;
  const TColor key = picture.TransparentColor;
  picture = package.Picture(name);
  picture.Transparent = transparent;
  picture.TransparentColor = key;
}

}  // namespace ui
