/*
 * Gives CSTA values their own C++ classes, tied to one-byte BER identifiers, so a decoder can pick
 * a class from the tag it meets and callers can tell values apart by type. Simple classes derive
 * from an ASN.1 base or from another CSTA class and state a new identifier. Table sequences take
 * their fields from `_Members()` functions in CstaTables.cpp, and Rose.cpp pairs operation numbers
 * with the argument and result classes. The event report is written by hand, because the class of
 * one member depends on the value of another. Identifiers repeat between classes, so a tag has
 * meaning only within the choice or operation being decoded.
 */
#pragma once
// The CSTA argument, result, event and error classes carried by the ROSE APDUs. They are a codec only: the
// program decodes them when they arrive and can encode them. Members of the table sequences are reached through
// `Members` (wire order) or `Member(name)`.
#include <memory>
#include <string>
#include <vector>

#include "framework/asn/AsnTypes.h"
#include "framework/asn/Sequence.h"

namespace framework {

// Numbers and device identifiers.
TASN_CLASS(TASN_CSTA_NumberDigits, TASN_IA5String, 0x16);
TASN_CLASS(TASN_CSTA_DeviceNumber, TASN_Integer, 0x02);
// The tag replaces the one of the base, as in ASN.1 implicit tagging: the digits travel under 0x80
// (context class, number 0) and no longer under the IA5String tag 0x16. The content bytes keep the
// format of the base.
TASN_CLASS(TASN_CSTA_DeviceID_dialingNumber, TASN_CSTA_NumberDigits, 0x80);
TASN_CLASS(TASN_CSTA_DeviceID_deviceNumber, TASN_CSTA_DeviceNumber, 0x81);
// The content has the same form as a dialing number, so the tag alone marks it as public (0x82) or
// private (0x84).
TASN_CLASS(TASN_CSTA_ExtendedDeviceID_implicitPublic, TASN_CSTA_NumberDigits, 0x82);
TASN_CLASS(TASN_CSTA_ExtendedDeviceID_implicitPrivate, TASN_CSTA_NumberDigits, 0x84);
// A NULL has no content, so the tag is the whole message. The four device roles share 0x87 and
// 0x88 but have separate classes, and one choice may therefore list the pair of a single role
// only.
TASN_CLASS(TASN_CSTA_CallingDeviceID_notKnown, TASN_NULL, 0x87);
TASN_CLASS(TASN_CSTA_CalledDeviceID_notKnown, TASN_NULL, 0x87);
TASN_CLASS(TASN_CSTA_SubjectDeviceID_notKnown, TASN_NULL, 0x87);
TASN_CLASS(TASN_CSTA_RedirectionDeviceID_notKnown, TASN_NULL, 0x87);
TASN_CLASS(TASN_CSTA_CallingDeviceID_notRequired, TASN_NULL, 0x88);
TASN_CLASS(TASN_CSTA_CalledDeviceID_notRequired, TASN_NULL, 0x88);
TASN_CLASS(TASN_CSTA_SubjectDeviceID_notRequired, TASN_NULL, 0x88);
TASN_CLASS(TASN_CSTA_RedirectionDeviceID_notRequired, TASN_NULL, 0x88);
// This stands beside the two DeviceID forms in the device choice of a ConnectionID, so 0x83 must
// stay different from 0x80 and 0x81, and also from the 0x82 of the call member there.
TASN_CLASS(TASN_CSTA_ConnectionID_DynamicID, TASN_CSTA_NumberDigits, 0x83);

// Shared structures.
TASN_TABLE_SEQUENCE(TASN_CSTA_ConnectionID, 0x6B);
// 0x6C is application class, constructed, number 12 (0x40 + 0x20 + 12). Results and events accept
// either this list or a CallInfo (0x6D) in the same place, and the tag decides which one it is.
TASN_CLASS(TASN_CSTA_ConnectionIDList, TASN_SEQUENCE_OF_T<TASN_CSTA_ConnectionID>, 0x6C);
TASN_TABLE_SEQUENCE(TASN_CSTA_CallInfo_Seq, 0x30);
TASN_CLASS(TASN_CSTA_CallInfo, TASN_SEQUENCE_OF_T<TASN_CSTA_CallInfo_Seq>, 0x6D);
// 0x4E keeps this apart from EventCause (0x0A). Both are optional at the end of many event infos,
// so with equal tags a lone value could not be assigned to the right member.
TASN_CLASS(TASN_CSTA_LocalConnectionState, TASN_ENUMERATED, 0x4E);
TASN_CLASS(TASN_CSTA_EventCause, TASN_ENUMERATED, 0x0A);
TASN_CLASS(TASN_CSTA_MonitorCrossRefID, TASN_Octet_String, 0x55);
TASN_TABLE_SEQUENCE(TASN_CSTA_CSTAPrivateData, 0x7D);
// Follows the security member, tagged 0xA0, in the common arguments. Both are optional there, so
// the two tags must differ.
TASN_CLASS(TASN_CSTA_CSTAPrivateData_SeqOf, TASN_SEQUENCE_OF_T<TASN_CSTA_CSTAPrivateData>, 0xA1);
TASN_TABLE_SEQUENCE(TASN_CSTA_CSTACommonArguments, 0x7E);
TASN_TABLE_SEQUENCE(TASN_CSTA_CSTASecurityData, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_Seal, 0x30);
// AccountInfo and AuthCode are both plain octet strings with tag 0x04. Where they appear together
// as optional members, the table gives them 0x8A and 0x8B instead, because 0x04 could not tell
// them apart.
TASN_CLASS(TASN_CSTA_AccountInfo, TASN_Octet_String, 0x04);
TASN_CLASS(TASN_CSTA_AuthCode, TASN_Octet_String, 0x04);
TASN_CLASS(TASN_CSTA_AllocationState, TASN_ENUMERATED, 0x0A);
TASN_CLASS(TASN_CSTA_ForwardingType, TASN_ENUMERATED, 0x0A);
TASN_CLASS(TASN_CSTA_QueryDeviceFeature, TASN_ENUMERATED, 0x0A);
TASN_CLASS(TASN_CSTA_SystemStatus, TASN_ENUMERATED, 0x0A);
TASN_CLASS(TASN_CSTA_ReserveConnection, TASN_BOOLEAN, 0x01);
TASN_CLASS(TASN_CSTA_NoOfCallsInQueue, TASN_Integer, 0x02);
// Carries the general SEQUENCE tag when it is a member of the forwarding event, and is tagged 0xA2
// when it is an alternative of the set-feature choice.
TASN_TABLE_SEQUENCE(TASN_CSTA_ForwardParameter, 0x30);
TASN_CLASS(TASN_CSTA_EventTypeID, TASN_Integer, 0x80);

// Call-control arguments and results.
TASN_CLASS(TASN_CSTA_ConnectionDetails_heldCall, TASN_CSTA_ConnectionID, 0xA0);
TASN_CLASS(TASN_CSTA_ConnectionDetails_ActiveCall, TASN_CSTA_ConnectionID, 0xA1);
TASN_TABLE_SEQUENCE(TASN_CSTA_ConnectionDetails_BothCalls, 0xA2);
// The held, active and both forms use 0xA0, 0xA1 and 0xA2 in each operation that offers them. The
// operation number has already narrowed the choice, so equal tags do not clash, while a separate
// class per operation lets the receiver see from the type which request it holds. The held and
// active forms are ConnectionIDs by inheritance; the both form is a sequence of two.
TASN_CLASS(TASN_CSTA_AlternateCallArgument_HeldCall, TASN_CSTA_ConnectionDetails_heldCall, 0xA0);
TASN_CLASS(TASN_CSTA_AlternateCallArgument_ActiveCall, TASN_CSTA_ConnectionDetails_ActiveCall, 0xA1);
TASN_CLASS(TASN_CSTA_AlternateCallArgument_BothCalls, TASN_CSTA_ConnectionDetails_BothCalls, 0xA2);
TASN_CLASS(TASN_CSTA_ConferenceCallArgument_HeldCall, TASN_CSTA_ConnectionDetails_heldCall, 0xA0);
TASN_CLASS(TASN_CSTA_ConferenceCallArgument_ActiveCall, TASN_CSTA_ConnectionDetails_ActiveCall, 0xA1);
TASN_CLASS(TASN_CSTA_ConferenceCallArgument_BothCalls, TASN_CSTA_ConnectionDetails_BothCalls, 0xA2);
TASN_CLASS(TASN_CSTA_ReconnectCallArgument_HeldCall, TASN_CSTA_ConnectionDetails_heldCall, 0xA0);
TASN_CLASS(TASN_CSTA_ReconnectCallArgument_ActiveCall, TASN_CSTA_ConnectionDetails_ActiveCall, 0xA1);
TASN_CLASS(TASN_CSTA_ReconnectCallArgument_BothCalls, TASN_CSTA_ConnectionDetails_BothCalls, 0xA2);
TASN_CLASS(TASN_CSTA_TransferCallArgument_HeldCall, TASN_CSTA_ConnectionDetails_heldCall, 0xA0);
TASN_CLASS(TASN_CSTA_TransferCallArgument_ActiveCall, TASN_CSTA_ConnectionDetails_ActiveCall, 0xA1);
TASN_CLASS(TASN_CSTA_TransferCallArgument_BothCalls, TASN_CSTA_ConnectionDetails_BothCalls, 0xA2);
// All three features carry just a ConnectionID, so the tag is the only thing that says which
// feature is meant.
TASN_CLASS(TASN_CSTA_FeatureInfo_CampOn, TASN_CSTA_ConnectionID, 0xA0);
TASN_CLASS(TASN_CSTA_FeatureInfo_CallBack, TASN_CSTA_ConnectionID, 0xA1);
TASN_CLASS(TASN_CSTA_FeatureInfo_Intrude, TASN_CSTA_ConnectionID, 0xA2);
TASN_CLASS(TASN_CSTA_CallCompletionArgument_CampOn, TASN_CSTA_FeatureInfo_CampOn, 0xA0);
TASN_CLASS(TASN_CSTA_CallCompletionArgument_CallBack, TASN_CSTA_FeatureInfo_CallBack, 0xA1);
TASN_CLASS(TASN_CSTA_CallCompletionArgument_Intrude, TASN_CSTA_FeatureInfo_Intrude, 0xA2);
// Unlike the feature infos, these forms differ in content: deflect has a connection and a new
// destination, pickup a connection and a device, group a device alone.
TASN_TABLE_SEQUENCE(TASN_CSTA_DivertInfo_deflect, 0xA0);
TASN_TABLE_SEQUENCE(TASN_CSTA_DivertInfo_pickup, 0xA1);
TASN_TABLE_SEQUENCE(TASN_CSTA_DivertInfo_group, 0xA2);
TASN_CLASS(TASN_CSTA_DivertCallArgument_deflect, TASN_CSTA_DivertInfo_deflect, 0xA0);
TASN_CLASS(TASN_CSTA_DivertCallArgument_pickup, TASN_CSTA_DivertInfo_pickup, 0xA1);
TASN_CLASS(TASN_CSTA_DivertCallArgument_group, TASN_CSTA_DivertInfo_group, 0xA2);
// These arguments are a bare connection, so they keep its tag 0x6B with no sequence around it. The
// class is still separate for each operation.
TASN_CLASS(TASN_CSTA_AnswerCallArgument, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_ClearCallArgument, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_ClearConnectionArgument, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_RetrieveCallArgument, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_ConsultationCallResult, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_MakeCallResult, TASN_CSTA_ConnectionID, 0x6B);
TASN_CLASS(TASN_CSTA_MakePredictiveCallResult, TASN_CSTA_ConnectionID, 0x6B);
TASN_TABLE_SEQUENCE(TASN_CSTA_ConsultationCallArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_HoldCallArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_MakeCallArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_MakePredictiveCallArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_QueryDeviceArgument, 0x30);
// The two switches are primitive, hence 0x80 and 0x81. Forward holds a sequence, so its tag has
// the constructed bit as well: 0x80 + 0x20 + 2 = 0xA2.
TASN_CLASS(TASN_CSTA_SetDeviceFeature_MsgWaitingOn, TASN_BOOLEAN, 0x80);
TASN_CLASS(TASN_CSTA_SetDeviceFeature_DoNotDisturbOn, TASN_BOOLEAN, 0x81);
TASN_CLASS(TASN_CSTA_SetDeviceFeature_Forward, TASN_CSTA_ForwardParameter, 0xA2);
TASN_TABLE_SEQUENCE(TASN_CSTA_SetFeatureArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ConferenceCallResult, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_TransferCallResult, 0x30);
// An empty result is still a value on the wire, the two bytes 05 00. It needs a class because
// decoding a ReturnResult takes a tag and a factory from the operation table.
TASN_CLASS(TASN_CSTA_AlternateCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_AnswerCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_CallCompletionResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_ClearCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_ClearConnectionResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_DivertCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_HoldCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_ReconnectCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_RetrieveCallResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_SetFeatureResult, TASN_NULL, 0x05);
TASN_CLASS(TASN_CSTA_MonitorStopResult, TASN_NULL, 0x05);

// Monitoring and status.
TASN_CLASS(TASN_CSTA_CSTAObject_device_dialingNumber, TASN_CSTA_DeviceID_dialingNumber, 0x80);
TASN_CLASS(TASN_CSTA_CSTAObject_device_deviceNumber, TASN_CSTA_DeviceID_deviceNumber, 0x81);
TASN_CLASS(TASN_CSTA_CSTAObject_call, TASN_CSTA_ConnectionID, 0x6B);
// The third class in a chain that keeps one tag: DeviceID, CSTAObject, MonitorObject. Only the C++
// type changes, and the digits are still reached through the common base.
TASN_CLASS(TASN_CSTA_MonitorObject_device_dialingNumber, TASN_CSTA_CSTAObject_device_dialingNumber, 0x80);
TASN_CLASS(TASN_CSTA_MonitorObject_device_deviceNumber, TASN_CSTA_CSTAObject_device_deviceNumber, 0x81);
TASN_CLASS(TASN_CSTA_MonitorObject_call, TASN_CSTA_CSTAObject_call, 0x6B);
// All four filters are bit strings with tag 0x03. They are optional in MonitorFilter, which
// therefore tags them 0x80 to 0x83; a new filter needs a free tag there.
TASN_CLASS(TASN_CSTA_CallFilter, TASN_Bit_String, 0x03);
TASN_CLASS(TASN_CSTA_FeatureFilter, TASN_Bit_String, 0x03);
TASN_CLASS(TASN_CSTA_AgentFilter, TASN_Bit_String, 0x03);
TASN_CLASS(TASN_CSTA_MaintenanceFilter, TASN_Bit_String, 0x03);
TASN_TABLE_SEQUENCE(TASN_CSTA_MonitorFilter, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_MonitorStartArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_MonitorStartResult, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ChangeMonitorFilterArgument, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ChangeMonitorFilterResult, 0x30);
// The cross reference is the whole argument, so it keeps its own tag 0x55 instead of sitting in a
// sequence.
TASN_CLASS(TASN_CSTA_MonitorStopArgument, TASN_CSTA_MonitorCrossRefID, 0x55);
TASN_CLASS(TASN_CSTA_SystemStatusArgument, TASN_CSTA_SystemStatus, 0x0A);

// Errors: the parameter of a ReturnError.
TASN_CLASS(TASN_CSTA_operationalErrors, TASN_ENUMERATED, 0x81);
// The tag names the error category and the enumerated value the error within it. The decoder
// offers all categories in one choice, so their tags must stay distinct.
TASN_CLASS(TASN_CSTA_stateErrors, TASN_ENUMERATED, 0x82);
TASN_CLASS(TASN_CSTA_systemResourceErrors, TASN_ENUMERATED, 0x83);
TASN_CLASS(TASN_CSTA_subscribedResourceAvailabilityErrors, TASN_ENUMERATED, 0x84);
TASN_CLASS(TASN_CSTA_performanceErrors, TASN_ENUMERATED, 0x85);
TASN_CLASS(TASN_CSTA_securityErrors, TASN_ENUMERATED, 0x86);
TASN_CLASS(TASN_CSTA_unspecifiedErrors, TASN_ENUMERATED, 0x87);
TASN_CLASS(TASN_CSTA_nonStandardErrors, TASN_CSTA_CSTAPrivateData, 0x7D);

// Event infos: the member lists of the event types.
TASN_TABLE_SEQUENCE(TASN_CSTA_CallClearedEventInfo, 0x30);
// The event infos share the tag 0x30, so the bytes alone do not show which event they describe.
// The event type number has to be known before one can be decoded.
TASN_TABLE_SEQUENCE(TASN_CSTA_ConferencedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ConnectionClearedEventInfo, 0x30);
TASN_TABLE_SEQUENCE_NAMED(TASN_CSTA_DeliveredEventInfo, 0x30, "TASN_CSTA_DeliveredeEventInfo");
TASN_TABLE_SEQUENCE(TASN_CSTA_DivertedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_EstablishedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_FailedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_HeldEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_NetworkReachedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_OriginatedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_QueuedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_RetrievedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ServiceInitiatedEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_TransferredEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_CallInformationEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_DoNotDisturbEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_ForwardingEventInfo, 0x30);
TASN_TABLE_SEQUENCE(TASN_CSTA_MessageWaitingEventInfo, 0x30);

// The argument of the event report: the event type number chooses the class of eventInfo.
class TASN_CSTA_CSTAEventReportArgument : public TASN_SEQUENCE {
 public:
  TASN_CSTA_CSTAEventReportArgument();
  const char* ClassName() const override { return "TASN_CSTA_CSTAEventReportArgument"; }

  std::unique_ptr<TASN_CSTA_MonitorCrossRefID> crossRefIdentifier;
  std::unique_ptr<TASN_CSTA_EventTypeID> eventType;
  // Held through the base class, since the concrete class follows from `eventType` by way of
  // `EventInfoClass`. That number must be known before this member can be created for decoding,
  // and the two must agree when a report is built by hand.
  std::unique_ptr<TASN_Abstract> eventInfo;
  std::unique_ptr<TASN_CSTA_CSTAPrivateData> privateData;

  void Clear() override;
  void BER_EncodeSequence(std::string& out) const override;
  void BER_DecodeSequence(BerReader& in) override;
  // The event info class of an event type number; null for a number without one.
  static TASN_Factory EventInfoClass(int32_t eventType);
};

// Every CSTA class by name, for tools that walk the family (round trips, fuzzing).
struct TASN_ClassInfo {
  // A plain pointer that owns nothing, so the text must outlive the entry, as a string literal
  // does.
  const char* Name;
  TASN_Factory Make;
};
const std::vector<TASN_ClassInfo>& TASN_CSTA_Classes();

}  // namespace framework
