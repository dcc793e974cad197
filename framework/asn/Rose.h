#pragma once
// Remote operations over the framework connection: the Invoke (0xA1), ReturnResult (0xA2) and ReturnError
// (0xA3) APDUs, the table that picks the argument and result classes by operation value, and the builder of
// outgoing APDUs. Operation 99 carries a plain text (an OCTET STRING): the framework's text messages.
#include <cstdint>
#include <memory>
#include <string>

#include "base/Streams.h"
#include "framework/asn/AsnTypes.h"

namespace framework {

constexpr uint8_t ROSE_INVOKE = 0xA1;
constexpr uint8_t ROSE_RETURN_RESULT = 0xA2;
constexpr uint8_t ROSE_RETURN_ERROR = 0xA3;
constexpr uint8_t ROSE_REJECT = 0xA4;
constexpr int32_t ROSE_OPERATION_TEXT = 99;

TASN_CLASS(TASN_ROSE_InvokeIDType, TASN_Integer, 0x02);
TASN_CLASS(TASN_ROSE_OPERATION, TASN_Integer, 0x02);

class TASN_ROSE_InvokeIndication : public TASN_SEQUENCE {
 public:
  TASN_ROSE_InvokeIndication();
  const char* ClassName() const override { return "TASN_ROSE_InvokeIndication"; }

  std::unique_ptr<TASN_ROSE_InvokeIDType> InvokeID;
  std::unique_ptr<TASN_ROSE_InvokeIDType> LinkedID;  // under [0], optional
  std::unique_ptr<TASN_ROSE_OPERATION> Operation;
  std::unique_ptr<TASN_Abstract> Argument;
  // An argument that the APDU encodes without owning it (the builder's loan); used when Argument is null.
  const TASN_Abstract* LentArgument = nullptr;

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
};

class TASN_ROSE_ResultStruct : public TASN_SEQUENCE {
 public:
  TASN_ROSE_ResultStruct();
  const char* ClassName() const override { return "TASN_ROSE_ResultStruct"; }

  std::unique_ptr<TASN_ROSE_OPERATION> Operation;
  std::unique_ptr<TASN_Abstract> Result;
  const TASN_Abstract* LentResult = nullptr;

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
};

// A ReturnResult; also reads a Reject (0xA4): its invoke id (an INTEGER, or NULL, which leaves
// InvokeIDPresent false) and the problem, kept in UnknownData.
class TASN_ROSE_ResultRequest : public TASN_SEQUENCE {
 public:
  TASN_ROSE_ResultRequest();
  const char* ClassName() const override { return "TASN_ROSE_ResultRequest"; }

  std::unique_ptr<TASN_ROSE_InvokeIDType> InvokeID;
  bool InvokeIDPresent = true;
  std::unique_ptr<TASN_ROSE_ResultStruct> Result;

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
};

class TASN_ROSE_Error : public TASN_SEQUENCE {
 public:
  TASN_ROSE_Error();
  const char* ClassName() const override { return "TASN_ROSE_Error"; }

  std::unique_ptr<TASN_ROSE_InvokeIDType> InvokeID;
  std::unique_ptr<TASN_ERROR> ErrorValue;  // must be 1
  std::unique_ptr<TASN_Abstract> Parameter;  // one of the CSTA error classes, optional

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
};

// The argument / result class of an operation (null when it has none); choice operations have three
// alternatives.
struct ROSE_OperationClasses {
  int32_t Operation;
  TASN_Alternative Arguments[3];
  int ArgumentCount;
  TASN_Alternative Result;
};
const ROSE_OperationClasses* ROSE_FindOperation(int32_t operation);

// Writes one Invoke (kind 0xA1) or ReturnResult (0xA2) APDU; any other kind writes nothing, and so does a null
// output. The argument is only read: the caller keeps it.
void ROSE_BuildAPDU(uint8_t kind, uint32_t invokeId, uint32_t operation, std::string* out,
                    const TASN_Abstract* argument);
void ROSE_BuildAPDU(uint8_t kind, uint32_t invokeId, uint32_t operation, base::TStream* stream,
                    const TASN_Abstract* argument);

// The registry entries (InvokeIndication, CommonArguments) that private data is decoded from; made once per
// process, by the first caller.
void ROSE_RegisterClasses();

}  // namespace framework
