/*
 * Describes the locker messages field by field, then sends them as remote calls. Each visit method
 * shows a visitor its struct's fields as tag, value, reference value and default, so one
 * description serves whatever the visitor does with them. The component methods pair a request
 * with a job that holds the caller's callback and pass both through Send to the component manager.
 * The job id that comes back can be kept in a slot and handed to CancelLockerJob. The component
 * has to be registered with createComponent before find can look it up.
 */
#include "service/locker/locker_component.h"

#include <cstring>

namespace Vexil {
namespace Locker {
namespace {
// Moves a 24-bit tag into the upper three bytes and leaves the low byte zero: 0xBA1B65 becomes
// 0xBA1B6500. Each visit method below lists its tags in rising order, so put a new field where it
// keeps that order.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }

const TdfEnumPair kPermissionPairs[] = {{"PUBLIC", 0}, {"PRIVATE", 1}, {"FRIENDS_ONLY", 2}};
// The values have a gap, with SHAREABLE at 4, so a status cannot be used as an index into this
// table.
const TdfEnumPair kContentStatusPairs[] = {{"ACTIVE", 0}, {"PENDING", 1}, {"SHAREABLE", 4}};
const TdfEnumPair kUploadStatusPairs[] = {{"SUCCESS", 0}, {"FAILURE", 1}};
// These are plain choices, not bits to combine: 3 is LOCKERFLAG, not OWNERFLAG with COPYFLAG, and
// ALLFLAG is a value of its own. There is no name for 0.
const TdfEnumPair kReferenceFilterPairs[] = {
    {"OWNERFLAG", 1}, {"COPYFLAG", 2}, {"LOCKERFLAG", 3}, {"BOOKMARKFLAG", 4}, {"ALLFLAG", 8}};
// The numbers are shifted against kPermissionPairs because 0 means no filter here. PRIVATE is 1 as
// a permission but PRIVATEFLAG is 2 as a filter, so one must never be assigned to the other.
const TdfEnumPair kPermissionFilterPairs[] = {
    {"NOFLAG", 0}, {"PUBLICFLAG", 1}, {"PRIVATEFLAG", 2}, {"FRIENDSONLYFLAG", 3}, {"PUBLICFRIENDSFLAG", 4}};
const TdfEnumPair kLeaderboardTypePairs[] = {{"MOST_RECENT", 0}, {"HIGHEST_RATED", 1}, {"MOST_USED", 2}};
}  // namespace

// The counts in these maps are written by hand. Adding a pair to a table above needs its count
// raised too, or the new last entry is out of reach.
const TdfEnumMap kLeaderboardTypeMap = {kLeaderboardTypePairs, 3};
const TdfEnumMap kPermissionMap = {kPermissionPairs, 3};
const TdfEnumMap kContentStatusMap = {kContentStatusPairs, 3};
const TdfEnumMap kUploadStatusMap = {kUploadStatusPairs, 2};
const TdfEnumMap kReferenceFilterMap = {kReferenceFilterPairs, 5};
const TdfEnumMap kPermissionFilterMap = {kPermissionFilterPairs, 5};

// The cast is unchecked, so the reference must be of the same type as the struct visited; this
// holds for the visit methods below as well. They return true whatever the visitor did with the
// fields.
bool Attribute::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const Attribute&>(reference);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 33);
  v.visitString(root, *this, W(0xDA1B35), mValue, r.mValue, "", 257);
  return true;
}

bool SubContentInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const SubContentInfo&>(reference);
  v.visitString(root, *this, W(0x9F5CAC), mDownloadUrl, r.mDownloadUrl, "", 257);
  v.visitEnum(root, *this, W(0xCF4D33), mStatus, r.mStatus, kContentStatusMap, ACTIVE);
  v.visitString(root, *this, W(0xD75CAC), mUploadUrl, r.mUploadUrl, "", 257);
  // The name travels under 0xE29900 here, while Attribute and ContentInfo use 0xBA1B65 for theirs.
  // In ContentInfo, 0xE29900 belongs to mThirdText.
  v.visitString(root, *this, W(0xE29900), mName, r.mName, "", 65);
  return true;
}

// A text together with a number. Other messages carry lists of tags under 0xD219F3, apart from the
// 0xD219C0 used for the text inside one.
bool Tag::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const Tag&>(reference);
  v.visitString(root, *this, W(0xD219C0), mTag, r.mTag, "", 33);
  v.visitInt32(root, *this, W(0xD27A64), mNumber, r.mNumber, 0);
  return true;
}

// The full record of one item. The four info replies and ConfirmationRequest carry it whole, so a
// change to a field here alters all of those messages.
bool ContentInfo::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ContentInfo&>(reference);
  v.visitList(root, *this, W(0x874D32), mAttributes, r.mAttributes);
  v.visitObjectId(root, *this, W(0x8AFA64), mObjectId, r.mObjectId);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt32(root, *this, W(0x8E4874), mCreationDate, r.mCreationDate, 0);
  // The default is 0 here but -1 in the requests that name a single item, so the two must not
  // share one "not set" test.
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, 0);
  v.visitInt64(root, *this, W(0x8EFA64), mSecondId, r.mSecondId, 0);
  v.visitString(root, *this, W(0x925CE3), mDescription, r.mDescription, "", 101);
  v.visitString(root, *this, W(0x926B74), mShortText, r.mShortText, "", 46);
  v.visitInt64(root, *this, W(0x969900), mOwnerId, r.mOwnerId, 0);
  v.visitString(root, *this, W(0x96E86D), mOwnerName, r.mOwnerName, "", 65);
  v.visitObjectId(root, *this, W(0x9F0A64), mOwnerGroup, r.mOwnerGroup);
  v.visitString(root, *this, W(0x9F5CAC), mDownloadUrl, r.mDownloadUrl, "", 257);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 33);
  v.visitEnum(root, *this, W(0xC25CAD), mPermission, r.mPermission, kPermissionMap, PUBLIC);
  v.visitUInt32(root, *this, W(0xCA1D25), mAverageRating, r.mAverageRating, 0);
  v.visitUInt32(root, *this, W(0xCA3BB4), mSecondCounter, r.mSecondCounter, 0);
  v.visitInt32(root, *this, W(0xCE9EA5), mThirdCounter, r.mThirdCounter, 0);
  v.visitEnum(root, *this, W(0xCF4D33), mStatus, r.mStatus, kContentStatusMap, ACTIVE);
  // Keyed by text; findSubContent searches this map. CreateContentInfoRequest uses the same tag
  // for a plain list of names.
  v.visitMap(root, *this, W(0xCF58AC), mSubContentInfos, r.mSubContentInfos);
  v.visitList(root, *this, W(0xD219F3), mTags, r.mTags);
  v.visitInt32(root, *this, W(0xD63BB4), mUseCount, r.mUseCount, 0);
  v.visitInt32(root, *this, W(0xD64874), mSecondDate, r.mSecondDate, 0);
  // The default is the largest value, unlike the 0 of the other counters, so an untouched field
  // differs from a real count of zero.
  v.visitUInt32(root, *this, W(0xD72874), mFourthCounter, r.mFourthCounter, 0xFFFFFFFFu);
  v.visitString(root, *this, W(0xD75CAC), mUploadUrl, r.mUploadUrl, "", 257);
  v.visitString(root, *this, W(0xE29900), mThirdText, r.mThirdText, "", 65);
  return true;
}

// Walks the map from the start and compares names exactly, case included. A null or unknown name
// gives null. The result points at the map's own entry, so the caller must not free it or keep it
// longer than this object.
SubContentInfo* ContentInfo::findSubContent(const char* name) const {
  if (name == nullptr) return nullptr;
  // The cast only opens the map's accessors, and nothing is changed here. It does mean that a
  // caller holding a const ContentInfo receives a writable entry.
  auto& map = const_cast<TdfStructMap<TdfString, SubContentInfo>&>(mSubContentInfos);
  for (uint32_t i = 0; i < map.size(); ++i) {
    if (std::strcmp(map.keyAt(i).c_str(), name) == 0) return map.valueAt(i);
  }
  return nullptr;
}

// Carries no content id and no owner. The id is found in the ContentInfo of the reply, and later
// requests about the item need it.
bool CreateContentInfoRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const CreateContentInfoRequest&>(reference);
  v.visitList(root, *this, W(0x874D32), mAttributes, r.mAttributes);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt64(root, *this, W(0x8EFA64), mSecondId, r.mSecondId, 0);
  v.visitString(root, *this, W(0x925CE3), mDescription, r.mDescription, "", 101);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 33);
  v.visitEnum(root, *this, W(0xC25CAD), mPermission, r.mPermission, kPermissionMap, PUBLIC);
  // Only the names are sent here; the matching entries with their addresses and status are part of
  // ContentInfo.
  v.visitList(root, *this, W(0xCF58AC), mSubContentNames, r.mSubContentNames);
  v.visitList(root, *this, W(0xD219F3), mTags, r.mTags);
  return true;
}

// Writes the visit method of a reply whose only field is mContentInfo. A reply that gains a second
// field needs a method written out in full, as ConfirmationRequest has.
#define ZV_INFO_REPLY_VISIT(Name)                                                  \
  bool Name::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {               \
    v.visitStruct(root, *this, W(0xA6E9AF), mContentInfo,                          \
                  static_cast<const Name&>(reference).mContentInfo);               \
    return true;                                                                   \
  }
ZV_INFO_REPLY_VISIT(CreateContentInfoResponse)
ZV_INFO_REPLY_VISIT(ConfirmationResponse)
ZV_INFO_REPLY_VISIT(GetContentInfoResponse)
ZV_INFO_REPLY_VISIT(UpdateContentInfoResponse)
#undef ZV_INFO_REPLY_VISIT

bool ConfirmationRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ConfirmationRequest&>(reference);
  v.visitStruct(root, *this, W(0xA6E9AF), mContentInfo, r.mContentInfo);
  // SUCCESS is the default, so a failed upload has to be set to FAILURE explicitly.
  v.visitEnum(root, *this, W(0xCF4CF4), mUploadStatus, r.mUploadStatus, kUploadStatusMap, SUCCESS);
  return true;
}

bool GetContentInfoRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const GetContentInfoRequest&>(reference);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  // With -1 as the default, an id of 0 differs from one that was never filled in.
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, -1);
  return true;
}

// Has no field for sub-contents, so this message cannot change them. The item is picked by locker
// type and content id together.
bool UpdateContentInfoRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UpdateContentInfoRequest&>(reference);
  v.visitList(root, *this, W(0x874D32), mAttributes, r.mAttributes);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, -1);
  v.visitInt64(root, *this, W(0x8EFA64), mSecondId, r.mSecondId, 0);
  v.visitString(root, *this, W(0x925CE3), mDescription, r.mDescription, "", 101);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 33);
  // The keep value lies outside the permission names: it travels as a number.
  v.visitInt32(root, *this, W(0xC25CAD), mPermission, r.mPermission, kKeepPermission);
  v.visitList(root, *this, W(0xD219F3), mTags, r.mTags);
  return true;
}

// Names one item by locker type and id. Both bookmarkContentReference and incrementUseCount send
// it, so a field added for one goes out with the other too.
bool ContentReferenceRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ContentReferenceRequest&>(reference);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, -1);
  return true;
}

bool UpdateRatingRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const UpdateRatingRequest&>(reference);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, -1);
  // Shares its tag with ContentInfo::mAverageRating: the same tag carries a single rating on the
  // way out and the average on the way back.
  v.visitUInt32(root, *this, W(0xCA1D25), mRating, r.mRating, 0);
  return true;
}

bool DeleteContentRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const DeleteContentRequest&>(reference);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  // A list under its own tag, 0x8E9933, not the 0x8E9900 of a single id. One request can name
  // several items, but they share one locker type.
  v.visitList(root, *this, W(0x8E9933), mContentIds, r.mContentIds);
  return true;
}

bool ListContentRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ListContentRequest&>(reference);
  v.visitList(root, *this, W(0x874D32), mAttributes, r.mAttributes);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  v.visitInt64(root, *this, W(0x969900), mOwnerId, r.mOwnerId, 0);
  v.visitObjectId(root, *this, W(0x9F0A64), mOwnerGroup, r.mOwnerGroup);
  // Uses the tag that carries a permission elsewhere, but with the filter's numbering: public
  // items are 1 here, not 0.
  v.visitEnum(root, *this, W(0xC25CAD), mPermissionFilter, r.mPermissionFilter, kPermissionFilterMap, NOFLAG);
  // The default is OWNERFLAG, which is 1. A field set to 0 by hand would match no name in the map.
  v.visitEnum(root, *this, W(0xCA59A6), mReferenceFilter, r.mReferenceFilter, kReferenceFilterMap, OWNERFLAG);
  v.visitList(root, *this, W(0xD219F3), mTags, r.mTags);
  return true;
}

bool ListContentResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ListContentResponse&>(reference);
  v.visitList(root, *this, W(0xB2BCB3), mContentInfo, r.mContentInfo);
  // A number sent beside the list, not worked out from it, so loops over the items should use the
  // list's own size.
  v.visitInt32(root, *this, W(0xB73A7A), mCount, r.mCount, 0);
  return true;
}

// One condition made of a name, an operator and a value. All three travel as text, so a number to
// compare with must be written out as text first.
bool LeaderboardFilter::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const LeaderboardFilter&>(reference);
  v.visitString(root, *this, W(0xBA1B65), mName, r.mName, "", 33);
  v.visitString(root, *this, W(0xBF0000), mOperator, r.mOperator, "", 11);
  v.visitString(root, *this, W(0xDA1B35), mValue, r.mValue, "", 257);
  return true;
}

bool GetContentTopNRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const GetContentTopNRequest&>(reference);
  v.visitString(root, *this, W(0x8E3874), mLockerType, r.mLockerType, "", 33);
  // The default is 0 while mFirstRank starts at 1: a request that sets neither starts at rank 1
  // with a row count of 0, so the caller has to choose a count.
  v.visitInt32(root, *this, W(0x8EFD6E), mRowCount, r.mRowCount, 0);
  v.visitList(root, *this, W(0x9ACD32), mFilters, r.mFilters);
  v.visitEnum(root, *this, W(0xB22000), mLeaderboardType, r.mLeaderboardType, kLeaderboardTypeMap,
              MOST_RECENT);
  v.visitInt32(root, *this, W(0xCF4CB4), mFirstRank, r.mFirstRank, 1);
  v.visitString(root, *this, W(0xD219C0), mText, r.mText, "", 33);
  v.visitString(root, *this, W(0xDA9977), mLeaderboardName, r.mLeaderboardName, "", 33);
  return true;
}

// A short form of ContentInfo that reuses its tags for the attributes, content id, owner and tags.
// The description and addresses are left out; getContentInfo fetches them, given the row's id and
// the locker type.
bool LeaderboardValuesRow::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const LeaderboardValuesRow&>(reference);
  v.visitList(root, *this, W(0x874D32), mAttrs, r.mAttrs);
  v.visitInt32(root, *this, W(0x8E9900), mContentId, r.mContentId, 0);
  v.visitInt64(root, *this, W(0x969900), mOwnerId, r.mOwnerId, 0);
  v.visitString(root, *this, W(0x96E86D), mOwnerName, r.mOwnerName, "", 65);
  v.visitInt32(root, *this, W(0xCA1BAB), mRowNumber, r.mRowNumber, 0);
  v.visitList(root, *this, W(0xD219F3), mTags, r.mTags);
  return true;
}

// Returns the value of the first attribute whose name matches exactly. Null means there is no such
// attribute, while an attribute with an empty value gives an empty text, so callers should test
// for null first. The text belongs to the row and must not be used after the row is gone or
// changed.
const char* LeaderboardValuesRow::findAttribute(const char* name) const {
  if (name == nullptr) return nullptr;
  for (uint32_t i = 0; i < mAttrs.size(); ++i) {
    const Attribute* a = mAttrs.at(i);
    // Empty list places are skipped, so one null entry does not end the search.
    if (a != nullptr && std::strcmp(a->mName.c_str(), name) == 0) return a->mValue.c_str();
  }
  return nullptr;
}

bool GetContentTopNResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const GetContentTopNResponse&>(reference);
  v.visitList(root, *this, W(0xB22CB7), mTopNList, r.mTopNList);
  // Sent as a field of its own and not derived from the rows in the list.
  v.visitInt32(root, *this, W(0xCE9EA5), mTotal, r.mTotal, 0);
  return true;
}

}  // namespace Locker

// ---- Component ----

bool LockerComponent::createComponent(ComponentManager* manager) {
  // Only registers the factory under the component id; the manager calls newComponent to make the
  // object. A null manager gives false.
  return manager && manager->addComponent(COMPONENT_ID, &LockerComponent::newComponent);
}

Component* LockerComponent::newComponent(ComponentManager* manager) {
  // Taken from the long-lived group, like the hub's own parts.
  return GroupNew<LockerComponent>(kGroupLongLived, manager);
}

LockerComponent* LockerComponent::find(ComponentManager* manager) {
  // The cast is unchecked. It relies on this id being registered with newComponent and no other
  // factory.
  return manager ? static_cast<LockerComponent*>(manager->getComponent(COMPONENT_ID)) : nullptr;
}

const char* LockerComponent::getCommandName(uint16_t command_id) const {
  // The position is the command id, so an entry must never be inserted in the middle or reordered.
  // Ids start at 1, hence the empty first entry: 5 gives "deleteContent", and 16, one past the
  // end, gives an empty text rather than null.
  static const char* const kNames[] = {"",
                                       "createContent",
                                       "createSubContent",
                                       "confirmUpload",
                                       "updateContentInfo",
                                       "deleteContent",
                                       "copyContentReference",
                                       "bookmarkContentReference",
                                       "getContentInfo",
                                       "ListContent",
                                       "getTopN",
                                       "getLeaderboardView",
                                       "updateRating",
                                       "incrementUseCount",
                                       "setOwnerGroup",
                                       "removeOwnerGroup"};
  return command_id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[command_id] : "";
}

const char* LockerComponent::getErrorName(uint32_t code) const {
  // The low 16 bits name the component and the high 16 bits the error within it. With this
  // component's id below, 0x0012 above is 18, LOCKER_ERR_CONTENT_NOT_FOUND. A code from another
  // component gives an empty text, even where its error number matches.
  if ((code & 0xFFFF) != COMPONENT_ID) return "";
  switch (code >> 16) {
    case 2: return "LOCKER_ERR_INVALID_LEADERBOARD_VIEW";
    case 3: return "LOCKER_ERR_INVALID_CONTENT_ID";
    case 5: return "LOCKER_ERR_ATTR_NOT_FOUND";
    case 6: return "LOCKER_ERR_INVALID_LOCKER_TYPE";
    case 7: return "LOCKER_ERR_UNKNOWN_STATUS";
    case 8: return "LOCKER_ERR_INVALID_PERMISSION_TYPE";
    case 9: return "LOCKER_ERR_NOT_AUTHORIZED";
    case 10: return "LOCKER_ERR_MAX_ITEMS_REACHED";
    case 11: return "LOCKER_ERR_MAX_SIZE";
    case 12: return "LOCKER_ERR_INVALID_ENTITY_ID";
    case 13: return "LOCKER_ERR_INVALID_GROUP_ID";
    case 15: return "LOCKER_ERR_NON_SEARCHABLE_ATTR";
    case 17: return "LOCKER_ERR_NOT_ACTIVE";
    case 18: return "LOCKER_ERR_CONTENT_NOT_FOUND";
    case 19: return "LOCKER_ERR_INVALID_LEADERBOARD_TYPE";
    case 22: return "LOCKER_ERR_INVALID_REFERENCE";
    case 23: return "LOCKER_ERR_SUBCONTENT_ALREADY_EXISTS";
    case 24: return "LOCKER_ERR_ACTION_NOT_ALLOWED";
    case 25: return "LOCKER_ERR_INVALID_REFERENCE_TYPE";
    case 26: return "LOCKER_ERR_INVALID_ATTRIBUTE_NAME";
    case 27: return "LOCKER_ERR_ATTRIBUTE_VALUE_NOT_MATCH_WITH_TYPE";
    case 28: return "LOCKER_ERR_NO_OWNER_GROUP";
    case 29: return "LOCKER_ERR_INVALID_OWNER_GROUP";
    case 30: return "LOCKER_ERR_INVALID_ENTITY_AND_GROUP_ID";
    case 31: return "LOCKER_ERR_LEADERBOARD_NOT_SUPPORTED";
    case 32: return "LOCKER_ERR_TOO_MANY_SUBCONTENT_ITEMS";
    case 33: return "LOCKER_ERR_CONTENT_ALREADY_CONFIRMED";
    case 34: return "LOCKER_ERR_INVALID_SUBCONTENT_NAME";
    case 35: return "LOCKER_ERR_PROFANITY_FILTER";
    // Numbers without a name, such as 4, 14, 16, 20 and 21, end here. The result is never null, so
    // it can be printed directly.
    default: return "";
  }
}

uint32_t LockerComponent::Send(uint16_t command, Tdf* request, RpcJobBase* job) {
  // NewJob's result is passed in untested by the methods below, so this one check covers them.
  // When there is no job nothing is sent, the callback never runs, and 0 is the caller's only sign
  // of it.
  if (!job) return 0;
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, command, request, job, 0, kTimeoutMs);
}

uint32_t LockerComponent::createContent(const CreateContentJob::Callback& callback,
                                        Locker::CreateContentInfoRequest& request) {
  // The command id appears twice, in the job and in the request, and both must name the same
  // command. The same holds for the calls that follow.
  return Send(CMD_CREATE_CONTENT, &request, NewJob<CreateContentJob>(COMPONENT_ID, CMD_CREATE_CONTENT, callback));
}

uint32_t LockerComponent::confirmUpload(const ConfirmUploadJob::Callback& callback,
                                        Locker::ConfirmationRequest& request) {
  // Sends back a ContentInfo, the type createContent's reply delivers, together with the upload
  // result.
  return Send(CMD_CONFIRM_UPLOAD, &request, NewJob<ConfirmUploadJob>(COMPONENT_ID, CMD_CONFIRM_UPLOAD, callback));
}

uint32_t LockerComponent::getContentInfo(const GetContentInfoJob::Callback& callback,
                                         Locker::GetContentInfoRequest& request) {
  return Send(CMD_GET_CONTENT_INFO, &request,
              NewJob<GetContentInfoJob>(COMPONENT_ID, CMD_GET_CONTENT_INFO, callback));
}

uint32_t LockerComponent::listContent(const ListContentJob::Callback& callback, Locker::ListContentRequest& request) {
  // Replies with full records, whereas getTopN gives the shorter leaderboard rows.
  return Send(CMD_LIST_CONTENT, &request, NewJob<ListContentJob>(COMPONENT_ID, CMD_LIST_CONTENT, callback));
}

uint32_t LockerComponent::getTopN(const GetTopNJob::Callback& callback,
                                  Locker::GetContentTopNRequest& request) {
  return Send(CMD_GET_TOP_N, &request, NewJob<GetTopNJob>(COMPONENT_ID, CMD_GET_TOP_N, callback));
}

uint32_t LockerComponent::updateContentInfo(const UpdateContentInfoJob::Callback& callback,
                                            Locker::UpdateContentInfoRequest& request) {
  return Send(CMD_UPDATE_CONTENT_INFO, &request,
              NewJob<UpdateContentInfoJob>(COMPONENT_ID, CMD_UPDATE_CONTENT_INFO, callback));
}

uint32_t LockerComponent::deleteContent(const NoReplyJob::Callback& callback, Locker::DeleteContentRequest& request) {
  // NoReplyJob is used where the callback gets no reply struct. Deleting, bookmarking, rating and
  // counting a use share it, and only the command id tells these jobs apart.
  return Send(CMD_DELETE_CONTENT, &request, NewJob<NoReplyJob>(COMPONENT_ID, CMD_DELETE_CONTENT, callback));
}

uint32_t LockerComponent::bookmarkContentReference(const NoReplyJob::Callback& callback,
                                                   Locker::ContentReferenceRequest& request) {
  return Send(CMD_BOOKMARK_CONTENT_REFERENCE, &request,
              NewJob<NoReplyJob>(COMPONENT_ID, CMD_BOOKMARK_CONTENT_REFERENCE, callback));
}

uint32_t LockerComponent::updateRating(const NoReplyJob::Callback& callback, Locker::UpdateRatingRequest& request) {
  return Send(CMD_UPDATE_RATING, &request, NewJob<NoReplyJob>(COMPONENT_ID, CMD_UPDATE_RATING, callback));
}

uint32_t LockerComponent::incrementUseCount(const NoReplyJob::Callback& callback,
                                            Locker::ContentReferenceRequest& request) {
  return Send(CMD_INCREMENT_USE_COUNT, &request,
              NewJob<NoReplyJob>(COMPONENT_ID, CMD_INCREMENT_USE_COUNT, callback));
}

// Cancels the job whose id is in the slot and then clears the slot, so calling it twice does no
// harm. A null slot is accepted.
void CancelLockerJob(JobScheduler& scheduler, uint32_t* slot) {
  // The flag is masked out for this test, so a slot holding only kJobTimedFlag counts as empty.
  // The cancel call below gets the value with its flag intact.
  if (slot == nullptr || (*slot & ~kJobTimedFlag) == 0) return;
  scheduler.cancelJob(*slot, SDK_ERR_RPC_CANCELED);
  *slot = 0;
}

}  // namespace Vexil
