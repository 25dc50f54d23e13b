// The redirector: the service endpoint that tells a client which server
// instance serves its service. Its component (id 5) names the one command,
// getServerInstance, and its errors; the data classes below are its request,
// its reply and its error reply with the address and remap records they hold.
//
// Threads: the service client's thread. Bad input: replies are decoded by
// the zevu2 decoder with its bounds; an address union may hold either
// alternative, and users must check which one is active before reading it.
#ifndef ZANVIL_SERVICE_REDIRECTOR_REDIRECTOR_COMPONENT_H_
#define ZANVIL_SERVICE_REDIRECTOR_REDIRECTOR_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"

namespace Vexil {
namespace Redirector {

// Each code is the error number shifted up by 16 plus the component id 5: number 3 gives
// 0x00030005. A new code also needs an entry in the name table of
// RedirectorComponent::getErrorName and a higher upper bound there.
constexpr uint32_t REDIRECTOR_SERVER_NOT_FOUND = 0x00010005;
constexpr uint32_t REDIRECTOR_NO_SERVER_CAPACITY = 0x00020005;
constexpr uint32_t REDIRECTOR_NO_MATCHING_INSTANCE = 0x00030005;
constexpr uint32_t REDIRECTOR_SERVER_NAME_ALREADY_IN_USE = 0x00040005;
constexpr uint32_t REDIRECTOR_CLIENT_NOT_COMPATIBLE = 0x00050005;
constexpr uint32_t REDIRECTOR_CLIENT_UNKNOWN = 0x00060005;
constexpr uint32_t REDIRECTOR_UNKNOWN_CONNECTION_PROFILE = 0x00070005;
constexpr uint32_t REDIRECTOR_SERVER_SUNSET = 0x00080005;
constexpr uint32_t REDIRECTOR_SERVER_DOWN = 0x00090005;
// The number is hexadecimal: 0x000A is 10, the last one getErrorName knows.
constexpr uint32_t REDIRECTOR_INVALID_PARAMETER = 0x000A0005;

// "sdev", "stest", "scert", "prod" for 0-3; null otherwise.
const char* EnvironmentName(uint32_t environment);

// The redirector's own address record.
class IpAddress : public Tdf {
 public:
  // The group goes to the base and to the string member; the two numbers need none and start at 0.
  explicit IpAddress(uint8_t group = kGroupDefault) : Tdf(group), mHostName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  // Names the concrete class so that a copy made through a Tdf pointer keeps its full type. The
  // caller chooses the group of the copy, which may differ from this object's. The other clones
  // here work in the same way.
  Tdf* clone(uint8_t group) const override { return CloneAs<IpAddress>(group); }
  const char* getClassName() const override { return "IpAddress"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::IpAddress"; }
  TdfString mHostName;
  uint32_t mIp = 0;  // IPv4, host order
  uint16_t mPort = 0;
};

// The second form of a server address. It carries no host name or IP, only a port and a site and
// service id, so code that expects an IpAddress cannot use it.
class XboxServerAddress : public Tdf {
 public:
  explicit XboxServerAddress(uint8_t group = kGroupDefault) : Tdf(group), mServiceId(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<XboxServerAddress>(group); }
  const char* getClassName() const override { return "XboxServerAddress"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::XboxServerAddress"; }
  uint16_t mPort = 0;
  uint32_t mSiteId = 0;
  // A string, unlike the numeric mDefaultServiceId in the replies.
  TdfString mServiceId;
};

// Member 0 IpAddress, member 1 XboxServerAddress.
class ServerAddress : public TdfUnion {
 public:
  // Passes the table of alternatives to the base; that table's order fixes the member numbers
  // given above.
  explicit ServerAddress(uint8_t group = kGroupDefault);
  // A union declares no visit of its own here; the records that own one pass it whole to
  // visitUnion.
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerAddress>(group); }
  // The active IpAddress, or null when another member (or none) is active.
  IpAddress* ipAddress() const;
};

// A remap rule in purely numeric form: source address, mask and port on one side, destination
// address and port on the other. The fields stand in tag order, not in source-to-destination
// order, so set them by name and take care not to swap the two ports.
class AddressRemapEntry : public Tdf {
 public:
  explicit AddressRemapEntry(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<AddressRemapEntry>(group); }
  const char* getClassName() const override { return "AddressRemapEntry"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::AddressRemapEntry"; }
  uint16_t mDestinationPort = 0;
  uint32_t mMask = 0;
  uint32_t mSourceIp = 0;
  uint32_t mDestinationIp = 0;
  uint16_t mSourcePort = 0;
};

// The counterpart of AddressRemapEntry for services known by id: the source is a site id, service
// id and port, and the destination a host name and port. A reply can carry both kinds, in separate
// lists.
class NameRemapEntry : public Tdf {
 public:
  explicit NameRemapEntry(uint8_t group = kGroupDefault)
      : Tdf(group), mDestinationHost(group), mServiceId(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<NameRemapEntry>(group); }
  const char* getClassName() const override { return "NameRemapEntry"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::NameRemapEntry"; }
  uint16_t mDestinationPort = 0;
  uint32_t mSiteId = 0;
  // Text, where AddressRemapEntry has a numeric mDestinationIp; the two entries cannot be handled
  // by the same code.
  TdfString mDestinationHost;
  TdfString mServiceId;
  uint16_t mSourcePort = 0;
};

// Alternative 1 of ClientIdentity, pairing the player's name with a numeric id.
class XboxId : public Tdf {
 public:
  explicit XboxId(uint8_t group = kGroupDefault) : Tdf(group), mGamertag(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<XboxId>(group); }
  const char* getClassName() const override { return "XboxId"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::XboxId"; }
  TdfString mGamertag;
  // Needs the full 64 bits; storing it in a 32-bit variable would lose the upper half.
  uint64_t mXuid = 0;
};

// The blob alternative of the request's client identity.
class ClientBlob : public Tdf {
 public:
  explicit ClientBlob(uint8_t group = kGroupDefault) : Tdf(group), mData(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ClientBlob>(group); }
  const char* getClassName() const override { return "ClientBlob"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ClientBlob"; }
  // Raw bytes that this class passes on without reading them.
  TdfBlob mData;
};

// Member 0 is ClientBlob and member 1 XboxId. There is no typed getter such as
// ServerAddress::ipAddress(), so check the active index before casting a member.
class ClientIdentity : public TdfUnion {
 public:
  explicit ClientIdentity(uint8_t group = kGroupDefault);
  Tdf* clone(uint8_t group) const override { return CloneAs<ClientIdentity>(group); }
};

// One address of an endpoint together with its type. The type is a separate field and is not
// derived from the union: changing one leaves the other as it was.
class ServerAddressInfo : public Tdf {
 public:
  explicit ServerAddressInfo(uint8_t group = kGroupDefault) : Tdf(group), mAddress(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerAddressInfo>(group); }
  const char* getClassName() const override { return "ServerAddressInfo"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerAddressInfo"; }
  ServerAddress mAddress;
  // Starts at 0, the same default that visit passes on.
  int32_t mType = 0;  // kRedirectorAddressTypeMap
};

// What the client says about itself when it asks for a server. The caller fills the public members
// and then passes the object to RedirectorComponent::getServerInstance; strings left alone stay
// empty and the locale stays 0.
class ServerInstanceRequest : public Tdf {
 public:
  explicit ServerInstanceRequest(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerInstanceRequest>(group); }
  const char* getClassName() const override { return "ServerInstanceRequest"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerInstanceRequest"; }
  TdfString mSdkVersion;
  TdfString mSdkBuildStamp;
  TdfString mClientName;
  TdfString mClientSkuId;
  TdfString mClientVersion;
  TdfString mNetworkLibraryVersion;
  // Held as text. EnvironmentName gives the text for a number from 0 to 3 but null for others, so
  // test its result before storing it.
  TdfString mEnvironment;
  ClientIdentity mClientIdentity;
  // A number here, whereas ServerInfoData::mLocales lists locales as strings.
  uint32_t mLocale = 0;
  TdfString mServiceName;
  TdfString mPlatform;
  TdfString mConnectionProfile;
};

// One way to talk to an instance: the names of its channel, protocol, encoder and decoder, and the
// addresses where it can be reached.
class ServerEndpointInfo : public Tdf {
 public:
  explicit ServerEndpointInfo(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerEndpointInfo>(group); }
  const char* getClassName() const override { return "ServerEndpointInfo"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerEndpointInfo"; }
  // May be empty, and since each element has its own union, one endpoint can mix IP and Xbox
  // addresses.
  TdfStructVector<ServerAddressInfo> mAddresses;
  TdfString mChannel;
  TdfString mDecoder;
  TdfString mEncoder;
  TdfString mProtocol;
};

// One server process with its endpoints. It is the middle level of the nesting: ServerInfoData
// holds instances, an instance holds endpoints, and an endpoint holds addresses.
class ServerInstance : public Tdf {
 public:
  explicit ServerInstance(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerInstance>(group); }
  const char* getClassName() const override { return "ServerInstance"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerInstance"; }
  TdfString mCurrentWorkingDirectory;
  TdfStructVector<ServerEndpointInfo> mEndpoints;
  // Starts at -1, so an instance whose id was never set can be told from one with id 0.
  int32_t mId = -1;
  int32_t mLoad = 0;
  TdfString mName;
  // Starts true, so an instance counts as in service until something says otherwise.
  bool mInService = true;
};

// Describes a whole service: its build, its instances by role and the remap rules. It is the one
// class here with a registry id, so it can also be created from that id instead of being named as
// a member or reply type.
class ServerInfoData : public Tdf {
 public:
  // The key shared by getTdfId and RegisterServerInfoData. It is a fixed number rather than one
  // computed from the class, so it stays the same if fields are added.
  static constexpr uint32_t kTdfId = 0xDBFBD5BC;
  explicit ServerInfoData(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerInfoData>(group); }
  const char* getClassName() const override { return "ServerInfoData"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerInfoData"; }
  uint32_t getTdfId() const override { return kTdfId; }
  // Says that the class belongs in the registry, not that it is there already: the result is true
  // even before RegisterServerInfoData has run. Call that first if the object is to be created by
  // id.
  bool isRegisteredTdf() const override { return true; }
  TdfStructVector<AddressRemapEntry> mAddressRemaps;
  TdfString mBuildLocation;
  // Lists of strings use the primitive vector, while lists of records use TdfStructVector.
  TdfPrimitiveVector<TdfString> mBuildTargets;
  TdfString mConfigVersion;
  TdfStructVector<ServerInstance> mInstances;
  TdfPrimitiveVector<TdfString> mLocales;
  TdfString mBuildTime;
  // Held by value, so there is no null to test for; an unfilled master shows its defaults, such as
  // id -1.
  ServerInstance mMasterInstance;
  TdfString mName;
  TdfStructVector<NameRemapEntry> mNameRemaps;
  uint32_t mPlatformId = 0;
  TdfString mVersion;
  uint32_t mDefaultServiceId = 0;
  TdfStructVector<ServerInstance> mAuxMasters;
  TdfStructVector<ServerInstance> mAuxSlaves;
};
// Registers ServerInfoData with the class registry (idempotent).
bool RegisterServerInfoData();

// The successful reply to getServerInstance, and the first type argument of its job. It holds the
// address to connect to, the remap rules and any messages.
class ServerInstanceInfo : public Tdf {
 public:
  explicit ServerInstanceInfo(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerInstanceInfo>(group); }
  const char* getClassName() const override { return "ServerInstanceInfo"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerInstanceInfo"; }
  // Ask ipAddress() and test for null before use, as the reply may hold the Xbox form or no
  // address at all.
  ServerAddress mAddress;
  TdfStructVector<AddressRemapEntry> mAddressRemaps;
  TdfPrimitiveVector<TdfString> mMessages;
  TdfStructVector<NameRemapEntry> mNameRemaps;
  // False until set, so a reply that leaves the field at its default does not ask for a secure
  // connection.
  bool mSecure = false;
  uint32_t mDefaultServiceId = 0;
};

// The error reply, and the second type argument of the job. It has only texts and no error number
// of its own.
class ServerInstanceError : public Tdf {
 public:
  explicit ServerInstanceError(uint8_t group = kGroupDefault) : Tdf(group), mMessages(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ServerInstanceError>(group); }
  const char* getClassName() const override { return "ServerInstanceError"; }
  const char* getFullClassName() const override { return "Vexil::Redirector::ServerInstanceError"; }
  TdfPrimitiveVector<TdfString> mMessages;
};

}  // namespace Redirector

class RedirectorComponent : public Component {
 public:
  // Also the low half of every error constant above. If it changed alone, getErrorName would
  // return an empty string for all of them.
  static constexpr uint16_t COMPONENT_ID = 5;
  static constexpr uint16_t CMD_GET_SERVER_INSTANCE = 1;
  using GetServerInstanceJob = RpcJob<Redirector::ServerInstanceInfo, Redirector::ServerInstanceError>;
  using GetServerInstanceCb = GetServerInstanceJob::Callback;

  // The id is fixed here, so a manager reaches this component under the same number that
  // createComponent registers.
  explicit RedirectorComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);

  const char* getComponentName() const override { return "RedirectorComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getErrorName(uint32_t code) const override;

  // Sends command 1; the job id (0 when no job could be made). job_id 0
  // takes a fresh id; callback_owner becomes the job's owner for cancels.
  uint32_t getServerInstance(Redirector::ServerInstanceRequest& request, const GetServerInstanceCb& callback,
                             uint32_t timeout_ms, uint32_t job_id = 0, const void* callback_owner = nullptr);
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_REDIRECTOR_REDIRECTOR_COMPONENT_H_
