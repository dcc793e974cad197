/*
 * Handles the CSTA event report, a sequence in which the second member, eventType, decides the
 * class of the third, eventInfo, through a fixed table. It also offers a list of the CSTA classes
 * by name, each with a factory. A decode enters through TASN_SEQUENCE::BER_Decode, which calls
 * Clear and then passes BER_DecodeSequence a reader limited to the content; an encode enters
 * through BER_EncodeAs, which calls BER_EncodeSequence. Clear keeps the two leading members
 * allocated, and the decoder relies on it. Both tables are constant once built, so reading them
 * takes no lock.
 */
#include <cstdint>

#include "framework/asn/Csta.h"

namespace framework {

namespace {

// Ties an event number, as it arrives in eventType, to the factory of the class that reads the
// details of that event. The factory is a plain function pointer, so the table holds no objects.
struct EventInfoEntry {
  int32_t type;
  TASN_Factory make;
};

// Rows are matched by number, so the gap between 14 and 101 makes no difference, nor does their
// order while each number appears once; of two equal numbers the earlier row would win. An event
// without a row can not be decoded at all. The class in a row must be able to read an element of
// type 0x30, the only one the decoder accepts for eventInfo. TASN_CSTA_Classes has its own rows
// for these classes, so a new event class has to be entered in both places.
const EventInfoEntry kEventInfos[] = {
    {1, &TASN_Make<TASN_CSTA_CallClearedEventInfo>},
    {2, &TASN_Make<TASN_CSTA_ConferencedEventInfo>},
    {3, &TASN_Make<TASN_CSTA_ConnectionClearedEventInfo>},
    {4, &TASN_Make<TASN_CSTA_DeliveredEventInfo>},
    {5, &TASN_Make<TASN_CSTA_DivertedEventInfo>},
    {6, &TASN_Make<TASN_CSTA_EstablishedEventInfo>},
    {7, &TASN_Make<TASN_CSTA_FailedEventInfo>},
    {8, &TASN_Make<TASN_CSTA_HeldEventInfo>},
    {9, &TASN_Make<TASN_CSTA_NetworkReachedEventInfo>},
    {10, &TASN_Make<TASN_CSTA_OriginatedEventInfo>},
    {11, &TASN_Make<TASN_CSTA_QueuedEventInfo>},
    {12, &TASN_Make<TASN_CSTA_RetrievedEventInfo>},
    {13, &TASN_Make<TASN_CSTA_ServiceInitiatedEventInfo>},
    {14, &TASN_Make<TASN_CSTA_TransferredEventInfo>},
    {101, &TASN_Make<TASN_CSTA_CallInformationEventInfo>},
    {102, &TASN_Make<TASN_CSTA_DoNotDisturbEventInfo>},
    {103, &TASN_Make<TASN_CSTA_ForwardingEventInfo>},
    {104, &TASN_Make<TASN_CSTA_MessageWaitingEventInfo>},
};

}  // namespace

TASN_CSTA_CSTAEventReportArgument::TASN_CSTA_CSTAEventReportArgument() {
  // 0x30 without the constructed bit 0x20 is 0x10, the same 16 that the TASN_SEQUENCE constructor
  // sets. BER_EncodeAs adds the bit again, so the first byte written is 0x30.
  Identifier = 0x30 & ~0x20u;
  // A virtual call in a constructor runs this class's Clear, not that of a subclass. Both
  // mandatory pointers are still null here, so it is this call that creates them.
  Clear();
}

// Makes one object usable for several reports in turn, since BER_Decode calls it before reading
// each one. Afterwards crossRefIdentifier and eventType are not null, while eventInfo and
// privateData are.
void TASN_CSTA_CSTAEventReportArgument::Clear() {
  // Drops the unread bytes of an earlier decode. Without this call they would be written behind
  // the new members when a cleared object is filled in by hand and encoded.
  TASN_SEQUENCE::Clear();
  // An existing member is cleared in place, so a pointer to it taken earlier stays valid. The
  // other branch serves the constructor, and any object whose member has been released since.
  if (crossRefIdentifier)
    crossRefIdentifier->Clear();
  else
    crossRefIdentifier = std::make_unique<TASN_CSTA_MonitorCrossRefID>();
  // BER_DecodeSequence dereferences both mandatory members without testing them, so neither
  // creating branch can be left out.
  if (eventType)
    eventType->Clear();
  else
    eventType = std::make_unique<TASN_CSTA_EventTypeID>();
  // This member can not be cleared in place, because the next report may carry another event and
  // need an object of another class. Pointers to the old eventInfo end here.
  eventInfo.reset();
  // Null is how an absent optional member is represented, and BER_EncodeObject writes nothing for
  // it.
  privateData.reset();
}

// Returns the factory and not an object, so asking whether an event is supported allocates
// nothing. Type 4 gives the factory of TASN_CSTA_DeliveredEventInfo.
TASN_Factory TASN_CSTA_CSTAEventReportArgument::EventInfoClass(int32_t type) {
  for (const auto& entry : kEventInfos)
    if (entry.type == type) return entry.make;
  // Numbers without a row, such as 15 or 100, end here. The caller must test for null before the
  // factory is used, as calling a null function pointer is undefined.
  return nullptr;
}

// Writes the content only; BER_EncodeAs puts the header around it. The members must go out in the
// order in which BER_DecodeSequence takes them, because the first two are recognized by position
// alone. Nothing here compares eventInfo with eventType: whoever fills in the report must set a
// pair that agrees with kEventInfos, or the receiver will read the details as another class.
void TASN_CSTA_CSTAEventReportArgument::BER_EncodeSequence(std::string& out) const {
  // Builds the exception and leaves the throw to each check. ClassName is virtual, so the message
  // begins with the name of the object's own class and ends, for example, in ".BER_EncodeSequence:
  // eventInfo is not defined".
  const auto missing = [this](const char* member) {
    return EASN_Error(std::string(ClassName()) + ".BER_EncodeSequence: " + member + " is not defined");
  };
  // The test is needed because BER_EncodeObject passes over a null in silence. The report would
  // then go out one member short, and a reader would take eventType for crossRefIdentifier. A
  // throw at a later member leaves earlier ones in `out`, but BER_EncodeAs passes in a local
  // string, so its own caller's output gets no partial report.
  if (!crossRefIdentifier) throw missing("crossRefIdentifier");
  BER_EncodeObject(out, crossRefIdentifier.get());
  if (!eventType) throw missing("eventType");
  BER_EncodeObject(out, eventType.get());
  // Clear leaves this member null, unlike the two before it, so this is the check that stops a
  // report whose event details were never set.
  if (!eventInfo) throw missing("eventInfo");
  // Goes out under the object's own identifier, which has to be of type 0x30 for
  // BER_DecodeSequence to accept it again.
  BER_EncodeObject(out, eventInfo.get());
  // No check here, since this member may be missing.
  BER_EncodeObject(out, privateData.get());
}

// Expects the state that Clear leaves and a reader that ends with this element; BER_Decode
// provides both. The order is fixed, as eventType has to be read before the class of eventInfo can
// be chosen: a value of 8 leads to TASN_CSTA_HeldEventInfo. Each step may raise, and the members
// read up to then stay in the object.
void TASN_CSTA_CSTAEventReportArgument::BER_DecodeSequence(BerReader& in) {
  // The identifier is not compared with an expected one, so the first element is read as
  // crossRefIdentifier and the second as eventType, whatever tags they carry.
  BER_DecodeInPlace(in, *crossRefIdentifier);
  BER_DecodeInPlace(in, *eventType);
  TASN_Factory make = EventInfoClass(eventType->Value);
  // An unknown event ends the decode instead of being skipped. The reader has not touched
  // eventInfo yet, and the message differs from the one for details that are absent or wrongly
  // tagged.
  if (!make) throw EASN_Error(std::string(ClassName()) + ".BER_DecodeSequence: not supported eventType");
  // False means that the content has ended or that the next identifier is of another type; 0x10
  // would pass as well, as the constructed bit is ignored. An error inside the event details is
  // raised by their own decoder and does not come through here. The object is held as a
  // TASN_Abstract, so its user has to go by eventType to know the class.
  if (!BER_DecodeObject(in, eventInfo, 0x30, make))
    throw EASN_Error(std::string(ClassName()) + ".BER_DecodeSequence: invalid eventInfo");
  // The result is dropped on purpose, because the member is optional. If something else follows,
  // privateData stays null and BER_Decode keeps those bytes in UnknownData. This overload takes
  // the class to create from the type of the pointer, so no factory is passed.
  BER_DecodeObject(in, privateData, 0x7D);
}

// Lets a caller find a class by its name, or create one object of each, without mentioning the
// types in its own code. Each name is typed by hand next to its class and nothing compares the
// two, so they have to be kept equal when a row is added or renamed. The compiler does refuse a
// class that is abstract or has no default constructor, because TASN_Make calls new T().
const std::vector<TASN_ClassInfo>& TASN_CSTA_Classes() {
  // Built on the first call, and C++ runs this initialization once even when several threads
  // arrive together. The rows hold function pointers, so no ASN.1 object exists until a factory is
  // called. This is not the registry that BER_DecodeObjectFromRegister searches: adding a row here
  // registers nothing there.
  static const std::vector<TASN_ClassInfo> classes = {
      {"TASN_CSTA_NumberDigits", &TASN_Make<TASN_CSTA_NumberDigits>},
      {"TASN_CSTA_DeviceNumber", &TASN_Make<TASN_CSTA_DeviceNumber>},
      {"TASN_CSTA_DeviceID_dialingNumber", &TASN_Make<TASN_CSTA_DeviceID_dialingNumber>},
      {"TASN_CSTA_DeviceID_deviceNumber", &TASN_Make<TASN_CSTA_DeviceID_deviceNumber>},
      {"TASN_CSTA_ExtendedDeviceID_implicitPublic", &TASN_Make<TASN_CSTA_ExtendedDeviceID_implicitPublic>},
      {"TASN_CSTA_ExtendedDeviceID_implicitPrivate", &TASN_Make<TASN_CSTA_ExtendedDeviceID_implicitPrivate>},
      {"TASN_CSTA_CallingDeviceID_notKnown", &TASN_Make<TASN_CSTA_CallingDeviceID_notKnown>},
      {"TASN_CSTA_CalledDeviceID_notKnown", &TASN_Make<TASN_CSTA_CalledDeviceID_notKnown>},
      {"TASN_CSTA_SubjectDeviceID_notKnown", &TASN_Make<TASN_CSTA_SubjectDeviceID_notKnown>},
      {"TASN_CSTA_RedirectionDeviceID_notKnown", &TASN_Make<TASN_CSTA_RedirectionDeviceID_notKnown>},
      {"TASN_CSTA_CallingDeviceID_notRequired", &TASN_Make<TASN_CSTA_CallingDeviceID_notRequired>},
      {"TASN_CSTA_CalledDeviceID_notRequired", &TASN_Make<TASN_CSTA_CalledDeviceID_notRequired>},
      {"TASN_CSTA_SubjectDeviceID_notRequired", &TASN_Make<TASN_CSTA_SubjectDeviceID_notRequired>},
      {"TASN_CSTA_RedirectionDeviceID_notRequired", &TASN_Make<TASN_CSTA_RedirectionDeviceID_notRequired>},
      {"TASN_CSTA_ConnectionID_DynamicID", &TASN_Make<TASN_CSTA_ConnectionID_DynamicID>},
      {"TASN_CSTA_ConnectionID", &TASN_Make<TASN_CSTA_ConnectionID>},
      {"TASN_CSTA_ConnectionIDList", &TASN_Make<TASN_CSTA_ConnectionIDList>},
      {"TASN_CSTA_CallInfo_Seq", &TASN_Make<TASN_CSTA_CallInfo_Seq>},
      {"TASN_CSTA_CallInfo", &TASN_Make<TASN_CSTA_CallInfo>},
      {"TASN_CSTA_LocalConnectionState", &TASN_Make<TASN_CSTA_LocalConnectionState>},
      {"TASN_CSTA_EventCause", &TASN_Make<TASN_CSTA_EventCause>},
      {"TASN_CSTA_MonitorCrossRefID", &TASN_Make<TASN_CSTA_MonitorCrossRefID>},
      {"TASN_CSTA_CSTAPrivateData", &TASN_Make<TASN_CSTA_CSTAPrivateData>},
      {"TASN_CSTA_CSTAPrivateData_SeqOf", &TASN_Make<TASN_CSTA_CSTAPrivateData_SeqOf>},
      {"TASN_CSTA_CSTACommonArguments", &TASN_Make<TASN_CSTA_CSTACommonArguments>},
      {"TASN_CSTA_CSTASecurityData", &TASN_Make<TASN_CSTA_CSTASecurityData>},
      {"TASN_CSTA_Seal", &TASN_Make<TASN_CSTA_Seal>},
      {"TASN_CSTA_AccountInfo", &TASN_Make<TASN_CSTA_AccountInfo>},
      {"TASN_CSTA_AuthCode", &TASN_Make<TASN_CSTA_AuthCode>},
      {"TASN_CSTA_AllocationState", &TASN_Make<TASN_CSTA_AllocationState>},
      {"TASN_CSTA_ForwardingType", &TASN_Make<TASN_CSTA_ForwardingType>},
      {"TASN_CSTA_QueryDeviceFeature", &TASN_Make<TASN_CSTA_QueryDeviceFeature>},
      {"TASN_CSTA_SystemStatus", &TASN_Make<TASN_CSTA_SystemStatus>},
      {"TASN_CSTA_ReserveConnection", &TASN_Make<TASN_CSTA_ReserveConnection>},
      {"TASN_CSTA_NoOfCallsInQueue", &TASN_Make<TASN_CSTA_NoOfCallsInQueue>},
      {"TASN_CSTA_ForwardParameter", &TASN_Make<TASN_CSTA_ForwardParameter>},
      {"TASN_CSTA_EventTypeID", &TASN_Make<TASN_CSTA_EventTypeID>},
      {"TASN_CSTA_ConnectionDetails_heldCall", &TASN_Make<TASN_CSTA_ConnectionDetails_heldCall>},
      {"TASN_CSTA_ConnectionDetails_ActiveCall", &TASN_Make<TASN_CSTA_ConnectionDetails_ActiveCall>},
      {"TASN_CSTA_ConnectionDetails_BothCalls", &TASN_Make<TASN_CSTA_ConnectionDetails_BothCalls>},
      {"TASN_CSTA_AlternateCallArgument_HeldCall", &TASN_Make<TASN_CSTA_AlternateCallArgument_HeldCall>},
      {"TASN_CSTA_AlternateCallArgument_ActiveCall", &TASN_Make<TASN_CSTA_AlternateCallArgument_ActiveCall>},
      {"TASN_CSTA_AlternateCallArgument_BothCalls", &TASN_Make<TASN_CSTA_AlternateCallArgument_BothCalls>},
      {"TASN_CSTA_ConferenceCallArgument_HeldCall", &TASN_Make<TASN_CSTA_ConferenceCallArgument_HeldCall>},
      {"TASN_CSTA_ConferenceCallArgument_ActiveCall", &TASN_Make<TASN_CSTA_ConferenceCallArgument_ActiveCall>},
      {"TASN_CSTA_ConferenceCallArgument_BothCalls", &TASN_Make<TASN_CSTA_ConferenceCallArgument_BothCalls>},
      {"TASN_CSTA_ReconnectCallArgument_HeldCall", &TASN_Make<TASN_CSTA_ReconnectCallArgument_HeldCall>},
      {"TASN_CSTA_ReconnectCallArgument_ActiveCall", &TASN_Make<TASN_CSTA_ReconnectCallArgument_ActiveCall>},
      {"TASN_CSTA_ReconnectCallArgument_BothCalls", &TASN_Make<TASN_CSTA_ReconnectCallArgument_BothCalls>},
      {"TASN_CSTA_TransferCallArgument_HeldCall", &TASN_Make<TASN_CSTA_TransferCallArgument_HeldCall>},
      {"TASN_CSTA_TransferCallArgument_ActiveCall", &TASN_Make<TASN_CSTA_TransferCallArgument_ActiveCall>},
      {"TASN_CSTA_TransferCallArgument_BothCalls", &TASN_Make<TASN_CSTA_TransferCallArgument_BothCalls>},
      {"TASN_CSTA_FeatureInfo_CampOn", &TASN_Make<TASN_CSTA_FeatureInfo_CampOn>},
      {"TASN_CSTA_FeatureInfo_CallBack", &TASN_Make<TASN_CSTA_FeatureInfo_CallBack>},
      {"TASN_CSTA_FeatureInfo_Intrude", &TASN_Make<TASN_CSTA_FeatureInfo_Intrude>},
      {"TASN_CSTA_CallCompletionArgument_CampOn", &TASN_Make<TASN_CSTA_CallCompletionArgument_CampOn>},
      {"TASN_CSTA_CallCompletionArgument_CallBack", &TASN_Make<TASN_CSTA_CallCompletionArgument_CallBack>},
      {"TASN_CSTA_CallCompletionArgument_Intrude", &TASN_Make<TASN_CSTA_CallCompletionArgument_Intrude>},
      {"TASN_CSTA_DivertInfo_deflect", &TASN_Make<TASN_CSTA_DivertInfo_deflect>},
      {"TASN_CSTA_DivertInfo_pickup", &TASN_Make<TASN_CSTA_DivertInfo_pickup>},
      {"TASN_CSTA_DivertInfo_group", &TASN_Make<TASN_CSTA_DivertInfo_group>},
      {"TASN_CSTA_DivertCallArgument_deflect", &TASN_Make<TASN_CSTA_DivertCallArgument_deflect>},
      {"TASN_CSTA_DivertCallArgument_pickup", &TASN_Make<TASN_CSTA_DivertCallArgument_pickup>},
      {"TASN_CSTA_DivertCallArgument_group", &TASN_Make<TASN_CSTA_DivertCallArgument_group>},
      {"TASN_CSTA_AnswerCallArgument", &TASN_Make<TASN_CSTA_AnswerCallArgument>},
      {"TASN_CSTA_ClearCallArgument", &TASN_Make<TASN_CSTA_ClearCallArgument>},
      {"TASN_CSTA_ClearConnectionArgument", &TASN_Make<TASN_CSTA_ClearConnectionArgument>},
      {"TASN_CSTA_RetrieveCallArgument", &TASN_Make<TASN_CSTA_RetrieveCallArgument>},
      {"TASN_CSTA_ConsultationCallResult", &TASN_Make<TASN_CSTA_ConsultationCallResult>},
      {"TASN_CSTA_MakeCallResult", &TASN_Make<TASN_CSTA_MakeCallResult>},
      {"TASN_CSTA_MakePredictiveCallResult", &TASN_Make<TASN_CSTA_MakePredictiveCallResult>},
      {"TASN_CSTA_ConsultationCallArgument", &TASN_Make<TASN_CSTA_ConsultationCallArgument>},
      {"TASN_CSTA_HoldCallArgument", &TASN_Make<TASN_CSTA_HoldCallArgument>},
      {"TASN_CSTA_MakeCallArgument", &TASN_Make<TASN_CSTA_MakeCallArgument>},
      {"TASN_CSTA_MakePredictiveCallArgument", &TASN_Make<TASN_CSTA_MakePredictiveCallArgument>},
      {"TASN_CSTA_QueryDeviceArgument", &TASN_Make<TASN_CSTA_QueryDeviceArgument>},
      {"TASN_CSTA_SetDeviceFeature_MsgWaitingOn", &TASN_Make<TASN_CSTA_SetDeviceFeature_MsgWaitingOn>},
      {"TASN_CSTA_SetDeviceFeature_DoNotDisturbOn", &TASN_Make<TASN_CSTA_SetDeviceFeature_DoNotDisturbOn>},
      {"TASN_CSTA_SetDeviceFeature_Forward", &TASN_Make<TASN_CSTA_SetDeviceFeature_Forward>},
      {"TASN_CSTA_SetFeatureArgument", &TASN_Make<TASN_CSTA_SetFeatureArgument>},
      {"TASN_CSTA_ConferenceCallResult", &TASN_Make<TASN_CSTA_ConferenceCallResult>},
      {"TASN_CSTA_TransferCallResult", &TASN_Make<TASN_CSTA_TransferCallResult>},
      {"TASN_CSTA_AlternateCallResult", &TASN_Make<TASN_CSTA_AlternateCallResult>},
      {"TASN_CSTA_AnswerCallResult", &TASN_Make<TASN_CSTA_AnswerCallResult>},
      {"TASN_CSTA_CallCompletionResult", &TASN_Make<TASN_CSTA_CallCompletionResult>},
      {"TASN_CSTA_ClearCallResult", &TASN_Make<TASN_CSTA_ClearCallResult>},
      {"TASN_CSTA_ClearConnectionResult", &TASN_Make<TASN_CSTA_ClearConnectionResult>},
      {"TASN_CSTA_DivertCallResult", &TASN_Make<TASN_CSTA_DivertCallResult>},
      {"TASN_CSTA_HoldCallResult", &TASN_Make<TASN_CSTA_HoldCallResult>},
      {"TASN_CSTA_ReconnectCallResult", &TASN_Make<TASN_CSTA_ReconnectCallResult>},
      {"TASN_CSTA_RetrieveCallResult", &TASN_Make<TASN_CSTA_RetrieveCallResult>},
      {"TASN_CSTA_SetFeatureResult", &TASN_Make<TASN_CSTA_SetFeatureResult>},
      {"TASN_CSTA_MonitorStopResult", &TASN_Make<TASN_CSTA_MonitorStopResult>},
      {"TASN_CSTA_CSTAObject_device_dialingNumber", &TASN_Make<TASN_CSTA_CSTAObject_device_dialingNumber>},
      {"TASN_CSTA_CSTAObject_device_deviceNumber", &TASN_Make<TASN_CSTA_CSTAObject_device_deviceNumber>},
      {"TASN_CSTA_CSTAObject_call", &TASN_Make<TASN_CSTA_CSTAObject_call>},
      {"TASN_CSTA_MonitorObject_device_dialingNumber", &TASN_Make<TASN_CSTA_MonitorObject_device_dialingNumber>},
      {"TASN_CSTA_MonitorObject_device_deviceNumber", &TASN_Make<TASN_CSTA_MonitorObject_device_deviceNumber>},
      {"TASN_CSTA_MonitorObject_call", &TASN_Make<TASN_CSTA_MonitorObject_call>},
      {"TASN_CSTA_CallFilter", &TASN_Make<TASN_CSTA_CallFilter>},
      {"TASN_CSTA_FeatureFilter", &TASN_Make<TASN_CSTA_FeatureFilter>},
      {"TASN_CSTA_AgentFilter", &TASN_Make<TASN_CSTA_AgentFilter>},
      {"TASN_CSTA_MaintenanceFilter", &TASN_Make<TASN_CSTA_MaintenanceFilter>},
      {"TASN_CSTA_MonitorFilter", &TASN_Make<TASN_CSTA_MonitorFilter>},
      {"TASN_CSTA_MonitorStartArgument", &TASN_Make<TASN_CSTA_MonitorStartArgument>},
      {"TASN_CSTA_MonitorStartResult", &TASN_Make<TASN_CSTA_MonitorStartResult>},
      {"TASN_CSTA_ChangeMonitorFilterArgument", &TASN_Make<TASN_CSTA_ChangeMonitorFilterArgument>},
      {"TASN_CSTA_ChangeMonitorFilterResult", &TASN_Make<TASN_CSTA_ChangeMonitorFilterResult>},
      {"TASN_CSTA_MonitorStopArgument", &TASN_Make<TASN_CSTA_MonitorStopArgument>},
      {"TASN_CSTA_SystemStatusArgument", &TASN_Make<TASN_CSTA_SystemStatusArgument>},
      {"TASN_CSTA_operationalErrors", &TASN_Make<TASN_CSTA_operationalErrors>},
      {"TASN_CSTA_stateErrors", &TASN_Make<TASN_CSTA_stateErrors>},
      {"TASN_CSTA_systemResourceErrors", &TASN_Make<TASN_CSTA_systemResourceErrors>},
      {"TASN_CSTA_subscribedResourceAvailabilityErrors", &TASN_Make<TASN_CSTA_subscribedResourceAvailabilityErrors>},
      {"TASN_CSTA_performanceErrors", &TASN_Make<TASN_CSTA_performanceErrors>},
      {"TASN_CSTA_securityErrors", &TASN_Make<TASN_CSTA_securityErrors>},
      {"TASN_CSTA_unspecifiedErrors", &TASN_Make<TASN_CSTA_unspecifiedErrors>},
      {"TASN_CSTA_nonStandardErrors", &TASN_Make<TASN_CSTA_nonStandardErrors>},
      {"TASN_CSTA_CallClearedEventInfo", &TASN_Make<TASN_CSTA_CallClearedEventInfo>},
      {"TASN_CSTA_ConferencedEventInfo", &TASN_Make<TASN_CSTA_ConferencedEventInfo>},
      {"TASN_CSTA_ConnectionClearedEventInfo", &TASN_Make<TASN_CSTA_ConnectionClearedEventInfo>},
      {"TASN_CSTA_DeliveredEventInfo", &TASN_Make<TASN_CSTA_DeliveredEventInfo>},
      {"TASN_CSTA_DivertedEventInfo", &TASN_Make<TASN_CSTA_DivertedEventInfo>},
      {"TASN_CSTA_EstablishedEventInfo", &TASN_Make<TASN_CSTA_EstablishedEventInfo>},
      {"TASN_CSTA_FailedEventInfo", &TASN_Make<TASN_CSTA_FailedEventInfo>},
      {"TASN_CSTA_HeldEventInfo", &TASN_Make<TASN_CSTA_HeldEventInfo>},
      {"TASN_CSTA_NetworkReachedEventInfo", &TASN_Make<TASN_CSTA_NetworkReachedEventInfo>},
      {"TASN_CSTA_OriginatedEventInfo", &TASN_Make<TASN_CSTA_OriginatedEventInfo>},
      {"TASN_CSTA_QueuedEventInfo", &TASN_Make<TASN_CSTA_QueuedEventInfo>},
      {"TASN_CSTA_RetrievedEventInfo", &TASN_Make<TASN_CSTA_RetrievedEventInfo>},
      {"TASN_CSTA_ServiceInitiatedEventInfo", &TASN_Make<TASN_CSTA_ServiceInitiatedEventInfo>},
      {"TASN_CSTA_TransferredEventInfo", &TASN_Make<TASN_CSTA_TransferredEventInfo>},
      {"TASN_CSTA_CallInformationEventInfo", &TASN_Make<TASN_CSTA_CallInformationEventInfo>},
      {"TASN_CSTA_DoNotDisturbEventInfo", &TASN_Make<TASN_CSTA_DoNotDisturbEventInfo>},
      {"TASN_CSTA_ForwardingEventInfo", &TASN_Make<TASN_CSTA_ForwardingEventInfo>},
      {"TASN_CSTA_MessageWaitingEventInfo", &TASN_Make<TASN_CSTA_MessageWaitingEventInfo>},
      {"TASN_CSTA_CSTAEventReportArgument", &TASN_Make<TASN_CSTA_CSTAEventReportArgument>},
  };
  // Hands out the one shared list, not a copy; it is static, so the reference stays valid after
  // the call.
  return classes;
}

}  // namespace framework
