#pragma once
// Basic Encoding Rules as the framework's peers speak them: one-byte identifiers (tag numbers below 31) and
// definite lengths. A long length is written as 0x84 and four bytes least significant first, and read as
// 0x81..0x84 followed by one to four bytes least significant first.
//
// Decoding works on a bounded view of the received bytes: no element may claim more bytes than its enclosing
// element holds, and constructed elements nest at most kMaxBerDepth deep.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace framework {

BASE_EXCEPTION_CLASS(EASN_Error, base::Exception);

constexpr int kMaxBerDepth = 32;

// A read position inside a bounded run of bytes.
class BerReader {
 public:
  explicit BerReader(std::string_view data, int depth = 0) : data_(data), depth_(depth) {}

  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t Position() const { return pos_; }
  void Seek(size_t position) { pos_ = position < data_.size() ? position : data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  int Depth() const { return depth_; }
  std::string_view Rest() const { return data_.substr(pos_); }

  // Raise EASN_Error when the bytes run out.
  uint8_t ReadByte();
  std::string_view Read(size_t count);
  // The next `count` bytes as the content of a nested element, one level deeper.
  BerReader Sub(size_t count);

 private:
  std::string_view data_;
  size_t pos_ = 0;
  int depth_ = 0;
};

class TASN_Abstract;
using TASN_Factory = std::unique_ptr<TASN_Abstract> (*)();
template <class T>
std::unique_ptr<TASN_Abstract> TASN_Make() {
  // Built straight into the base's owner: make_unique<T> would instantiate an owner type per class, and the
  // class tables create a few hundred classes.
  return std::unique_ptr<TASN_Abstract>(new T());
}

// One alternative of a choice: the identifier it is told apart by and the class to create.
struct TASN_Alternative {
  uint32_t Identifier;
  TASN_Factory Make;
};

// Same type: equal once the constructed bit is removed. Both must be below 256.
bool ASN_CompareTypeID(uint32_t a, uint32_t b);

void BER_EncodeID(std::string& out, uint32_t identifier, bool constructed);
// The identifier byte as read (constructed bit included).
uint32_t BER_DecodeID(BerReader& in, bool& constructed);
// The next identifier without moving; the reader must not be at its end.
uint32_t BER_PeekID(BerReader& in);
void BER_EncodeLength(std::string& out, int64_t length);
// The length as a signed 32-bit number; a four-byte length with its top bit set reads as negative.
int32_t BER_DecodeLength(BerReader& in);
// A length read for an element: EASN_Error when it is negative or runs past the data.
size_t BER_CheckLength(const BerReader& in, int32_t length);

void BER_EncodeObject(std::string& out, const TASN_Abstract* object);
void BER_EncodeImplicit(std::string& out, const TASN_Abstract* object, uint32_t identifier);
void BER_EncodeExplicit(std::string& out, const TASN_Abstract* object, uint32_t tag);

void BER_DecodeInPlace(BerReader& in, TASN_Abstract& object);
// Creates and decodes an object when the next identifier is of the type `identifier`; otherwise leaves
// `object` null and the position where it was. Returns whether an object was decoded.
bool BER_DecodeObject(BerReader& in, std::unique_ptr<TASN_Abstract>& object, uint32_t identifier,
                      TASN_Factory make);
template <class T>
bool BER_DecodeObject(BerReader& in, std::unique_ptr<T>& object, uint32_t identifier) {
  std::unique_ptr<TASN_Abstract> decoded;
  bool found = BER_DecodeObject(in, decoded, identifier, &TASN_Make<T>);
  object.reset(static_cast<T*>(decoded.release()));
  return found;
}
// The first alternative whose identifier is next; none raises "object not recognized" / leaves null.
void BER_DecodeObjectChoice(BerReader& in, std::unique_ptr<TASN_Abstract>& object,
                            std::span<const TASN_Alternative> alternatives);
bool BER_DecodeOptionalChoice(BerReader& in, std::unique_ptr<TASN_Abstract>& object,
                              std::span<const TASN_Alternative> alternatives);
// The first class of the registry whose identifier is next.
void BER_DecodeObjectFromRegister(BerReader& in, std::unique_ptr<TASN_Abstract>& object);

// The class registry, in the order of registration.
void ASN_RegisterStruct(uint32_t identifier, TASN_Factory make);

// Whole-buffer conveniences.
std::string BER_EncodeToString(const TASN_Abstract& object);
// Decodes one element from the start of `bytes`; returns how many bytes it took.
size_t BER_DecodeFromString(TASN_Abstract& object, std::string_view bytes);

}  // namespace framework
