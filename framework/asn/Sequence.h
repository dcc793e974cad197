#pragma once
// A sequence whose members are described by a table: the codec's classes that are plain lists of members
// are declared with one line and one table each, and share this coder.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asn/AsnTypes.h"

namespace framework {

enum class TASN_MemberKind {
  Plain,       // the member's own class and identifier
  Implicit,    // the member's class under another identifier
  Choice,      // one of several alternatives, told apart by identifier; optionally wrapped (explicit tag)
  Registered,  // any class of the class registry
};

struct TASN_MemberSpec {
  // Mandatory members with a name raise an error when they are null on encoding.
  const char* Name;
  TASN_MemberKind Kind;
  bool Mandatory;
  // Plain: the class's identifier; Implicit: the identifier it is written with; Choice: the explicit wrapper's
  // identifier, or 0 for none.
  uint32_t Identifier;
  TASN_Factory Make;  // Plain and Implicit
  std::span<const TASN_Alternative> Alternatives;  // Choice
};

template <class T>
TASN_MemberSpec TASN_Plain(bool mandatory, const char* name = nullptr) {
  T probe;
  return {name, TASN_MemberKind::Plain, mandatory, probe.Identifier, &TASN_Make<T>, {}};
}
template <class T>
TASN_MemberSpec TASN_Implicit(uint32_t identifier, bool mandatory, const char* name = nullptr) {
  return {name, TASN_MemberKind::Implicit, mandatory, identifier & ~0x20u, &TASN_Make<T>, {}};
}
inline TASN_MemberSpec TASN_Choice(std::span<const TASN_Alternative> alternatives, bool mandatory,
                                   const char* name = nullptr, uint32_t wrapper = 0) {
  return {name, TASN_MemberKind::Choice, mandatory, wrapper & ~0x20u, nullptr, alternatives};
}

class TASN_TableSequence : public TASN_SEQUENCE {
 public:
  // One slot per member of the table, in wire order; null when absent.
  std::vector<std::unique_ptr<TASN_Abstract>> Members;

  std::span<const TASN_MemberSpec> Specs() const { return specs_; }
  // The slot of the member with this name; null when the table has none.
  std::unique_ptr<TASN_Abstract>* Member(std::string_view name);

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;

 protected:
  TASN_TableSequence(uint32_t identifier, std::span<const TASN_MemberSpec> specs,
                     const char* encodeErrorName = nullptr);
  // The class name written in encoding errors.
  const char* EncodeErrorName() const { return encodeErrorName_ ? encodeErrorName_ : ClassName(); }

 private:
  std::span<const TASN_MemberSpec> specs_;
  const char* encodeErrorName_;
};

// Declares a table sequence `Name` with the wire identifier `Id`; its table is `Name##_Members()`, defined
// with the classes it names.
#define TASN_TABLE_SEQUENCE_NAMED(Name, Id, ErrorName)                               \
  std::span<const TASN_MemberSpec> Name##_Members();                                 \
  class Name : public TASN_TableSequence {                                           \
   public:                                                                           \
    Name() : TASN_TableSequence((Id), Name##_Members(), ErrorName) {}                \
    const char* ClassName() const override;                                          \
  }
#define TASN_TABLE_SEQUENCE(Name, Id) TASN_TABLE_SEQUENCE_NAMED(Name, Id, nullptr)

}  // namespace framework
