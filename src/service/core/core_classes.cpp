/*
 * Defines how the core classes of the service are walked field by field, plus a map with folded
 * keys and a union of network addresses. Each visit() casts the reference to its own class and
 * hands its fields to the visitor with a tag, the counterpart in the reference and, for strings,
 * numbers and enums, a default. TdfFoldedIntMap takes pairs in the order they arrive and sorts
 * them only when set() or find() first needs them sorted.
 */
#include "service/core/core_classes.h"

#include <cstring>

namespace Vexil {
namespace {

// Puts the three tag bytes at the top of a 32-bit word with a zero low byte: 0xA70000 becomes
// 0xA7000000.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }
constexpr uint32_t kValueTag = W(0xDA1B35);

// The group is given twice: once to allocate the object from and once to its constructor, so that
// its own members use the same group.
template <class T>
Tdf* Make(uint8_t group) {
  return GroupNew<T>(group, group);
}

// All five members share one tag, so only the place in this table tells them apart. Keep the order
// in step with the indexes such as kIpPair, or ipPair() would cast to the wrong class.
const TdfUnionMember kNetworkAddressMembers[] = {
    {kValueTag, &Make<XboxClientAddress>}, {kValueTag, &Make<XboxServerAddress>},
    {kValueTag, &Make<IpPairAddress>},     {kValueTag, &Make<IpAddress>},
    {kValueTag, &Make<HostNameAddress>},
};

int Fold(const char* a, const char* b) { return TdfFoldCompare(a ? a : "", b ? b : ""); }

}  // namespace

// ---- Folded map ------------------------------------------------------------------------

bool TdfFoldedIntMap::initMap(uint32_t count) {
  // Leaves count empty pairs for a visitor to fill in place. Room is reserved first, so the
  // emplace_back calls below need no check of their own; when it cannot be had, the map stays
  // empty.
  pairs_.clear();
  sorted_ = false;  // filled in the wire's order from here on
  if (!pairs_.reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) pairs_.emplace_back(pairs_.group());
  return true;
}

// Pairs are matched with the reference by position, not by key, and a pair past the reference's
// end serves as its own reference. The visitor call stands before "&& ok" so that later pairs are
// still visited after a failure.
bool TdfFoldedIntMap::visitMembers(TdfVisitor& visitor, Tdf& root, Tdf& parent, uint32_t tag,
                                   const TdfMapBase& reference) {
  const auto& ref = static_cast<const TdfFoldedIntMap&>(reference);
  bool ok = true;
  for (uint32_t i = 0; i < pairs_.size(); ++i) {
    const Pair& r = i < ref.size() ? ref.pairs_[i] : pairs_[i];
    ok = detail::VisitValue(visitor, root, parent, tag, pairs_[i].key, r.key) && ok;
    ok = detail::VisitValue(visitor, root, parent, tag, pairs_[i].value, r.value) && ok;
  }
  return ok;
}

// Only right on sorted pairs, so set() and find() call normalize() first. Returns the index of the
// first key not below the given one, or the size when all are below.
uint32_t TdfFoldedIntMap::LowerBound(const char* key) const {
  uint32_t lo = 0, hi = pairs_.size();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (Fold(pairs_[mid].key.c_str(), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Sorts once after a fill and keeps the first of equal keys. The wire's b=1, a=2, b=3 sorts to
// a=2, b=1, b=3 and ends as a=2, b=1.
void TdfFoldedIntMap::normalize() {
  if (sorted_) return;
  // Insertion sort keeps equal keys in wire order; elements move bytewise.
  for (uint32_t i = 1; i < pairs_.size(); ++i) {
    for (uint32_t j = i; j > 0 && Fold(pairs_[j - 1].key.c_str(), pairs_[j].key.c_str()) > 0; --j) {
      // A raw buffer, not a Pair, so no constructor or destructor runs and the strings move along
      // with their bytes. This holds only as long as a Pair keeps no pointer into itself.
      alignas(Pair) unsigned char tmp[sizeof(Pair)];
      std::memcpy(tmp, static_cast<void*>(&pairs_[j]), sizeof(Pair));
      std::memcpy(static_cast<void*>(&pairs_[j]), static_cast<void*>(&pairs_[j - 1]), sizeof(Pair));
      std::memcpy(static_cast<void*>(&pairs_[j - 1]), tmp, sizeof(Pair));
    }
  }
  // The index stays put after an erase because the next pair has moved into its place; that way a
  // run of three equal keys also shrinks to one.
  for (uint32_t i = 1; i < pairs_.size();) {
    if (Fold(pairs_[i - 1].key.c_str(), pairs_[i].key.c_str()) == 0) {
      pairs_.erase(i);
    } else {
      ++i;
    }
  }
  sorted_ = true;
}

// An equal key keeps its stored spelling and only gets the new value. A null key counts as the
// empty text.
bool TdfFoldedIntMap::set(const char* key, int32_t value) {
  normalize();
  uint32_t at = LowerBound(key);
  if (at < pairs_.size() && Fold(pairs_[at].key.c_str(), key) == 0) {
    pairs_[at].value = value;
    return true;
  }
  Pair* pair = pairs_.emplace(at, pairs_.group());
  if (!pair) return false;
  // A pair left behind without its key would stand out of order and mislead the binary search, so
  // it is taken out again.
  if (!pair->key.set(key ? key : "")) {
    pairs_.erase(at);
    return false;
  }
  pair->value = value;
  return true;
}

// Not const because the first look-up after a fill sorts the pairs. The pointer leads into the
// map, so use it before the next set() or initMap(), which may move or drop the pair.
const int32_t* TdfFoldedIntMap::find(const char* key) {
  normalize();
  uint32_t at = LowerBound(key);
  return (at < pairs_.size() && Fold(pairs_[at].key.c_str(), key) == 0) ? &pairs_[at].value : nullptr;
}

// ---- Classes ---------------------------------------------------------------------------------

ClientInfo::ClientInfo(uint8_t group)
    : Tdf(group),
      mSdkVersion(group),
      mSdkBuildStamp(group),
      mClientName(group),
      mClientSkuId(group),
      mClientVersion(group),
      mNetworkLibraryVersion(group),
      mEnvironment(group),
      mMacAddress(group),
      mPlatform(group) {}

// The reference must be a ClientInfo too, as the cast is not checked. The fields go in rising
// order of tag, as in the other classes here, and the result is true whatever happens to a single
// field.
bool ClientInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ClientInfo&>(reference);
  v.visitString(root, *this, W(0x8B392B), mSdkVersion, r.mSdkVersion, "", 65);
  v.visitString(root, *this, W(0x8B4A6D), mSdkBuildStamp, r.mSdkBuildStamp, "", 65);
  v.visitString(root, *this, W(0x8ECBB4), mClientName, r.mClientName, "", 65);
  v.visitString(root, *this, W(0x8F3AF5), mClientSkuId, r.mClientSkuId, "", 65);
  v.visitString(root, *this, W(0x8F6972), mClientVersion, r.mClientVersion, "", 65);
  v.visitString(root, *this, W(0x93392B), mNetworkLibraryVersion, r.mNetworkLibraryVersion, "", 65);
  v.visitString(root, *this, W(0x96ED80), mEnvironment, r.mEnvironment, "", 17);
  v.visitUInt32(root, *this, W(0xB2F8C0), mLocale, r.mLocale, 0);
  v.visitString(root, *this, W(0xB618C0), mMacAddress, r.mMacAddress, "", 33);
  v.visitString(root, *this, W(0xC2C874), mPlatform, r.mPlatform, "", 17);
  return true;
}

bool ClientMetrics::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ClientMetrics&>(reference);
  // The limit is 128 in all, so 127 characters and the terminator.
  v.visitString(root, *this, W(0xD64976), mRouterName, r.mRouterName, "", 128);
  v.visitEnum(root, *this, W(0xD73D21), mUpnpStatus, r.mUpnpStatus, kUpnpStatusMap, 0);
  return true;
}

bool IpAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const IpAddress&>(reference);
  v.visitUInt32(root, *this, W(0xA70000), mIp, r.mIp, 0);
  // The port has the same tag in HostNameAddress and XboxServerAddress. A tag has meaning only
  // within its class: 0xCF6A64 is mSiteId in XboxServerAddress but mServiceId in QosConfigInfo.
  v.visitUInt16(root, *this, W(0xC2FCB4), mPort, r.mPort, 0);
  return true;
}

bool HostNameAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const HostNameAddress&>(reference);
  v.visitString(root, *this, W(0xBA1B65), mHostName, r.mHostName, "", 257);
  v.visitUInt16(root, *this, W(0xC2FCB4), mPort, r.mPort, 0);
  return true;
}

bool IpPairAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const IpPairAddress&>(reference);
  v.visitStruct(root, *this, W(0x978A70), mExternalAddress, r.mExternalAddress);
  v.visitStruct(root, *this, W(0xA6EA70), mInternalAddress, r.mInternalAddress);
  return true;
}

bool XboxClientAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const XboxClientAddress&>(reference);
  v.visitBlob(root, *this, W(0xE24932), mAddressBlob, r.mAddressBlob);
  v.visitUInt64(root, *this, W(0xE35A64), mXuid, r.mXuid, 0);
  return true;
}

bool XboxServerAddress::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const XboxServerAddress&>(reference);
  v.visitUInt16(root, *this, W(0xC2FCB4), mPort, r.mPort, 0);
  v.visitString(root, *this, W(0xCE9D25), mServiceId, r.mServiceId, "", 65);
  v.visitUInt32(root, *this, W(0xCF6A64), mSiteId, r.mSiteId, 0);
  return true;
}

// The 5 has to match the number of entries in the table.
NetworkAddress::NetworkAddress(uint8_t group) : TdfUnion(kNetworkAddressMembers, 5, group) {}

// Null when another member is active; the index check is what makes the cast valid.
IpPairAddress* NetworkAddress::ipPair() const {
  return getActiveMemberIndex() == kIpPair ? static_cast<IpPairAddress*>(activeMember()) : nullptr;
}

bool NetworkQosData::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const NetworkQosData&>(reference);
  v.visitUInt32(root, *this, W(0x922C33), mClientMeasuredBps, r.mClientMeasuredBps, 0);
  v.visitEnum(root, *this, W(0xBA1D34), mNatType, r.mNatType, kNatTypeMap, 0);
  v.visitUInt32(root, *this, W(0xD62C33), mServiceMeasuredBps, r.mServiceMeasuredBps, 0);
  return true;
}

bool QosPingSiteInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const QosPingSiteInfo&>(reference);
  v.visitString(root, *this, W(0xC33840), mAddress, r.mAddress, "", 65);
  v.visitUInt16(root, *this, W(0xC33C00), mPort, r.mPort, 0);
  v.visitString(root, *this, W(0xCEE840), mSiteName, r.mSiteName, "", 65);
  return true;
}

bool QosConfigInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const QosConfigInfo&>(reference);
  v.visitStruct(root, *this, W(0x8B7C33), mBandwidthPingSite, r.mBandwidthPingSite);
  v.visitUInt16(root, *this, W(0xB2EC00), mLatencyProbeCount, r.mLatencyProbeCount, 0);
  v.visitMap(root, *this, W(0xB34C33), mPingSiteInfoByAliasMap, r.mPingSiteInfoByAliasMap);
  v.visitUInt32(root, *this, W(0xCF6A64), mServiceId, r.mServiceId, 0);
  return true;
}

// Returns the first site whose alias folds equal, still held by the map, or null when none does. A
// null alias is compared as the empty text.
QosPingSiteInfo* QosConfigInfo::findPingSite(const char* alias) {
  // The map keeps the wire's order: search all of it.
  for (uint32_t i = 0; i < mPingSiteInfoByAliasMap.size(); ++i) {
    if (Fold(mPingSiteInfoByAliasMap.keyAt(i).c_str(), alias) == 0) return mPingSiteInfoByAliasMap.valueAt(i);
  }
  return nullptr;
}

bool NetworkInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const NetworkInfo&>(reference);
  v.visitUnion(root, *this, W(0x864932), mAddress, r.mAddress);
  v.visitMap(root, *this, W(0xBACB70), mLatencyByAlias, r.mLatencyByAlias);
  // A field of the same name need not keep its tag across classes: mQosData is 0xBB1BF3 here and
  // 0xC64874 in UserSessionExtendedData, while mAddress is 0x864932 in both.
  v.visitStruct(root, *this, W(0xBB1BF3), mQosData, r.mQosData);
  return true;
}

bool UserSessionDisconnectReason::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserSessionDisconnectReason&>(reference);
  v.visitEnum(root, *this, W(0xCE4C80), mReason, r.mReason, kSessionDisconnectReasonMap, 0);
  return true;
}

bool UserIdentification::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserIdentification&>(reference);
  v.visitInt64(root, *this, W(0x869900), mAccountId, r.mAccountId, 0);
  v.visitUInt32(root, *this, W(0x86CBE3), mAccountLocale, r.mAccountLocale, 0);
  v.visitBlob(root, *this, W(0x9788A2), mExternalBlob, r.mExternalBlob);
  v.visitUInt64(root, *this, W(0x978A64), mExternalId, r.mExternalId, 0);
  v.visitInt64(root, *this, W(0xA64000), mUserId, r.mUserId, 0);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 257);
  return true;
}

bool NotifyUserRemoved::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  // The user id has its own tag here, 0x8B5A64; UserIdentification and UserStatus use 0xA64000,
  // and UserSessionExtendedDataUpdate uses 0xD73A64.
  v.visitInt64(root, *this, W(0x8B5A64), mUserId, static_cast<const NotifyUserRemoved&>(reference).mUserId,
               0);
  return true;
}

bool UserStatus::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserStatus&>(reference);
  v.visitBitfield(root, *this, W(0x9AC9F3), mStatusFlags, r.mStatusFlags);
  v.visitInt64(root, *this, W(0xA64000), mUserId, r.mUserId, 0);
  return true;
}

bool UpdateHardwareFlagsRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitBitfield(root, *this, W(0xA379A7), mHardwareFlags,
                  static_cast<const UpdateHardwareFlagsRequest&>(reference).mHardwareFlags);
  return true;
}

UserSessionExtendedData::UserSessionExtendedData(uint8_t group)
    : Tdf(group),
      mAddress(group),
      mBestPingSiteAlias(group),
      mClientAttributes(group),
      mCountry(group),
      mCustomData(group),
      mDataMap(group),
      mLatencyList(group),
      mQosData(group),
      mObjectIds(group) {}

bool UserSessionExtendedData::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserSessionExtendedData&>(reference);
  v.visitUnion(root, *this, W(0x864932), mAddress, r.mAddress);
  v.visitString(root, *this, W(0x8B0CC0), mBestPingSiteAlias, r.mBestPingSiteAlias, "", 65);
  v.visitMap(root, *this, W(0x8ED870), mClientAttributes, r.mClientAttributes);
  v.visitString(root, *this, W(0x8F4E40), mCountry, r.mCountry, "", 5);
  v.visitVariable(root, *this, W(0x8F6872), mCustomData, r.mCustomData);
  v.visitMap(root, *this, W(0x92D870), mDataMap, r.mDataMap);
  v.visitBitfield(root, *this, W(0xA379A7), mHardwareFlags, r.mHardwareFlags);
  v.visitList(root, *this, W(0xC33B2D), mLatencyList, r.mLatencyList);
  v.visitStruct(root, *this, W(0xC64874), mQosData, r.mQosData);
  v.visitUInt64(root, *this, W(0xD61D34), mUserInfoAttribute, r.mUserInfoAttribute, 0);
  v.visitList(root, *this, W(0xD6CCF4), mObjectIds, r.mObjectIds);
  return true;
}

bool UserSessionExtendedDataUpdate::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserSessionExtendedDataUpdate&>(reference);
  v.visitStruct(root, *this, W(0x921D21), mExtendedData, r.mExtendedData);
  // An update names its user by id alone, whereas NotifyUserAdded brings the user as a struct.
  v.visitInt64(root, *this, W(0xD73A64), mUserId, r.mUserId, 0);
  return true;
}

bool NotifyUserAdded::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const NotifyUserAdded&>(reference);
  v.visitStruct(root, *this, W(0x921D21), mExtendedData, r.mExtendedData);
  v.visitStruct(root, *this, W(0xD73972), mUser, r.mUser);
  return true;
}

bool UserData::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UserData&>(reference);
  v.visitStruct(root, *this, W(0x964874), mExtendedData, r.mExtendedData);
  v.visitBitfield(root, *this, W(0x9AC9F3), mStatusFlags, r.mStatusFlags);
  v.visitStruct(root, *this, W(0xD73972), mUser, r.mUser);
  return true;
}

// kClientTypeMap belongs to no field visited here; callers get it by reference, without a copy.
const TdfEnumMap& GetClientTypeMap() { return kClientTypeMap; }

}  // namespace Vexil
