// Data classes of the online service client that belong to no single
// component: what the client tells about itself (ClientInfo, ClientMetrics),
// its network addresses and measured network quality, and the users the
// service reports (UserIdentification, UserSessionExtendedData, UserData and
// the user-session notifications).
//
// Threads: objects belong to one thread. Bad input: decoded maps keep the
// wire's order, which need not be sorted; every look-up here either sorts
// first or searches the whole map, so an unsorted map never hides a key.
#ifndef ZANVIL_SERVICE_CORE_CORE_CLASSES_H_
#define ZANVIL_SERVICE_CORE_CORE_CLASSES_H_

#include <cstdint>

#include "service/tdf/tdf.h"

namespace Vexil {

// A map of text keys to int32 values whose keys compare after folding A-Z to
// a-z: one entry per key whatever the case of its letters, kept sorted.
class TdfFoldedIntMap : public TdfMapBase {
 public:
  // A new map is empty and counts as sorted. The group goes on to the pair array.
  explicit TdfFoldedIntMap(uint8_t group = kGroupDefault) : pairs_(group) {}
  bool initMap(uint32_t count) override;
  // Empties the array and leaves sorted_ as it was; with no pairs left there is no order to lose.
  void clearMap() override { pairs_.clear(); }
  uint32_t size() const override { return pairs_.size(); }
  // The map presents itself as plain text keys with integer values. Folding is a rule of this
  // class alone, so the wire may bring both "Ams" and "AMS", and normalize() then has to drop the
  // later one.
  uint8_t keyType() const override { return kTypeString; }
  uint8_t valueType() const override { return kTypeInteger; }
  bool visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                    const TdfMapBase& reference) override;

  // Inserts or replaces; false when memory ran out.
  bool set(const char* key, int32_t value);
  // Null when absent.
  const int32_t* find(const char* key);
  // The index must be below size(); nothing here checks it. The key comes back in its stored
  // spelling, since folding applies to comparisons and not to the text. Positions can shift when
  // set() inserts or when the pairs get sorted, so don't keep an index across set(), find() or
  // normalize().
  const char* keyAt(uint32_t i) const { return pairs_[i].key.c_str(); }
  int32_t valueAt(uint32_t i) const { return pairs_[i].value; }
  // Sorts pairs taken from the wire and keeps the first of keys that differ
  // only in case.
  void normalize();

 private:
  struct Pair {
    explicit Pair(uint8_t group) : key(group) {}
    TdfString key;
    int32_t value = 0;
  };
  uint32_t LowerBound(const char* key) const;
  detail::GroupArray<Pair> pairs_;
  // True while the pairs stand in folded key order, as they trivially do in an empty map. Pairs
  // from the wire can arrive in any order and need normalize() before a search that relies on
  // order. find() is not const because a look-up may have to sort first.
  bool sorted_ = true;
};

// What the client reports about itself, nearly all of it as free text. The members are declared in
// the order in which the golden test expects them on the wire, which makes its byte string easy to
// follow.
class ClientInfo : public Tdf {
 public:
  explicit ClientInfo(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  // The copy is a new object that belongs to the caller, who frees it with GroupDelete under the
  // same group. The static return type is Tdf*, so the caller casts it back to the class. The
  // other clone() overrides below work alike.
  Tdf* clone(uint8_t group) const override { return CloneAs<ClientInfo>(group); }
  const char* getClassName() const override { return "ClientInfo"; }
  const char* getFullClassName() const override { return "Vexil::ClientInfo"; }
  TdfString mSdkVersion;
  TdfString mSdkBuildStamp;
  TdfString mClientName;
  TdfString mClientSkuId;
  TdfString mClientVersion;
  TdfString mNetworkLibraryVersion;
  TdfString mEnvironment;
  uint32_t mLocale = 0;
  // Text, not raw bytes: the golden test uses a "$" followed by twelve hex digits.
  TdfString mMacAddress;
  TdfString mPlatform;
};

class ClientMetrics : public Tdf {
 public:
  explicit ClientMetrics(uint8_t group = kGroupDefault) : Tdf(group), mRouterName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ClientMetrics>(group); }
  const char* getClassName() const override { return "ClientMetrics"; }
  const char* getFullClassName() const override { return "Vexil::ClientMetrics"; }
  TdfString mRouterName;
  // A plain int32_t, so the type itself does not confine it to the numbers named in the map. Code
  // that switches on it needs a default branch. The same holds for mNatType and mReason below.
  int32_t mUpnpStatus = 0;  // kUpnpStatusMap
};

class IpAddress : public Tdf {
 public:
  explicit IpAddress(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<IpAddress>(group); }
  const char* getClassName() const override { return "IpAddress"; }
  const char* getFullClassName() const override { return "Vexil::IpAddress"; }
  uint32_t mIp = 0;  // host order
  uint16_t mPort = 0;
};

class HostNameAddress : public Tdf {
 public:
  explicit HostNameAddress(uint8_t group = kGroupDefault) : Tdf(group), mHostName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<HostNameAddress>(group); }
  const char* getClassName() const override { return "HostNameAddress"; }
  const char* getFullClassName() const override { return "Vexil::HostNameAddress"; }
  TdfString mHostName;
  uint16_t mPort = 0;
};

// Both addresses are held by value, so neither can be missing: one that was never filled in reads
// as ip 0 and port 0, and it is still written out in full.
class IpPairAddress : public Tdf {
 public:
  explicit IpPairAddress(uint8_t group = kGroupDefault)
      : Tdf(group), mExternalAddress(group), mInternalAddress(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<IpPairAddress>(group); }
  const char* getClassName() const override { return "IpPairAddress"; }
  const char* getFullClassName() const override { return "Vexil::IpPairAddress"; }
  IpAddress mExternalAddress;
  IpAddress mInternalAddress;
};

// The address is a blob, with no ip or port member to read. A NetworkAddress that holds this kind
// returns null from ipPair(), so callers that want an ip pair have to cope with null.
class XboxClientAddress : public Tdf {
 public:
  explicit XboxClientAddress(uint8_t group = kGroupDefault) : Tdf(group), mAddressBlob(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<XboxClientAddress>(group); }
  const char* getClassName() const override { return "XboxClientAddress"; }
  const char* getFullClassName() const override { return "Vexil::XboxClientAddress"; }
  TdfBlob mAddressBlob;
  uint64_t mXuid = 0;
};

class XboxServerAddress : public Tdf {
 public:
  explicit XboxServerAddress(uint8_t group = kGroupDefault) : Tdf(group), mServiceId(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<XboxServerAddress>(group); }
  const char* getClassName() const override { return "XboxServerAddress"; }
  const char* getFullClassName() const override { return "Vexil::XboxServerAddress"; }
  uint16_t mPort = 0;
  // Text, whereas the site id next to it is a number; the two are not interchangeable.
  TdfString mServiceId;
  uint32_t mSiteId = 0;
};

// Members: 0 XboxClientAddress, 1 XboxServerAddress, 2 IpPairAddress,
// 3 IpAddress, 4 HostNameAddress.
class NetworkAddress : public TdfUnion {
 public:
  // These numbers go on the wire: with an ip pair active, the golden bytes have 02 straight after
  // the union's header. Renumbering or reordering them would make both ends read different kinds
  // of address. A new kind has to take a number of its own.
  enum Member : uint8_t { kXboxClient = 0, kXboxServer = 1, kIpPair = 2, kIp = 3, kHostName = 4 };
  // A new address has no active member and reports kNone until switchActiveMember() or a decoder
  // picks one. Unlike the plain classes around it, this one declares no visit(); it relies on what
  // it inherits from TdfUnion.
  explicit NetworkAddress(uint8_t group = kGroupDefault);
  Tdf* clone(uint8_t group) const override { return CloneAs<NetworkAddress>(group); }
  // The active member when it is of that kind, else null.
  IpPairAddress* ipPair() const;
};

class NetworkQosData : public Tdf {
 public:
  explicit NetworkQosData(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<NetworkQosData>(group); }
  const char* getClassName() const override { return "NetworkQosData"; }
  // The reported name has a Util part although the C++ class sits directly in Vexil. A test pins
  // this spelling, so don't derive the name from the namespace.
  const char* getFullClassName() const override { return "Vexil::Util::NetworkQosData"; }
  uint32_t mClientMeasuredBps = 0;
  int32_t mNatType = 0;  // kNatTypeMap
  uint32_t mServiceMeasuredBps = 0;
};

class QosPingSiteInfo : public Tdf {
 public:
  explicit QosPingSiteInfo(uint8_t group = kGroupDefault) : Tdf(group), mAddress(group), mSiteName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<QosPingSiteInfo>(group); }
  const char* getClassName() const override { return "QosPingSiteInfo"; }
  const char* getFullClassName() const override { return "Vexil::QosPingSiteInfo"; }
  // Text, unlike the integer in IpAddress, so it can't be copied into one without conversion.
  TdfString mAddress;
  uint16_t mPort = 0;
  TdfString mSiteName;
};

class QosConfigInfo : public Tdf {
 public:
  // The map is also handed its own qualified member name as text, which the compiler can't check;
  // change the text along with the member.
  explicit QosConfigInfo(uint8_t group = kGroupDefault)
      : Tdf(group),
        mBandwidthPingSite(group),
        mPingSiteInfoByAliasMap(group, "QosConfigInfo::mPingSiteInfoByAliasMap") {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<QosConfigInfo>(group); }
  const char* getClassName() const override { return "QosConfigInfo"; }
  const char* getFullClassName() const override { return "Vexil::QosConfigInfo"; }
  // The site of an alias (letters' case ignored), searching the whole map.
  QosPingSiteInfo* findPingSite(const char* alias);
  QosPingSiteInfo mBandwidthPingSite;
  uint16_t mLatencyProbeCount = 0;
  // Not a TdfFoldedIntMap, so ignoring the case of an alias is the work of findPingSite(). Entries
  // keep the wire's order, and a search that stops early on the assumption of sorted keys could
  // miss one.
  TdfStructMap<TdfString, QosPingSiteInfo> mPingSiteInfoByAliasMap;
  uint32_t mServiceId = 0;
};

class NetworkInfo : public Tdf {
 public:
  // Equals 268374015, which is positive and fits the int32_t values of mLatencyByAlias. Leave it
  // out of sums and averages: nine of them already overflow an int32_t. In a search for the lowest
  // latency it loses to any smaller number.
  static constexpr int32_t kNoLatency = 0xFFF0FFF;
  explicit NetworkInfo(uint8_t group = kGroupDefault)
      : Tdf(group), mAddress(group), mLatencyByAlias(group), mQosData(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<NetworkInfo>(group); }
  const char* getClassName() const override { return "NetworkInfo"; }
  const char* getFullClassName() const override { return "Vexil::NetworkInfo"; }
  NetworkAddress mAddress;
  // Keyed by ping-site alias. Both this map and QosConfigInfo::findPingSite() ignore case, so
  // "ams" here matches "AMS" there.
  TdfFoldedIntMap mLatencyByAlias;
  NetworkQosData mQosData;
};

class UserSessionDisconnectReason : public Tdf {
 public:
  explicit UserSessionDisconnectReason(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserSessionDisconnectReason>(group); }
  const char* getClassName() const override { return "UserSessionDisconnectReason"; }
  const char* getFullClassName() const override { return "Vexil::UserSessionDisconnectReason"; }
  int32_t mReason = 0;  // kSessionDisconnectReasonMap
};

class UserIdentification : public Tdf {
 public:
  explicit UserIdentification(uint8_t group = kGroupDefault)
      : Tdf(group), mExternalBlob(group), mName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserIdentification>(group); }
  const char* getClassName() const override { return "UserIdentification"; }
  const char* getFullClassName() const override { return "Vexil::UserIdentification"; }
  int64_t mAccountId = 0;
  uint32_t mAccountLocale = 0;
  TdfBlob mExternalBlob;
  uint64_t mExternalId = 0;
  // The number that ties the user messages together: NotifyUserRemoved, UserStatus and
  // UserSessionExtendedDataUpdate carry this id and no name. It is signed, while mExternalId is a
  // separate, unsigned number.
  int64_t mUserId = 0;
  TdfString mName;
};

// Carries nothing but the id, so a receiver that wants the name or other details must still have
// them from an earlier message.
class NotifyUserRemoved : public Tdf {
 public:
  explicit NotifyUserRemoved(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<NotifyUserRemoved>(group); }
  const char* getClassName() const override { return "NotifyUserRemoved"; }
  const char* getFullClassName() const override { return "Vexil::NotifyUserRemoved"; }
  int64_t mUserId = 0;
};

class UserStatus : public Tdf {
 public:
  explicit UserStatus(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserStatus>(group); }
  const char* getClassName() const override { return "UserStatus"; }
  const char* getFullClassName() const override { return "Vexil::UserStatus"; }
  // The same kind of flags as UserData::mStatusFlags, here with only the id of the user they
  // belong to.
  TdfBitfield mStatusFlags;
  int64_t mUserId = 0;
};

// Holds no user id, so the message by itself does not say whose flags are meant.
class UpdateHardwareFlagsRequest : public Tdf {
 public:
  explicit UpdateHardwareFlagsRequest(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UpdateHardwareFlagsRequest>(group); }
  const char* getClassName() const override { return "UpdateHardwareFlagsRequest"; }
  const char* getFullClassName() const override { return "Vexil::UpdateHardwareFlagsRequest"; }
  TdfBitfield mHardwareFlags;
};

class UserSessionExtendedData : public Tdf {
 public:
  explicit UserSessionExtendedData(uint8_t group = kGroupDefault);
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserSessionExtendedData>(group); }
  const char* getClassName() const override { return "UserSessionExtendedData"; }
  const char* getFullClassName() const override { return "Vexil::UserSessionExtendedData"; }
  // May have no active member, as in a default UserData, so test the index or the result of
  // ipPair() before reading an address.
  NetworkAddress mAddress;
  // An alias, not an address. Look it up with QosConfigInfo::findPingSite(), which returns null
  // for an alias it does not know.
  TdfString mBestPingSiteAlias;
  // Has exactly the same type as mDataMap below, so the compiler won't notice if the two are
  // swapped.
  TdfPrimitiveMap<uint32_t, int32_t> mClientAttributes;
  TdfString mCountry;
  TdfVariable mCustomData;
  TdfPrimitiveMap<uint32_t, int32_t> mDataMap;
  TdfBitfield mHardwareFlags;
  // Bare numbers without aliases, unlike NetworkInfo::mLatencyByAlias. Only the position tells
  // which site a value belongs to, so the order must survive any change.
  TdfPrimitiveVector<int32_t> mLatencyList;
  NetworkQosData mQosData;
  uint64_t mUserInfoAttribute = 0;
  TdfPrimitiveVector<VexilObjectId> mObjectIds;
};

// Carries a complete UserSessionExtendedData and declares no field that says which parts changed.
// A sender that fills in one member therefore sends the others with whatever they hold, defaults
// included.
class UserSessionExtendedDataUpdate : public Tdf {
 public:
  explicit UserSessionExtendedDataUpdate(uint8_t group = kGroupDefault) : Tdf(group), mExtendedData(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserSessionExtendedDataUpdate>(group); }
  const char* getClassName() const override { return "UserSessionExtendedDataUpdate"; }
  const char* getFullClassName() const override { return "Vexil::UserSessionExtendedDataUpdate"; }
  UserSessionExtendedData mExtendedData;
  int64_t mUserId = 0;
};

// Introduces a user with identity and session data together. There are no status flags here; those
// are found in UserStatus and UserData.
class NotifyUserAdded : public Tdf {
 public:
  explicit NotifyUserAdded(uint8_t group = kGroupDefault) : Tdf(group), mExtendedData(group), mUser(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<NotifyUserAdded>(group); }
  const char* getClassName() const override { return "NotifyUserAdded"; }
  const char* getFullClassName() const override { return "Vexil::NotifyUserAdded"; }
  UserSessionExtendedData mExtendedData;
  UserIdentification mUser;
};

// The same two parts as NotifyUserAdded plus the status flags. Both parts are held by value, so a
// copy does not depend on the message it was filled from.
class UserData : public Tdf {
 public:
  explicit UserData(uint8_t group = kGroupDefault) : Tdf(group), mExtendedData(group), mUser(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserData>(group); }
  const char* getClassName() const override { return "UserData"; }
  const char* getFullClassName() const override { return "Vexil::UserData"; }
  UserSessionExtendedData mExtendedData;
  TdfBitfield mStatusFlags;
  UserIdentification mUser;
};

// The client-type names (CLIENT_TYPE_...), for the client data of Util.
const TdfEnumMap& GetClientTypeMap();

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_CORE_CORE_CLASSES_H_
