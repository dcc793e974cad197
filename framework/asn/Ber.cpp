/*
 * Reads and writes identifiers, lengths and whole elements, the ground on which the type classes
 * build. The decoding functions that choose a class peek at the next identifier, create an object
 * through a factory and let it decode itself, and hand it to the caller only once that has
 * succeeded. The class registry is shared by the whole process behind one mutex, and a class must
 * be registered before the decode that looks for it.
 */
#include "framework/asn/Ber.h"

#include <mutex>
#include <vector>

#include "base/SysUtils.h"
#include "framework/asn/AsnTypes.h"
#include "platform/ThreadSafety.h"

namespace framework {

namespace {

struct RegisterEntry {
  uint32_t identifier;
  TASN_Factory make;
};

// The mutex and the list are function-local statics, built on first use, so a static initializer
// in another source file can already register a class.
platform::Mutex& RegistryMutex() {
  static platform::Mutex mutex;
  return mutex;
}

std::vector<RegisterEntry>& Registry() TS_REQUIRES(RegistryMutex()) {
  static std::vector<RegisterEntry> entries;
  return entries;
}

}  // namespace

uint8_t BerReader::ReadByte() {
  if (pos_ >= data_.size()) throw EASN_Error("BER_Decode: unexpected end of data");
  return static_cast<uint8_t>(data_[pos_++]);
}

std::string_view BerReader::Read(size_t count) {
  // Comparing with Remaining avoids the sum pos_ + count, which could wrap around for a huge
  // count. The view returned points into the caller's buffer and lives no longer than that.
  if (count > Remaining()) throw EASN_Error("BER_Decode: unexpected end of data");
  std::string_view out = data_.substr(pos_, count);
  pos_ += count;
  return out;
}

BerReader BerReader::Sub(size_t count) {
  // Bounds the recursion of nested decoders. A reader starts at depth 0, so 32 levels pass and the
  // 33rd raises before any content is taken.
  if (depth_ + 1 > kMaxBerDepth) throw EASN_Error("BER_Decode: elements nested too deeply");
  return BerReader(Read(count), depth_ + 1);
}

bool ASN_CompareTypeID(uint32_t a, uint32_t b) {
  if (a > 255 || b > 255) throw EASN_Error("ASN_CompareTypeID: Unsupported TypeID");
  return (a & ~0x20u) == (b & ~0x20u);
}

void BER_EncodeID(std::string& out, uint32_t identifier, bool constructed) {
  // Five low bits all set announce a tag number that continues in further bytes, which this
  // one-byte form can not hold.
  if (identifier > 255 || (identifier & 0x1F) == 0x1F) throw EASN_Error("BER_EncodeID: ID out of range");
  out += static_cast<char>(constructed ? (identifier | 0x20) : identifier);
}

uint32_t BER_DecodeID(BerReader& in, bool& constructed) {
  uint32_t id = in.ReadByte();
  if ((id & 0x1F) == 0x1F) throw EASN_Error("BER_DecodeID: ID out of range");
  constructed = (id & 0x20) != 0;
  return id;
}

uint32_t BER_PeekID(BerReader& in) {
  size_t position = in.Position();
  bool constructed = false;
  uint32_t id = BER_DecodeID(in, constructed);
  in.Seek(position);
  return id;
}

void BER_EncodeLength(std::string& out, int64_t length) {
  if (length < 0) throw EASN_Error("BER_EncodeLength: can not encode negative lenghts");
  if (length > 0x7FFFFFFF) throw EASN_Error("BER_EncodeLength: length out of range");
  if (length < 128) {
    out += static_cast<char>(length);
    return;
  }
  // The long form has a fixed size: 200 is written as 84 C8 00 00 00.
  out += static_cast<char>(0x84);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
}

int32_t BER_DecodeLength(BerReader& in) {
  uint8_t first = in.ReadByte();
  if (first < 0x80) return first;
  if (first == 0x80) throw EASN_Error("BER_DecodeLength: can not decode indefinite-lenght elements");
  if (first > 0x84) throw EASN_Error("BER_DecodeLength: length out of range");
  uint32_t length = 0;
  // Low byte first: 82 2C 01 gives 0x2C + 0x100 = 300. The cast comes before the shift because a
  // byte promoted to a signed int could overflow when moved up by 24 bits.
  for (int i = 0; i < first - 0x80; ++i) length |= static_cast<uint32_t>(in.ReadByte()) << (8 * i);
  return static_cast<int32_t>(length);
}

size_t BER_CheckLength(const BerReader& in, int32_t length) {
  if (length < 0 || static_cast<size_t>(length) > in.Remaining())
    throw EASN_Error("BER_Decode: length beyond the end of the data");
  return static_cast<size_t>(length);
}

void BER_EncodeObject(std::string& out, const TASN_Abstract* object) {
  if (object) object->BER_Encode(out);
}

void BER_EncodeImplicit(std::string& out, const TASN_Abstract* object, uint32_t identifier) {
  if (object) object->BER_EncodeAs(out, identifier);
}

// Wraps the complete element, its own header included, in a second one: the integer 5 under tag
// 0x81 becomes A1 03 02 01 05. A null object writes nothing, not even the wrapper.
void BER_EncodeExplicit(std::string& out, const TASN_Abstract* object, uint32_t tag) {
  if (!object) return;
  std::string content;
  object->BER_Encode(content);
  BER_EncodeID(out, tag, true);
  BER_EncodeLength(out, static_cast<int64_t>(content.size()));
  out += content;
}

void BER_DecodeInPlace(BerReader& in, TASN_Abstract& object) { object.BER_Decode(in); }

bool BER_DecodeObject(BerReader& in, std::unique_ptr<TASN_Abstract>& object, uint32_t identifier,
                      TASN_Factory make) {
  object.reset();
  // Peeking at the end would raise, so this test is what lets an optional last member be absent.
  if (in.AtEnd()) return false;
  if (!ASN_CompareTypeID(BER_PeekID(in), identifier)) return false;
  std::unique_ptr<TASN_Abstract> created = make();
  // When this raises, the new object is freed and the caller's pointer stays null.
  created->BER_Decode(in);
  object = std::move(created);
  return true;
}

bool BER_DecodeOptionalChoice(BerReader& in, std::unique_ptr<TASN_Abstract>& object,
                              std::span<const TASN_Alternative> alternatives) {
  // A failed attempt does not move the reader, so the next alternative sees the same identifier.
  // Where two share one, the earlier wins.
  for (const auto& alternative : alternatives)
    if (BER_DecodeObject(in, object, alternative.Identifier, alternative.Make)) return true;
  return false;
}

void BER_DecodeObjectChoice(BerReader& in, std::unique_ptr<TASN_Abstract>& object,
                            std::span<const TASN_Alternative> alternatives) {
  if (!BER_DecodeOptionalChoice(in, object, alternatives))
    throw EASN_Error("BER_DecodeObjectChoice: object not recognized");
}

void BER_DecodeObjectFromRegister(BerReader& in, std::unique_ptr<TASN_Abstract>& object) {
  object.reset();
  uint32_t id = BER_PeekID(in);
  TASN_Factory make = nullptr;
  {
    // The lock covers only the search. Creating and decoding run after its release, so a nested
    // element that also goes through the registry does not meet a mutex held by its own parent.
    platform::Lock lock(RegistryMutex());
    for (const auto& entry : Registry())
      if (ASN_CompareTypeID(entry.identifier, id)) {
        make = entry.make;
        break;
      }
  }
  if (!make) throw EASN_Error(base::Format("BER_DecodeObjectFromRegister: object not found (ID=$%08X)", id));
  std::unique_ptr<TASN_Abstract> created = make();
  created->BER_Decode(in);
  object = std::move(created);
}

// Duplicates are accepted, but the search stops at the first match, so a later entry for the same
// type is not reached.
void ASN_RegisterStruct(uint32_t identifier, TASN_Factory make) {
  platform::Lock lock(RegistryMutex());
  Registry().push_back({identifier, make});
}

std::string BER_EncodeToString(const TASN_Abstract& object) {
  std::string out;
  object.BER_Encode(out);
  return out;
}

// Bytes after the first element are no error; the count returned tells the caller where they
// start.
size_t BER_DecodeFromString(TASN_Abstract& object, std::string_view bytes) {
  BerReader in(bytes);
  object.BER_Decode(in);
  return in.Position();
}

}  // namespace framework
