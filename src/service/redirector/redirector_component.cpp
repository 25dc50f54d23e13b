/*
 * Describes the redirector's records field by field and sends the one request that uses them. Each
 * visit hands a record's members to the visitor with a tag, the same member of a reference object
 * and, for plain values, a default; nested unions, lists and structs are handed over whole, so a
 * walk can descend from a reply to its addresses. The component half is built by the manager
 * through a factory, puts names to commands and error codes, and wraps each request in a job that
 * carries the caller's callback.
 */
#include "service/redirector/redirector_component.h"

namespace Vexil {
namespace Redirector {
namespace {

// Member tags as 24-bit numbers; visits carry them shifted up by 8.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }
// Both unions below give this one tag to all their alternatives, so the tag cannot tell which
// alternative is meant; the member index does. Shifted, it becomes 0xDA1B3500.
constexpr uint32_t kValueTag = W(0xDA1B35);

// Factory with a plain function signature, so that tables and the class registry can hold its
// address. The group is passed twice: once to place the object and once as its constructor
// argument, which the object hands on to its own strings and lists.
template <class T>
Tdf* Make(uint8_t group) {
  return GroupNew<T>(group, group);
}

// The position is the member index. ServerAddress::ipAddress() relies on IpAddress being entry 0,
// so reordering these lines would make its cast wrong.
const TdfUnionMember kServerAddressMembers[] = {
    {kValueTag, &Make<IpAddress>},
    {kValueTag, &Make<XboxServerAddress>},
};
// Index 0 is the blob and index 1 the Xbox identity.
const TdfUnionMember kClientIdentityMembers[] = {
    {kValueTag, &Make<ClientBlob>},
    {kValueTag, &Make<XboxId>},
};

}  // namespace

const char* EnvironmentName(uint32_t environment) {
  static const char* const kNames[] = {"sdev", "stest", "scert", "prod"};
  // The argument is unsigned, so a negative number converted on the way in becomes very large and
  // also gives null. The names are static and stay valid after the call.
  return environment < 4 ? kNames[environment] : nullptr;
}

bool IpAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // The cast is unchecked, here and in the other visits: the reference must be an object of the
  // same class as this one.
  const auto& r = static_cast<const IpAddress&>(reference);
  // Fields are visited in ascending tag order, in this record 0xA2FCF4, 0xA70000, 0xC2FCB4. All
  // the visits in this namespace keep that order, so a new field goes where its tag falls, not at
  // the end.
  v.visitString(root, *this, W(0xA2FCF4), mHostName, r.mHostName, "", 257);
  v.visitUInt32(root, *this, W(0xA70000), mIp, r.mIp, 0);
  v.visitUInt16(root, *this, W(0xC2FCB4), mPort, r.mPort, 0);
  return true;
}

bool XboxServerAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const XboxServerAddress&>(reference);
  v.visitUInt16(root, *this, W(0xC2FCB4), mPort, r.mPort, 0);
  // A tag has meaning only within its record: 0xCE9900 is the site id here but the source IP in
  // AddressRemapEntry.
  v.visitUInt32(root, *this, W(0xCE9900), mSiteId, r.mSiteId, 0);
  v.visitString(root, *this, W(0xCE9D25), mServiceId, r.mServiceId, "", 65);
  return true;
}

// The count must match the number of entries in the table.
ServerAddress::ServerAddress(uint8_t group) : TdfUnion(kServerAddressMembers, 2, group) {}

IpAddress* ServerAddress::ipAddress() const {
  // The index is tested before the cast, since activeMember() gives only the base type and an Xbox
  // address must not be read as an IpAddress.
  return getActiveMemberIndex() == 0 ? static_cast<IpAddress*>(activeMember()) : nullptr;
}

bool AddressRemapEntry::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const AddressRemapEntry&>(reference);
  // The destination port comes before the source port because 0x930CB4 is lower than 0xCF0CB4.
  v.visitUInt16(root, *this, W(0x930CB4), mDestinationPort, r.mDestinationPort, 0);
  v.visitUInt32(root, *this, W(0xB61CEB), mMask, r.mMask, 0);
  v.visitUInt32(root, *this, W(0xCE9900), mSourceIp, r.mSourceIp, 0);
  v.visitUInt32(root, *this, W(0xCE9C00), mDestinationIp, r.mDestinationIp, 0);
  v.visitUInt16(root, *this, W(0xCF0CB4), mSourcePort, r.mSourcePort, 0);
  return true;
}

bool NameRemapEntry::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const NameRemapEntry&>(reference);
  // Both port tags are the same as in AddressRemapEntry, but 0xCE9C00 carries a host name here
  // where that record has a number.
  v.visitUInt16(root, *this, W(0x930CB4), mDestinationPort, r.mDestinationPort, 0);
  v.visitUInt32(root, *this, W(0xCE9900), mSiteId, r.mSiteId, 0);
  v.visitString(root, *this, W(0xCE9C00), mDestinationHost, r.mDestinationHost, "", 257);
  v.visitString(root, *this, W(0xCE9D25), mServiceId, r.mServiceId, "", 65);
  v.visitUInt16(root, *this, W(0xCF0CB4), mSourcePort, r.mSourcePort, 0);
  return true;
}

bool XboxId::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const XboxId&>(reference);
  v.visitString(root, *this, W(0x9F4867), mGamertag, r.mGamertag, "", 33);
  v.visitUInt64(root, *this, W(0xE35A64), mXuid, r.mXuid, 0);
  return true;
}

bool ClientBlob::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // Reuses the tag that the union tables give their members. A blob is passed without a default.
  v.visitBlob(root, *this, kValueTag, mData, static_cast<const ClientBlob&>(reference).mData);
  return true;
}

// As with ServerAddress, the count must follow the table's length.
ClientIdentity::ClientIdentity(uint8_t group) : TdfUnion(kClientIdentityMembers, 2, group) {}

bool ServerAddressInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerAddressInfo&>(reference);
  v.visitUnion(root, *this, W(0x864932), mAddress, r.mAddress);
  // The value travels as an integer together with its name map; the default 0 equals the member's
  // initial value.
  v.visitEnum(root, *this, W(0xD39C25), mType, r.mType, kRedirectorAddressTypeMap, 0);
  return true;
}

// mLocale is left out because it takes no group and keeps its in-class 0. The other members each
// receive the group.
ServerInstanceRequest::ServerInstanceRequest(uint8_t group)
    : Tdf(group),
      mSdkVersion(group),
      mSdkBuildStamp(group),
      mClientName(group),
      mClientSkuId(group),
      mClientVersion(group),
      mNetworkLibraryVersion(group),
      mEnvironment(group),
      mClientIdentity(group),
      mServiceName(group),
      mPlatform(group),
      mConnectionProfile(group) {}

bool ServerInstanceRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerInstanceRequest&>(reference);
  v.visitString(root, *this, W(0x8B392B), mSdkVersion, r.mSdkVersion, "", 65);
  v.visitString(root, *this, W(0x8B4A6D), mSdkBuildStamp, r.mSdkBuildStamp, "", 65);
  v.visitString(root, *this, W(0x8ECBB4), mClientName, r.mClientName, "", 65);
  v.visitString(root, *this, W(0x8F3AF5), mClientSkuId, r.mClientSkuId, "", 65);
  v.visitString(root, *this, W(0x8F6972), mClientVersion, r.mClientVersion, "", 65);
  v.visitString(root, *this, W(0x93392B), mNetworkLibraryVersion, r.mNetworkLibraryVersion, "", 65);
  v.visitString(root, *this, W(0x96ED80), mEnvironment, r.mEnvironment, "", 17);
  // The union is passed whole, so this code is the same whether the client identifies itself by
  // blob or by Xbox identity.
  v.visitUnion(root, *this, W(0x9B0A64), mClientIdentity, r.mClientIdentity);
  v.visitUInt32(root, *this, W(0xB2F8C0), mLocale, r.mLocale, 0);
  v.visitString(root, *this, W(0xBA1B65), mServiceName, r.mServiceName, "", 65);
  v.visitString(root, *this, W(0xC2C874), mPlatform, r.mPlatform, "", 17);
  v.visitString(root, *this, W(0xC32BE6), mConnectionProfile, r.mConnectionProfile, "", 33);
  return true;
}

// A list of records also takes a text with its class and member name. It is an ordinary string, so
// renaming the member does not change it.
ServerEndpointInfo::ServerEndpointInfo(uint8_t group)
    : Tdf(group),
      mAddresses(group, "ServerEndpointInfo::mAddresses"),
      mChannel(group),
      mDecoder(group),
      mEncoder(group),
      mProtocol(group) {}

bool ServerEndpointInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerEndpointInfo&>(reference);
  // Each element is a ServerAddressInfo, which in turn holds its own address union.
  v.visitList(root, *this, W(0x864CB3), mAddresses, r.mAddresses);
  v.visitString(root, *this, W(0x8E886E), mChannel, r.mChannel, "", 33);
  v.visitString(root, *this, W(0x9258C0), mDecoder, r.mDecoder, "", 33);
  v.visitString(root, *this, W(0x96E8C0), mEncoder, r.mEncoder, "", 33);
  v.visitString(root, *this, W(0xC32BF4), mProtocol, r.mProtocol, "", 33);
  return true;
}

ServerInstance::ServerInstance(uint8_t group)
    : Tdf(group),
      mCurrentWorkingDirectory(group),
      mEndpoints(group, "ServerInstance::mEndpoints"),
      mName(group) {}

bool ServerInstance::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerInstance&>(reference);
  v.visitString(root, *this, W(0x8F7900), mCurrentWorkingDirectory, r.mCurrentWorkingDirectory, "", 257);
  v.visitList(root, *this, W(0x96E930), mEndpoints, r.mEndpoints);
  // The default -1 repeats the member's initial value in the class. The two must change together,
  // or a fresh object would no longer hold the default given to the visitor.
  v.visitInt32(root, *this, W(0xA64000), mId, r.mId, -1);
  v.visitInt32(root, *this, W(0xB2F864), mLoad, r.mLoad, 0);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 257);
  // The default is true, unlike the other flag in these records, and it too matches the in-class
  // value.
  v.visitBool(root, *this, W(0xCF68C0), mInService, r.mInService, true);
  return true;
}

// The order follows the declarations, as C++ initialises members in that order whatever is written
// here. The two numeric members keep their in-class zeros.
ServerInfoData::ServerInfoData(uint8_t group)
    : Tdf(group),
      mAddressRemaps(group, "ServerInfoData::mAddressRemaps"),
      mBuildLocation(group),
      mBuildTargets(group),
      mConfigVersion(group),
      mInstances(group, "ServerInfoData::mInstances"),
      mLocales(group),
      mBuildTime(group),
      mMasterInstance(group),
      mName(group),
      mNameRemaps(group, "ServerInfoData::mNameRemaps"),
      mVersion(group),
      mAuxMasters(group, "ServerInfoData::mAuxMasters"),
      mAuxSlaves(group, "ServerInfoData::mAuxSlaves") {}

bool ServerInfoData::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerInfoData&>(reference);
  v.visitList(root, *this, W(0x86D870), mAddressRemaps, r.mAddressRemaps);
  v.visitString(root, *this, W(0x8B4A6D), mBuildLocation, r.mBuildLocation, "", 257);
  v.visitList(root, *this, W(0x8F6972), mBuildTargets, r.mBuildTargets);
  v.visitString(root, *this, W(0x925C2F), mConfigVersion, r.mConfigVersion, "", 257);
  v.visitList(root, *this, W(0xA6ECF4), mInstances, r.mInstances);
  v.visitList(root, *this, W(0xA76972), mLocales, r.mLocales);
  v.visitString(root, *this, W(0xB2F8EE), mBuildTime, r.mBuildTime, "", 257);
  // The master is a single embedded instance, not a list, so it is visited as a struct and exists
  // even when nothing has filled it.
  v.visitStruct(root, *this, W(0xB73D32), mMasterInstance, r.mMasterInstance);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 65);
  v.visitList(root, *this, W(0xBAD870), mNameRemaps, r.mNameRemaps);
  v.visitUInt32(root, *this, W(0xCF6A64), mPlatformId, r.mPlatformId, 0);
  v.visitString(root, *this, W(0xDA5CB3), mVersion, r.mVersion, "", 257);
  v.visitUInt32(root, *this, W(0xE24BB3), mDefaultServiceId, r.mDefaultServiceId, 0);
  // These two lists hold the same record type as mInstances; only the tags keep the three apart.
  v.visitList(root, *this, W(0xE2DCF4), mAuxMasters, r.mAuxMasters);
  v.visitList(root, *this, W(0xE33B36), mAuxSlaves, r.mAuxSlaves);
  return true;
}

bool RegisterServerInfoData() {
  const char* known = RegisteredTdfName(ServerInfoData::kTdfId);
  // An id that is already taken counts as success only if it was registered under this very name.
  // If another class holds the id, the result is false and the registry is left as it was.
  if (known) return CompareText(known, "Vexil::Redirector::ServerInfoData") == 0;
  // The factory lets the registry build the object from its id alone.
  return RegisterTdf(ServerInfoData::kTdfId, "Vexil::Redirector::ServerInfoData", &Make<ServerInfoData>);
}

ServerInstanceInfo::ServerInstanceInfo(uint8_t group)
    : Tdf(group),
      mAddress(group),
      mAddressRemaps(group, "ServerInstanceInfo::mAddressRemaps"),
      mMessages(group),
      mNameRemaps(group, "ServerInstanceInfo::mNameRemaps") {}

bool ServerInstanceInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ServerInstanceInfo&>(reference);
  v.visitUnion(root, *this, W(0x864932), mAddress, r.mAddress);
  v.visitList(root, *this, W(0x86D870), mAddressRemaps, r.mAddressRemaps);
  v.visitList(root, *this, W(0xB739F3), mMessages, r.mMessages);
  v.visitList(root, *this, W(0xBAD870), mNameRemaps, r.mNameRemaps);
  v.visitBool(root, *this, W(0xCE58F5), mSecure, r.mSecure, false);
  v.visitUInt32(root, *this, W(0xE24BB3), mDefaultServiceId, r.mDefaultServiceId, 0);
  return true;
}

bool ServerInstanceError::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // The whole record is one list, under the same tag as the messages of a successful reply.
  v.visitList(root, *this, W(0xB739F3), mMessages,
              static_cast<const ServerInstanceError&>(reference).mMessages);
  return true;
}

}  // namespace Redirector

// ---- Component ----------------------------------------------------------------------------

bool RedirectorComponent::createComponent(ComponentManager* manager) {
  // Hands over the factory rather than a component, so the manager decides when to build it. A
  // null manager gives false without a call.
  return manager && manager->addComponent(COMPONENT_ID, &RedirectorComponent::newComponent);
}

Component* RedirectorComponent::newComponent(ComponentManager* manager) {
  // Placed in the long-lived group; the manager argument goes on to the constructor.
  return GroupNew<RedirectorComponent>(kGroupLongLived, manager);
}

const char* RedirectorComponent::getCommandName(uint16_t command_id) const {
  // An unknown command gives an empty string rather than null, so the result can be printed
  // directly.
  return command_id == CMD_GET_SERVER_INSTANCE ? "getServerInstance" : "";
}

const char* RedirectorComponent::getErrorName(uint32_t code) const {
  // The order is that of the error numbers, starting at 1; inserting a name in the middle would
  // rename all that follow.
  static const char* const kNames[] = {
      "REDIRECTOR_SERVER_NOT_FOUND",
      "REDIRECTOR_NO_SERVER_CAPACITY",
      "REDIRECTOR_NO_MATCHING_INSTANCE",
      "REDIRECTOR_SERVER_NAME_ALREADY_IN_USE",
      "REDIRECTOR_CLIENT_NOT_COMPATIBLE",
      "REDIRECTOR_CLIENT_UNKNOWN",
      "REDIRECTOR_UNKNOWN_CONNECTION_PROFILE",
      "REDIRECTOR_SERVER_SUNSET",
      "REDIRECTOR_SERVER_DOWN",
      "REDIRECTOR_INVALID_PARAMETER",
  };
  // The low half of a code is the component and the high half the error number, so codes of other
  // components get no name here.
  if ((code & 0xFFFF) != COMPONENT_ID) return "";
  uint32_t number = code >> 16;
  // Number 0 has no name, hence the shift by one. 0x00080005 gives number 8, entry 7,
  // REDIRECTOR_SERVER_SUNSET; 0x000B0005 gives 11 and an empty string.
  return (number >= 1 && number <= 10) ? kNames[number - 1] : "";
}

uint32_t RedirectorComponent::getServerInstance(Redirector::ServerInstanceRequest& request,
                                                const GetServerInstanceCb& callback, uint32_t timeout_ms,
                                                uint32_t job_id, const void* callback_owner) {
  auto* job = NewJob<GetServerInstanceJob>(COMPONENT_ID, CMD_GET_SERVER_INSTANCE, callback);
  if (!job) return 0;
  // Set before sending, so the job already has its owner when the manager receives it and can be
  // found by a cancel from then on.
  if (callback_owner) job->setCallbackOwner(callback_owner);
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, CMD_GET_SERVER_INSTANCE, &request, job,
                                            job_id, timeout_ms);
}

}  // namespace Vexil
