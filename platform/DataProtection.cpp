/*
 * Encrypts, decrypts and tags data with a key that is read from disk on each call and wiped
 * afterwards. ProtectData, UnprotectData and UserAuthenticationTag get it through LoadKey, which
 * reads the key file and, when there is none, creates one and reads it back. Failures of the key
 * file or of the cipher are thrown as DataProtectionError, so no partly finished result is
 * returned.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/DamagedFiles.h"
#include "platform/Folders.h"
#include "platform/Random.h"
#include "platform/registry/Registry.h"

namespace platform {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr unsigned char kFormat = 1;

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  // OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be. Being in
  // the destructor, it also runs when an exception passes through.
  ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Reports errno as it stands, so callers that must close or unlink something first save errno and
// put it back.
[[noreturn]] void Fail(const std::string& what) { throw DataProtectionError(what + ": " + std::strerror(errno)); }

// A key file found damaged is kept aside, and a fresh key made in its place.
void SetKeyAside(const std::string& path, const struct stat& st, const std::string& reason) {
  // ESTALE means that another process has already replaced the file; that counts as done, and the
  // caller goes on to the new key.
  if (SetDamagedFileAside(path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), "The key file",
                          reason + "; the passwords it protected cannot be read and must be given again")
          .empty() &&
      errno != ESTALE)
    Fail("the key file " + path + " " + reason + " and cannot be set aside");
}

// Reads the key. Only a regular file of this user is read, and opening never waits (a pipe put in its place does
// not block). A file others may read is closed to them first. False when there is no key file; a damaged one (of
// another kind, or of another size) is set aside, and false is returned as if there had been none: data protected
// with the lost key no longer authenticates, and is refused like any other such data.
bool ReadKey(const std::string& path, Key& key) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st{};
  if (fd < 0) {
    if (errno == ENOENT) return false;
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP. lstat then takes the
    // identity of the link itself, which SetKeyAside needs in order to move the link and not its
    // target.
    if (errno != ELOOP || lstat(path.c_str(), &st) != 0) Fail("cannot open the key file " + path);
    SetKeyAside(path, st, "is a symbolic link, not a key");
    return false;
  }
  // Looks at the open descriptor, so the checks below hold for the very file that is read, even if
  // the path is given to another file meanwhile.
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    Fail("cannot inspect the key file " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    SetKeyAside(path, st, "is not a regular file");
    return false;
  }
  // Another user's file is neither moved nor replaced: throwing here keeps LoadKey from going on
  // to CreateKey.
  if (st.st_uid != geteuid()) {
    close(fd);
    throw DataProtectionError("the key file " + path + " does not belong to this user");
  }
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    Fail("the key file " + path + " is open to other users and cannot be made private");
  }
  // The size is compared first, so a longer file is refused too, not just read for its first 32
  // bytes.
  const bool whole = st.st_size == static_cast<off_t>(kKeySize) &&
                     read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  if (!whole) {
    OPENSSL_cleanse(key.data(), key.size());
    SetKeyAside(path, st, "is damaged (" + std::to_string(st.st_size) + " bytes, not " + std::to_string(kKeySize) + ")");
    return false;
  }
  return true;
}

// Writes a new key to a private temporary file and links it into place, so that two processes starting at once
// agree on one key.
void CreateKey(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  if (!ForceFolders(folder)) Fail("cannot create the folder of " + path);
  KeyHolder fresh;
  RandomBytes(fresh.key.data(), fresh.key.size());
  std::string temp = path + ".new-" + NewGuidHex();
  // The mode is given at creation, so there is no moment at which others could open the file.
  // O_EXCL refuses a name that exists.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + temp);
  // fsync comes before the link below, so the final name does not appear before the key's bytes
  // have been flushed.
  bool written = write(fd, fresh.key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    Fail("cannot write " + temp);
  }
  // Unlike rename, link does not replace an existing file. EEXIST therefore means that another
  // process stored its key first: this one is dropped and LoadKey reads the other's. On success
  // both names lead to the same file, so removing the temporary one leaves the key in place.
  int linked = link(temp.c_str(), path.c_str());
  int err = errno;
  unlink(temp.c_str());
  if (linked != 0 && err != EEXIST) {
    errno = err;
    Fail("cannot store the key file " + path);
  }
}

void LoadKey(Key& key) {
  const std::string path = DataProtectionKeyPath();
  if (ReadKey(path, key)) return;
  CreateKey(path);
  // Reads the file back instead of using the key just made, since the key in place may be another
  // process's.
  if (!ReadKey(path, key)) throw DataProtectionError("the key file " + path + " vanished");
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

Cipher NewCipher() {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw DataProtectionError("cannot set up AES-256-GCM");
  return ctx;
}

}  // namespace

std::string DataProtectionKeyPath() { return RegistryFolder() + "/user.key"; }

std::string UserAuthenticationTag(std::string_view Purpose, std::string_view Data) {
  KeyHolder k;
  LoadKey(k.key);
  KeyHolder derived;
  unsigned int size = 0;
  // The first HMAC turns Purpose into a 32-byte key, which fills derived exactly; the second tags
  // Data with it. As the two are not joined into one text, "ab" with "c" and "a" with "bc" give
  // different tags.
  if (!HMAC(EVP_sha256(), k.key.data(), static_cast<int>(k.key.size()),
            reinterpret_cast<const unsigned char*>(Purpose.data()), Purpose.size(), derived.key.data(), &size) ||
      size != kKeySize)
    throw DataProtectionError("cannot derive the authentication key");
  std::string tag(kKeySize, '\0');
  if (!HMAC(EVP_sha256(), derived.key.data(), static_cast<int>(derived.key.size()),
            reinterpret_cast<const unsigned char*>(Data.data()), Data.size(),
            reinterpret_cast<unsigned char*>(tag.data()), &size) ||
      size != kKeySize)
    throw DataProtectionError("cannot compute the authentication tag");
  return tag;
}

std::string ProtectData(std::string_view plain) {
  // The limit of 2^30 bytes keeps the cast of the size to int below in range.
  if (plain.size() > (1u << 30)) throw DataProtectionError("data too large to protect");
  KeyHolder k;
  LoadKey(k.key);
  // Room for format byte, nonce, ciphertext and tag: 5 bytes of text give 1 + 12 + 5 + 16 = 34.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kFormat;
  // A new nonce for each call, because GCM loses its protection when one nonce serves twice under
  // the same key.
  RandomBytes(bytes + 1, kNonceSize);

  Cipher ctx = NewCipher();
  int len = 0;
  // The first init picks only the cipher, so that the nonce length is set before key and nonce are
  // given. An update without an output buffer adds data that is authenticated but not encrypted.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.key.data(), bytes + 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes, 1) == 1;  // the format byte is authenticated too
  unsigned char* body = bytes + 1 + kNonceSize;
  ok = ok && EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
  int tail = 0;
  // GCM ciphertext is as long as the text, so the tag goes right after plain.size() bytes of body.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
  if (!ok) throw DataProtectionError("encryption failed");
  return out;
}

std::string UnprotectData(std::string_view data) {
  // The shortest valid input is 29 bytes, an empty text protected. Checking the size first makes
  // data[0] readable and keeps bodySize from wrapping below zero.
  if (data.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(data[0]) != kFormat)
    throw DataProtectionError("the protected data is damaged or of an unknown format");
  KeyHolder k;
  LoadKey(k.key);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t bodySize = data.size() - 1 - kNonceSize - kTagSize;
  const unsigned char* body = bytes + 1 + kNonceSize;
  std::string plain(bodySize, '\0');
  unsigned char tag[kTagSize];
  std::memcpy(tag, body + bodySize, kTagSize);

  Cipher ctx = NewCipher();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.key.data(), bytes + 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                              static_cast<int>(bodySize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  int tail = 0;
  // GCM compares the tag only in the final step. Until then plain holds unverified bytes, so they
  // are wiped on failure and not handed out.
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw DataProtectionError("the protected data does not authenticate (changed, or protected with another key)");
  }
  return plain;
}

// An ordinary execve sets this flag back, so programs started from this process are not covered.
bool KeepProcessMemoryPrivate() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace platform
