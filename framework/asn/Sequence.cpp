/*
 * Walks a table of member specs to clear, encode and decode a sequence, so that a class made of
 * plain members needs no coder of its own. Slot i of Members belongs to entry i of the table, and
 * that order is also the wire order. The constructor sizes the slots and fills them through Clear;
 * encoding writes the slots that are set, and decoding fills them in one forward pass over the
 * reader.
 */
#include "framework/asn/Sequence.h"

#include <cstring>

#include "base/SysUtils.h"

namespace framework {

// Registers the classes that private data may carry (defined with the ROSE classes).
void ROSE_RegisterClasses();

TASN_TableSequence::TASN_TableSequence(uint32_t identifier, std::span<const TASN_MemberSpec> specs,
                                       const char* encodeErrorName)
    : specs_(specs), encodeErrorName_(encodeErrorName) {
  // The identifier is kept without its constructed bit, so 0x30 becomes 0x10. The slots must exist
  // before Clear indexes them.
  Identifier = identifier & ~0x20u;
  Members.resize(specs_.size());
  Clear();
}

std::unique_ptr<TASN_Abstract>* TASN_TableSequence::Member(std::string_view name) {
  for (size_t i = 0; i < specs_.size(); ++i)
    if (specs_[i].Name && name == specs_[i].Name) return &Members[i];
  return nullptr;
}

// Mandatory Plain and Implicit members are cleared in place or made anew, so they are not null
// afterwards. A mandatory Choice stays null, since the table names no default alternative.
void TASN_TableSequence::Clear() {
  TASN_SEQUENCE::Clear();
  for (size_t i = 0; i < specs_.size(); ++i) {
    const TASN_MemberSpec& spec = specs_[i];
    bool plain = spec.Kind == TASN_MemberKind::Plain || spec.Kind == TASN_MemberKind::Implicit;
    if (spec.Mandatory && plain) {
      if (Members[i])
        Members[i]->Clear();
      else
        Members[i] = spec.Make();
    } else {
      Members[i].reset();
    }
  }
}

void TASN_TableSequence::BER_EncodeSequence(std::string& out) const {
  for (size_t i = 0; i < specs_.size(); ++i) {
    const TASN_MemberSpec& spec = specs_[i];
    const TASN_Abstract* member = Members[i].get();
    if (!member) {
      // A mandatory member without a name is left out silently, like an optional one.
      if (spec.Mandatory && spec.Name)
        throw EASN_Error(base::Format("%s.BER_EncodeSequence: %s is not defined", EncodeErrorName(), spec.Name));
      continue;
    }
    switch (spec.Kind) {
      case TASN_MemberKind::Implicit:
        BER_EncodeImplicit(out, member, spec.Identifier);
        break;
      case TASN_MemberKind::Choice:
        if (spec.Identifier != 0)
          BER_EncodeExplicit(out, member, spec.Identifier);
        else
          BER_EncodeObject(out, member);
        break;
      default:
        BER_EncodeObject(out, member);
        break;
    }
  }
}

void TASN_TableSequence::BER_DecodeSequence(BerReader& in) {
  for (size_t i = 0; i < specs_.size(); ++i) {
    const TASN_MemberSpec& spec = specs_[i];
    std::unique_ptr<TASN_Abstract>& member = Members[i];
    switch (spec.Kind) {
      case TASN_MemberKind::Plain:
      case TASN_MemberKind::Implicit:
        if (spec.Mandatory) {
          if (!member) member = spec.Make();
          BER_DecodeInPlace(in, *member);
        } else {
          // When the next element has another identifier, the slot ends up null and the reader
          // does not move, so the next entry can try the same element.
          BER_DecodeObject(in, member, spec.Identifier, spec.Make);
        }
        break;
      case TASN_MemberKind::Choice:
        if (spec.Identifier != 0 && spec.Mandatory) {
          // The explicit wrapper is read past, not compared; its length must fit the data.
          bool constructed = false;
          BER_DecodeID(in, constructed);
          BER_CheckLength(in, BER_DecodeLength(in));
        }
        if (spec.Mandatory)
          BER_DecodeObjectChoice(in, member, spec.Alternatives);
        else
          BER_DecodeOptionalChoice(in, member, spec.Alternatives);
        break;
      case TASN_MemberKind::Registered:
        // The lookup depends on the registry entries, so they are made first.
        ROSE_RegisterClasses();
        BER_DecodeObjectFromRegister(in, member);
        break;
    }
  }
}

}  // namespace framework
