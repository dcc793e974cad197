// The member tables of the CSTA sequences, in wire order.
#include <mutex>

#include "framework/asn/Csta.h"

namespace framework {

namespace {

using Alt = TASN_Alternative;
using Spec = TASN_MemberSpec;

// Makes a temporary T just to read its tag, so tags are stated only in the class declarations and
// a change there reaches the choices that use it. T must be default constructible.
template <class T>
Alt A() {
  T probe;
  return {probe.Identifier, &TASN_Make<T>};
}

// The device alternatives of each member kind.
std::span<const Alt> DeviceID() {
  // Static because the returned span only points at the array; a plain local would be gone when
  // the caller reads it.
  static const Alt alts[] = {A<TASN_CSTA_DeviceID_dialingNumber>(), A<TASN_CSTA_DeviceID_deviceNumber>()};
  return alts;
}

// The first four alternatives are the same for every role, and the two NULL classes come from the
// caller. Each pair of template arguments gets its own static array, so tag 0x87 becomes a
// CalledDeviceID_notKnown in a called member and a CallingDeviceID_notKnown in a calling one.
template <class NotKnown, class NotRequired>
std::span<const Alt> ExtendedDevice() {
  // The six tags are 0x80, 0x81, 0x82, 0x84, 0x87 and 0x88. They must stay distinct, because the
  // tag is what selects the class.
  static const Alt alts[] = {A<TASN_CSTA_DeviceID_dialingNumber>(),
                             A<TASN_CSTA_DeviceID_deviceNumber>(),
                             A<TASN_CSTA_ExtendedDeviceID_implicitPublic>(),
                             A<TASN_CSTA_ExtendedDeviceID_implicitPrivate>(),
                             A<NotKnown>(),
                             A<NotRequired>()};
  return alts;
}

// Passes no tag for the member itself, unlike the four role helpers below, so only the tag of the
// chosen alternative marks it.
Spec Device(const char* name, bool mandatory = true) { return TASN_Choice(DeviceID(), mandatory, name); }
// The last argument is a tag for the member as a whole, in addition to the tag of the chosen
// alternative. The roles use 0x61 to 0x64, so they stay distinguishable although their
// alternatives have equal tags.
Spec Subject(const char* name) {
  return TASN_Choice(ExtendedDevice<TASN_CSTA_SubjectDeviceID_notKnown, TASN_CSTA_SubjectDeviceID_notRequired>(),
                     true, name, 0x63);
}
Spec Calling(const char* name) {
  return TASN_Choice(ExtendedDevice<TASN_CSTA_CallingDeviceID_notKnown, TASN_CSTA_CallingDeviceID_notRequired>(),
                     true, name, 0x61);
}
Spec Called(const char* name) {
  return TASN_Choice(ExtendedDevice<TASN_CSTA_CalledDeviceID_notKnown, TASN_CSTA_CalledDeviceID_notRequired>(),
                     true, name, 0x62);
}
Spec Redirection(const char* name) {
  return TASN_Choice(
      ExtendedDevice<TASN_CSTA_RedirectionDeviceID_notKnown, TASN_CSTA_RedirectionDeviceID_notRequired>(), true,
      name, 0x64);
}

// Optional, with 0x6C selecting the plain connection list and 0x6D the call info list. The array
// is static so that it outlives the spec made from it.
Spec ConnectionOrCallList() {
  static const Alt alts[] = {A<TASN_CSTA_ConnectionIDList>(), A<TASN_CSTA_CallInfo>()};
  return TASN_Choice(alts, false);
}

// A mandatory member. Members of the same class in one sequence, such as the two connections of
// BothCalls, are told apart by position alone, which works only while the earlier one is
// mandatory.
template <class T>
Spec M(const char* name = nullptr) {
  return TASN_Plain<T>(true, name);
}
// An optional member. Its tag must differ from that of the member that may follow it, or its
// absence could not be noticed.
template <class T>
Spec O() {
  return TASN_Plain<T>(false);
}

Spec State() { return O<TASN_CSTA_LocalConnectionState>(); }
Spec Cause() { return O<TASN_CSTA_EventCause>(); }

}  // namespace

// Defines the member function that belongs to a table sequence. The specs are built on the first
// call and stay alive, so the span remains valid. The list is variadic because the preprocessor
// also splits at commas inside braces, as in the Spec of the private data, and `__VA_ARGS__` puts
// the pieces back together.
#define MEMBERS(Name, ...)                            \
  TASN_CLASS_NAME(Name)                               \
  std::span<const TASN_MemberSpec> Name##_Members() { \
    static const Spec specs[] = {__VA_ARGS__};        \
    return specs;                                     \
  }

// Written out instead of using MEMBERS because the device choice needs an array of its own, with
// the dynamic id as a third form.
TASN_CLASS_NAME(TASN_CSTA_ConnectionID)
std::span<const TASN_MemberSpec> TASN_CSTA_ConnectionID_Members() {
  static const Alt devices[] = {A<TASN_CSTA_DeviceID_dialingNumber>(), A<TASN_CSTA_DeviceID_deviceNumber>(),
                                A<TASN_CSTA_ConnectionID_DynamicID>()};
  // Either member may be missing, and the tags settle which one is there: 0x82 is the call, while
  // 0x80, 0x81 and 0x83 are forms of the device. A sequence holding only a 0x83 value thus has a
  // device and no call.
  static const Spec specs[] = {TASN_Implicit<TASN_Octet_String>(0x82, false, "call"),
                               TASN_Choice(devices, false, "device")};
  return specs;
}

// The order of the entries is the order on the wire, so moving one changes the encoding. The
// private data member has kind Registered and gives neither tag nor factory, so this table does
// not fix its class. The security data swaps its SEQUENCE tag for 0xA0 in the common arguments.
// The two octet strings of the seal share one tag and are told apart by position.
MEMBERS(TASN_CSTA_CallInfo_Seq, O<TASN_CSTA_ConnectionID>(), Device(nullptr, false))
MEMBERS(TASN_CSTA_CSTAPrivateData, M<TASN_Object_Identifier>("manufacturer"),
        Spec{"data", TASN_MemberKind::Registered, true, 0, nullptr, {}})
MEMBERS(TASN_CSTA_CSTACommonArguments, TASN_Implicit<TASN_CSTA_CSTASecurityData>(0xA0, false, "security"),
        O<TASN_CSTA_CSTAPrivateData_SeqOf>())
MEMBERS(TASN_CSTA_CSTASecurityData, O<TASN_Integer>(), O<TASN_UTCTime>(), O<TASN_CSTA_Seal>())
MEMBERS(TASN_CSTA_Seal, M<TASN_Object_Identifier>(), M<TASN_Octet_String>(), M<TASN_Octet_String>())
MEMBERS(TASN_CSTA_ForwardParameter, M<TASN_CSTA_ForwardingType>(), M<TASN_CSTA_NumberDigits>())

MEMBERS(TASN_CSTA_ConnectionDetails_BothCalls, M<TASN_CSTA_ConnectionID>(), M<TASN_CSTA_ConnectionID>())
MEMBERS(TASN_CSTA_DivertInfo_deflect, M<TASN_CSTA_ConnectionID>(), Called("newDestination"))
MEMBERS(TASN_CSTA_DivertInfo_pickup, M<TASN_CSTA_ConnectionID>(), Device("device"))
MEMBERS(TASN_CSTA_DivertInfo_group, Device("device"))
MEMBERS(TASN_CSTA_ConsultationCallArgument, M<TASN_CSTA_ConnectionID>(), Called("calledDirectoryNumber"))
MEMBERS(TASN_CSTA_HoldCallArgument, M<TASN_CSTA_ConnectionID>(), O<TASN_CSTA_ReserveConnection>())
MEMBERS(TASN_CSTA_MakeCallArgument, Device("callingDevice"), Called("calledDirectoryNumber"))
MEMBERS(TASN_CSTA_MakePredictiveCallArgument, Device("callingDevice"), Called("calledDirectoryNumber"),
        M<TASN_CSTA_AllocationState>())
MEMBERS(TASN_CSTA_QueryDeviceArgument, Device("device"), M<TASN_CSTA_QueryDeviceFeature>())

TASN_CLASS_NAME(TASN_CSTA_SetFeatureArgument)
std::span<const TASN_MemberSpec> TASN_CSTA_SetFeatureArgument_Members() {
  // The tags 0x80 and 0x81 also occur in the device choice of the same sequence. That is
  // unambiguous only because both members are mandatory: the first value is always the device, the
  // second the feature.
  static const Alt features[] = {A<TASN_CSTA_SetDeviceFeature_MsgWaitingOn>(),
                                 A<TASN_CSTA_SetDeviceFeature_DoNotDisturbOn>(),
                                 A<TASN_CSTA_SetDeviceFeature_Forward>()};
  static const Spec specs[] = {Device("device"), TASN_Choice(features, true, "feature")};
  return specs;
}

// A transfer result may leave out its connection, a conference result may not. The decoder can
// notice the gap because a connection starts with 0x6B and the list after it with 0x6C or 0x6D.
MEMBERS(TASN_CSTA_ConferenceCallResult, M<TASN_CSTA_ConnectionID>(), ConnectionOrCallList())
MEMBERS(TASN_CSTA_TransferCallResult, O<TASN_CSTA_ConnectionID>(), ConnectionOrCallList())

// The four filters travel under the context tags [0]..[3] in both directions.
MEMBERS(TASN_CSTA_MonitorFilter, TASN_Implicit<TASN_CSTA_CallFilter>(0x80, false),
        TASN_Implicit<TASN_CSTA_FeatureFilter>(0x81, false), TASN_Implicit<TASN_CSTA_AgentFilter>(0x82, false),
        TASN_Implicit<TASN_CSTA_MaintenanceFilter>(0x83, false))

TASN_CLASS_NAME(TASN_CSTA_MonitorStartArgument)
std::span<const TASN_MemberSpec> TASN_CSTA_MonitorStartArgument_Members() {
  // Uses the MonitorObject classes instead of the DeviceID ones, so the decoded type says that the
  // value is a monitored object. The tags 0x80, 0x81 and 0x6B separate the two device forms from a
  // call.
  static const Alt objects[] = {A<TASN_CSTA_MonitorObject_device_dialingNumber>(),
                                A<TASN_CSTA_MonitorObject_device_deviceNumber>(),
                                A<TASN_CSTA_MonitorObject_call>()};
  static const Spec specs[] = {TASN_Choice(objects, true, "monitorObject"), O<TASN_CSTA_MonitorFilter>()};
  return specs;
}

// In the conference and transfer events both connections have tag 0x6B; the mandatory one comes
// first, so a single connection always fills that place. A name does not fix the role tag:
// `callingDevice` is a subject (0x63) in the originated and network-reached events but a calling
// device (0x61) in the delivered, established and queued ones. The optional tail of the queued
// event relies on the distinct tags 0x02, 0x4E and 0x0A.
MEMBERS(TASN_CSTA_MonitorStartResult, M<TASN_CSTA_MonitorCrossRefID>(), O<TASN_CSTA_MonitorFilter>())
MEMBERS(TASN_CSTA_ChangeMonitorFilterArgument, M<TASN_CSTA_MonitorCrossRefID>(), M<TASN_CSTA_MonitorFilter>())
MEMBERS(TASN_CSTA_ChangeMonitorFilterResult, TASN_Implicit<TASN_CSTA_MonitorFilter>(0xA0, true))

MEMBERS(TASN_CSTA_CallClearedEventInfo, M<TASN_CSTA_ConnectionID>(), State(), Cause())
MEMBERS(TASN_CSTA_ConferencedEventInfo, M<TASN_CSTA_ConnectionID>(), O<TASN_CSTA_ConnectionID>(),
        Subject("confController"), Subject("addedParty"), ConnectionOrCallList(), State(), Cause())
MEMBERS(TASN_CSTA_ConnectionClearedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("releasingDevice"), State(),
        Cause())
MEMBERS(TASN_CSTA_DeliveredEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("alertingDevice"),
        Calling("callingDevice"), Called("calledDevice"), Redirection("lastRedirectionDevice"), State(), Cause())
MEMBERS(TASN_CSTA_DivertedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("divertingDevice"),
        Called("newDestination"), State(), Cause())
MEMBERS(TASN_CSTA_EstablishedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("answeringDevice"),
        Calling("callingDevice"), Called("calledDevice"), Redirection("lastRedirectionDevice"), State(), Cause())
MEMBERS(TASN_CSTA_FailedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("failingDevice"), Called("calledDevice"),
        State(), Cause())
MEMBERS(TASN_CSTA_HeldEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("holdingDevice"), State(), Cause())
MEMBERS(TASN_CSTA_NetworkReachedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("callingDevice"),
        Called("calledDevice"), State(), Cause())
MEMBERS(TASN_CSTA_OriginatedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("callingDevice"),
        Called("calledDevice"), State(), Cause())
MEMBERS(TASN_CSTA_QueuedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("queue"), Calling("callingDevice"),
        Called("calledDevice"), Redirection("lastRedirectionDevice"), O<TASN_CSTA_NoOfCallsInQueue>(), State(),
        Cause())
MEMBERS(TASN_CSTA_RetrievedEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("retrievedDevice"), State(), Cause())
MEMBERS(TASN_CSTA_ServiceInitiatedEventInfo, M<TASN_CSTA_ConnectionID>(), State(), Cause())
MEMBERS(TASN_CSTA_TransferredEventInfo, M<TASN_CSTA_ConnectionID>(), O<TASN_CSTA_ConnectionID>(),
        Subject("transferringDevice"), Subject("transferredDevice"), ConnectionOrCallList(), State(), Cause())
MEMBERS(TASN_CSTA_CallInformationEventInfo, M<TASN_CSTA_ConnectionID>(), Subject("device"),
        TASN_Implicit<TASN_CSTA_AccountInfo>(0x8A, false), TASN_Implicit<TASN_CSTA_AuthCode>(0x8B, false))
MEMBERS(TASN_CSTA_DoNotDisturbEventInfo, Subject("device"), M<TASN_BOOLEAN>())
MEMBERS(TASN_CSTA_ForwardingEventInfo, Subject("device"), M<TASN_CSTA_ForwardParameter>())
MEMBERS(TASN_CSTA_MessageWaitingEventInfo, Called("deviceForMessage"), Subject("invokingDevice"), M<TASN_BOOLEAN>())

#undef MEMBERS

}  // namespace framework
