/*
 * Encodes and decodes the ROSE invoke, return-result and return-error messages. A static table
 * maps each supported operation number to tags and factories for its argument and result, so
 * decoding must read the operation number before it can create the value that follows; a number
 * not in the table raises EASN_Error. For sending, a message can either own its argument or borrow
 * one through a Lent pointer, and ROSE_BuildAPDU borrows. ROSE_RegisterClasses enters the invoke
 * message and the common arguments in the ASN registry.
 */
#include "framework/asn/Rose.h"

#include <mutex>

#include "base/SysUtils.h"
#include "framework/asn/Csta.h"

namespace framework {

TASN_CLASS_NAME(TASN_ROSE_InvokeIDType)
TASN_CLASS_NAME(TASN_ROSE_OPERATION)


namespace {

// Reads the tag from a temporary T, so the operation table cannot drift from the tags in the class
// declarations.
template <class T>
TASN_Alternative A() {
  T probe;
  return {probe.Identifier, &TASN_Make<T>};
}

// Fills unused argument places and marks a missing result. The null factory is what the result
// decoder tests for.
constexpr TASN_Alternative kNone{0, nullptr};

// For operations with one argument class. The count of 1 keeps the decoder away from the two
// fillers.
template <class Arg, class Result>
ROSE_OperationClasses Single(int32_t op) {
  return {op, {A<Arg>(), kNone, kNone}, 1, A<Result>()};
}
// For operations whose ReturnResult cannot be decoded here: the empty result entry makes
// TASN_ROSE_ResultStruct throw, for example for operation 12.
template <class Arg>
ROSE_OperationClasses NoResult(int32_t op) {
  return {op, {A<Arg>(), kNone, kNone}, 1, kNone};
}
// For operations whose argument has three forms. The count of 3 makes the invoke decoder choose by
// tag, so the three classes need different tags.
template <class Held, class Active, class Both, class Result>
ROSE_OperationClasses Choice(int32_t op) {
  return {op, {A<Held>(), A<Active>(), A<Both>()}, 3, A<Result>()};
}

const std::vector<ROSE_OperationClasses>& Operations() {
  // Built on first use and never changed afterwards, so pointers to its entries stay valid.
  static const std::vector<ROSE_OperationClasses> table = {
      Choice<TASN_CSTA_AlternateCallArgument_HeldCall, TASN_CSTA_AlternateCallArgument_ActiveCall,
             TASN_CSTA_AlternateCallArgument_BothCalls, TASN_CSTA_AlternateCallResult>(1),
      Single<TASN_CSTA_AnswerCallArgument, TASN_CSTA_AnswerCallResult>(2),
      Choice<TASN_CSTA_CallCompletionArgument_CampOn, TASN_CSTA_CallCompletionArgument_CallBack,
             TASN_CSTA_CallCompletionArgument_Intrude, TASN_CSTA_CallCompletionResult>(3),
      Single<TASN_CSTA_ClearCallArgument, TASN_CSTA_ClearCallResult>(4),
      Single<TASN_CSTA_ClearConnectionArgument, TASN_CSTA_ClearConnectionResult>(5),
      Choice<TASN_CSTA_ConferenceCallArgument_HeldCall, TASN_CSTA_ConferenceCallArgument_ActiveCall,
             TASN_CSTA_ConferenceCallArgument_BothCalls, TASN_CSTA_ConferenceCallResult>(6),
      Single<TASN_CSTA_ConsultationCallArgument, TASN_CSTA_ConsultationCallResult>(7),
      Choice<TASN_CSTA_DivertCallArgument_deflect, TASN_CSTA_DivertCallArgument_pickup,
             TASN_CSTA_DivertCallArgument_group, TASN_CSTA_DivertCallResult>(8),
      Single<TASN_CSTA_HoldCallArgument, TASN_CSTA_HoldCallResult>(9),
      Single<TASN_CSTA_MakeCallArgument, TASN_CSTA_MakeCallResult>(10),
      Single<TASN_CSTA_MakePredictiveCallArgument, TASN_CSTA_MakePredictiveCallResult>(11),
      NoResult<TASN_CSTA_QueryDeviceArgument>(12),
      Choice<TASN_CSTA_ReconnectCallArgument_HeldCall, TASN_CSTA_ReconnectCallArgument_ActiveCall,
             TASN_CSTA_ReconnectCallArgument_BothCalls, TASN_CSTA_ReconnectCallResult>(13),
      Single<TASN_CSTA_RetrieveCallArgument, TASN_CSTA_RetrieveCallResult>(14),
      Single<TASN_CSTA_SetFeatureArgument, TASN_CSTA_SetFeatureResult>(15),
      Choice<TASN_CSTA_TransferCallArgument_HeldCall, TASN_CSTA_TransferCallArgument_ActiveCall,
             TASN_CSTA_TransferCallArgument_BothCalls, TASN_CSTA_TransferCallResult>(16),
      NoResult<TASN_CSTA_CSTAEventReportArgument>(21),
      NoResult<TASN_CSTA_CSTACommonArguments>(51),
      Single<TASN_CSTA_SystemStatusArgument, TASN_CSTA_SystemStatus>(52),
      Single<TASN_CSTA_MonitorStartArgument, TASN_CSTA_MonitorStartResult>(71),
      Single<TASN_CSTA_ChangeMonitorFilterArgument, TASN_CSTA_ChangeMonitorFilterResult>(72),
      Single<TASN_CSTA_MonitorStopArgument, TASN_CSTA_MonitorStopResult>(73),
      Single<TASN_Octet_String, TASN_Octet_String>(ROSE_OPERATION_TEXT),
  };
  return table;
}

// The cast makes a negative number print as its 32-bit pattern, so -1 appears as FFFFFFFF.
std::string Unsupported(const TASN_Abstract& self, int32_t operation) {
  return base::Format("%s.BER_DecodeSequence: Unsupported ROSE_OperationID ($%8X)", self.ClassName(),
                      static_cast<uint32_t>(operation));
}

// Leaves the member non-null in either case, which the decoders rely on when they dereference it
// unchecked. An existing object is cleared in place, so pointers to it remain valid.
template <class T>
void Reset(std::unique_ptr<T>& member) {
  if (member)
    member->Clear();
  else
    member = std::make_unique<T>();
}

}  // namespace

// Returns null for an unknown number, which callers must check. The entry belongs to the static
// table and must not be freed.
const ROSE_OperationClasses* ROSE_FindOperation(int32_t operation) {
  for (const auto& entry : Operations())
    if (entry.Operation == operation) return &entry;
  return nullptr;
}

// Invoke

TASN_ROSE_InvokeIndication::TASN_ROSE_InvokeIndication() {
  Identifier = 0x81;
  Clear();
}

// Mandatory parts are emptied but kept, optional ones are dropped. LentArgument is not touched, so
// a borrowed argument stays attached.
void TASN_ROSE_InvokeIndication::Clear() {
  TASN_SEQUENCE::Clear();
  Reset(InvokeID);
  LinkedID.reset();
  Reset(Operation);
  Argument.reset();
}

void TASN_ROSE_InvokeIndication::BER_EncodeSequence(std::string& out) const {
  BER_EncodeObject(out, InvokeID.get());
  BER_EncodeImplicit(out, LinkedID.get(), 0x80);
  BER_EncodeObject(out, Operation.get());
  // An owned argument takes precedence; the borrowed one is used only when there is none.
  BER_EncodeObject(out, Argument ? Argument.get() : LentArgument);
}

void TASN_ROSE_InvokeIndication::BER_DecodeSequence(BerReader& in) {
  BER_DecodeInPlace(in, *InvokeID);
  BER_DecodeObject(in, LinkedID, 0x80);
  BER_DecodeInPlace(in, *Operation);
  const ROSE_OperationClasses* op = ROSE_FindOperation(Operation->Value);
  // Thrown before the argument is read. InvokeID and Operation are already filled in at this
  // point.
  if (!op) throw EASN_Error(Unsupported(*this, Operation->Value));
  if (op->ArgumentCount > 1)
    BER_DecodeObjectChoice(in, Argument, std::span<const TASN_Alternative>(op->Arguments, op->ArgumentCount));
  else
    BER_DecodeObject(in, Argument, op->Arguments[0].Identifier, op->Arguments[0].Make);
}

// ReturnResult

TASN_ROSE_ResultStruct::TASN_ROSE_ResultStruct() {
  // 16 is the SEQUENCE number without the constructed bit (0x30 - 0x20). The result request passes
  // the same value when it decodes this struct.
  Identifier = 16;
  Clear();
}

void TASN_ROSE_ResultStruct::Clear() {
  TASN_SEQUENCE::Clear();
  Reset(Operation);
  Result.reset();
}

void TASN_ROSE_ResultStruct::BER_EncodeSequence(std::string& out) const {
  BER_EncodeObject(out, Operation.get());
  BER_EncodeObject(out, Result ? Result.get() : LentResult);
}

void TASN_ROSE_ResultStruct::BER_DecodeSequence(BerReader& in) {
  BER_DecodeInPlace(in, *Operation);
  const ROSE_OperationClasses* op = ROSE_FindOperation(Operation->Value);
  // Covers two cases: the operation is unknown, or it is known but has no result class.
  if (!op || !op->Result.Make) throw EASN_Error(Unsupported(*this, Operation->Value));
  BER_DecodeObject(in, Result, op->Result.Identifier, op->Result.Make);
}

TASN_ROSE_ResultRequest::TASN_ROSE_ResultRequest() {
  Identifier = 0x82;
  Clear();
}

void TASN_ROSE_ResultRequest::Clear() {
  TASN_SEQUENCE::Clear();
  Reset(InvokeID);
  InvokeIDPresent = true;
  Result.reset();
}

void TASN_ROSE_ResultRequest::BER_EncodeSequence(std::string& out) const {
  BER_EncodeObject(out, InvokeID.get());
  BER_EncodeObject(out, Result.get());
}

void TASN_ROSE_ResultRequest::BER_DecodeSequence(BerReader& in) {
  // The end check comes first so that no tag is peeked from empty input; that case goes on to the
  // normal id decoding. Tag 5 is NULL.
  if (!in.AtEnd() && ASN_CompareTypeID(BER_PeekID(in), 5)) {
    // A reject of a message whose invoke id could not be read.
    TASN_NULL none;
    // The NULL has to be consumed although it carries nothing, or it would be taken for the result
    // that follows.
    none.BER_Decode(in);
    InvokeIDPresent = false;
  } else {
    BER_DecodeInPlace(in, *InvokeID);
  }
  BER_DecodeObject(in, Result, 16);
}

// ReturnError

TASN_ROSE_Error::TASN_ROSE_Error() {
  Identifier = 0x83;
  Clear();
}

void TASN_ROSE_Error::Clear() {
  TASN_SEQUENCE::Clear();
  Reset(InvokeID);
  Reset(ErrorValue);
  // 1 is the only error value the decoder accepts, so a new or cleared error already holds a value
  // that can be read back.
  ErrorValue->Value = 1;
  Parameter.reset();
}

void TASN_ROSE_Error::BER_EncodeSequence(std::string& out) const {
  BER_EncodeObject(out, InvokeID.get());
  BER_EncodeObject(out, ErrorValue.get());
  BER_EncodeObject(out, Parameter.get());
}

void TASN_ROSE_Error::BER_DecodeSequence(BerReader& in) {
  // Tags 0x81 to 0x87 select the enumerated categories and 0x7D the private data form.
  static const TASN_Alternative kErrors[] = {
      A<TASN_CSTA_operationalErrors>(),  A<TASN_CSTA_stateErrors>(),
      A<TASN_CSTA_systemResourceErrors>(), A<TASN_CSTA_subscribedResourceAvailabilityErrors>(),
      A<TASN_CSTA_performanceErrors>(),  A<TASN_CSTA_securityErrors>(),
      A<TASN_CSTA_unspecifiedErrors>(),  A<TASN_CSTA_nonStandardErrors>(),
  };
  BER_DecodeInPlace(in, *InvokeID);
  BER_DecodeInPlace(in, *ErrorValue);
  // Checked before the parameter, because the classes in kErrors are used for error value 1 only.
  if (ErrorValue->Value != 1)
    throw EASN_Error(base::Format("%s.BER_DecodeSequence: unsupported ROSE_Error_Value ($%08X)", ClassName(),
                                  static_cast<uint32_t>(ErrorValue->Value)));
  BER_DecodeOptionalChoice(in, Parameter, kErrors);
}

// Builder and registry

void ROSE_BuildAPDU(uint8_t kind, uint32_t invokeId, uint32_t operation, std::string* out,
                    const TASN_Abstract* argument) {
  // A null target makes the call do nothing. A kind other than invoke or return-result leaves the
  // target unchanged, so return-errors are not built here.
  if (!out) return;
  if (kind == ROSE_INVOKE) {
    TASN_ROSE_InvokeIndication apdu;
    // The cast keeps the bit pattern, so an id of 0xFFFFFFFF is stored as -1.
    apdu.InvokeID->Value = static_cast<int32_t>(invokeId);
    apdu.Operation->Value = static_cast<int32_t>(operation);
    // Borrowed, not owned: the local message does not delete it, and the caller must keep it alive
    // until the call returns.
    apdu.LentArgument = argument;
    apdu.BER_Encode(*out);
  } else if (kind == ROSE_RETURN_RESULT) {
    TASN_ROSE_ResultRequest apdu;
    apdu.InvokeID->Value = static_cast<int32_t>(invokeId);
    // Without an argument the result struct is left out, and the operation number with it, since
    // that number is part of the struct.
    if (argument) {
      apdu.Result = std::make_unique<TASN_ROSE_ResultStruct>();
      apdu.Result->Operation->Value = static_cast<int32_t>(operation);
      apdu.Result->LentResult = argument;
    }
    apdu.BER_Encode(*out);
  }
}

// Encodes into memory first and then writes the finished bytes in one call.
void ROSE_BuildAPDU(uint8_t kind, uint32_t invokeId, uint32_t operation, base::TStream* stream,
                    const TASN_Abstract* argument) {
  if (!stream) return;
  std::string bytes;
  ROSE_BuildAPDU(kind, invokeId, operation, &bytes, argument);
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The once flag allows repeated calls and calls from several threads; only the first one
// registers.
void ROSE_RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // 129 is 0x81, the identifier set in the invoke constructor.
    ASN_RegisterStruct(129, &TASN_Make<TASN_ROSE_InvokeIndication>);
    // 94 is 0x5E, which is the declared tag 0x7E without the constructed bit 0x20.
    ASN_RegisterStruct(94, &TASN_Make<TASN_CSTA_CSTACommonArguments>);
  });
}

}  // namespace framework
