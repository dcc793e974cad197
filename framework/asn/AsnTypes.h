#pragma once
// The codec's classes: every ASN.1 type is a class that encodes itself and decodes itself. An object keeps its
// identifier without the constructed bit (16 for a SEQUENCE, 0x81 for context [1]); constructed types add the
// bit when they are written.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "framework/asn/Ber.h"

namespace framework {

class TASN_Abstract {
 public:
  TASN_Abstract() = default;
  virtual ~TASN_Abstract() = default;
  TASN_Abstract(const TASN_Abstract&) = delete;
  TASN_Abstract& operator=(const TASN_Abstract&) = delete;

  uint32_t Identifier = 128;

  virtual const char* ClassName() const { return "TASN_Abstract"; }
  // Drops the value: optional members are freed, mandatory ones cleared in place.
  virtual void Clear() {}
  void BER_Encode(std::string& out) const { BER_EncodeAs(out, Identifier); }
  // Encodes with `identifier` in place of the object's own (implicit tagging).
  virtual void BER_EncodeAs(std::string& out, uint32_t identifier) const = 0;
  // Decodes one element; the caller chose the class by its identifier, which is not compared again.
  virtual void BER_Decode(BerReader& in) = 0;
};

// Declares `Name`, a subclass of `Parent` that differs only by its identifier.
#define TASN_CLASS(Name, Parent, Id)                                   \
  class Name : public Parent {                                         \
   public:                                                             \
    Name() { this->Identifier = (Id) & ~0x20u; }                      \
    const char* ClassName() const override;                            \
  }

// The out-of-line name of a TASN_CLASS, in one source file per class: it anchors the class's virtual table there
// instead of in every file that creates the class.
#define TASN_CLASS_NAME(Name) \
  const char* Name::ClassName() const { return #Name; }

class TASN_SEQUENCE : public TASN_Abstract {
 public:
  TASN_SEQUENCE() { Identifier = 16; }
  const char* ClassName() const override { return "TASN_SEQUENCE"; }
  // Content bytes that no member read; written back after the members.
  std::string UnknownData;

  void Clear() override { UnknownData.clear(); }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
  virtual void BER_EncodeSequence(std::string& out) const = 0;
  virtual void BER_DecodeSequence(BerReader& in) = 0;
};

class TASN_SEQUENCE_OF : public TASN_SEQUENCE {
 public:
  const char* ClassName() const override { return "TASN_SEQUENCE_OF"; }
  std::vector<std::unique_ptr<TASN_Abstract>> Items;

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
  // A new item for an element with this identifier; null when there is none.
  virtual std::unique_ptr<TASN_Abstract> CreateItem(uint32_t identifier, bool constructed) const = 0;
};

// A sequence of items of one class, whatever identifier was read.
template <class Item>
class TASN_SEQUENCE_OF_T : public TASN_SEQUENCE_OF {
 public:
  std::unique_ptr<TASN_Abstract> CreateItem(uint32_t, bool) const override { return std::make_unique<Item>(); }
};

class TASN_NULL : public TASN_Abstract {
 public:
  TASN_NULL() { Identifier = 5; }
  const char* ClassName() const override { return "TASN_NULL"; }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
};

class TASN_BOOLEAN : public TASN_Abstract {
 public:
  TASN_BOOLEAN() { Identifier = 1; }
  const char* ClassName() const override { return "TASN_BOOLEAN"; }
  bool Value = false;
  void Clear() override { Value = false; }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
};

class TASN_Integer : public TASN_Abstract {
 public:
  TASN_Integer() { Identifier = 2; }
  const char* ClassName() const override { return "TASN_Integer"; }
  int32_t Value = 0;
  void Clear() override { Value = 0; }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
};

TASN_CLASS(TASN_ENUMERATED, TASN_Integer, 10);
TASN_CLASS(TASN_ERROR, TASN_Integer, 2);

class TASN_Octet_String : public TASN_Abstract {
 public:
  TASN_Octet_String() { Identifier = 4; }
  const char* ClassName() const override { return "TASN_Octet_String"; }
  std::string Value;  // raw bytes
  void Clear() override { Value.clear(); }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
};

// Kept as the content bytes as they stand (no padding count, no arc conversion).
TASN_CLASS(TASN_Bit_String, TASN_Octet_String, 3);
TASN_CLASS(TASN_Object_Identifier, TASN_Octet_String, 6);
TASN_CLASS(TASN_IA5String, TASN_Octet_String, 22);

// A time in UTC, written "yymmddhhnnssZ".
class TASN_UTCTime : public TASN_Abstract {
 public:
  TASN_UTCTime() { Identifier = 23; }
  const char* ClassName() const override { return "TASN_UTCTime"; }
  base::TDateTime Value = 0;
  void Clear() override { Value = 0; }
  void BER_EncodeAs(std::string& out, uint32_t identifier) const override;
  void BER_Decode(BerReader& in) override;
};

}  // namespace framework
