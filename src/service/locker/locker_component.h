// The Locker component (id 20): the service's store of players' shared
// content. Each item is a ContentInfo record with text attributes, tags and
// named sub-contents (files moved over HTTP to the addresses the record
// carries). This header names the component's commands and errors, holds the
// data classes the game sends and reads, and the proxies of the commands the
// game uses to publish and find its content: createContent, confirmUpload,
// getContentInfo, ListContent and getTopN.
//
// Threads: the service client's thread (the game's main thread).
// Bad input: replies are decoded by the zevu2 decoder with its bounds; texts
// longer than their declared limit are kept whole by the decoder, so readers
// copy them with a bound of their own.
#ifndef ZANVIL_SERVICE_LOCKER_LOCKER_COMPONENT_H_
#define ZANVIL_SERVICE_LOCKER_LOCKER_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"

namespace Vexil {
namespace Locker {

enum Permission : int32_t { PUBLIC = 0, PRIVATE = 1, FRIENDS_ONLY = 2 };
enum ContentStatus : int32_t { ACTIVE = 0, PENDING = 1, SHAREABLE = 4 };
enum UploadStatus : int32_t { SUCCESS = 0, FAILURE = 1 };
enum ReferenceFilter : int32_t { OWNERFLAG = 1, COPYFLAG = 2, LOCKERFLAG = 3, BOOKMARKFLAG = 4, ALLFLAG = 8 };
enum LeaderboardType : int32_t { MOST_RECENT = 0, HIGHEST_RATED = 1, MOST_USED = 2 };
enum PermissionFilter : int32_t { NOFLAG = 0, PUBLICFLAG = 1, PRIVATEFLAG = 2, FRIENDSONLYFLAG = 3, PUBLICFRIENDSFLAG = 4 };

extern const TdfEnumMap kPermissionMap;
extern const TdfEnumMap kContentStatusMap;
extern const TdfEnumMap kUploadStatusMap;
extern const TdfEnumMap kReferenceFilterMap;
extern const TdfEnumMap kPermissionFilterMap;
extern const TdfEnumMap kLeaderboardTypeMap;

constexpr uint32_t LOCKER_ERR_INVALID_CONTENT_ID = 0x30014;
constexpr uint32_t LOCKER_ERR_NOT_AUTHORIZED = 0x90014;
constexpr uint32_t LOCKER_ERR_MAX_SIZE = 0xB0014;
constexpr uint32_t LOCKER_ERR_CONTENT_NOT_FOUND = 0x120014;
constexpr uint32_t LOCKER_ERR_CONTENT_ALREADY_CONFIRMED = 0x210014;
constexpr uint32_t LOCKER_ERR_INVALID_SUBCONTENT_NAME = 0x220014;
constexpr uint32_t LOCKER_ERR_PROFANITY_FILTER = 0x230014;

#define ZV_LOCKER_CLASS(Name)                                                       \
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;              \
  Tdf* clone(uint8_t group) const override { return CloneAs<Name>(group); }         \
  const char* getClassName() const override { return #Name; }                       \
  const char* getFullClassName() const override { return "Vexil::Locker::" #Name; }

class Attribute : public Tdf {
 public:
  explicit Attribute(uint8_t group = kGroupDefault) : Tdf(group), mName(group), mValue(group) {}
  ZV_LOCKER_CLASS(Attribute)
  TdfString mName;   // 32 characters
  TdfString mValue;  // 256 characters
};

class SubContentInfo : public Tdf {
 public:
  explicit SubContentInfo(uint8_t group = kGroupDefault)
      : Tdf(group), mDownloadUrl(group), mUploadUrl(group), mName(group) {}
  ZV_LOCKER_CLASS(SubContentInfo)
  TdfString mDownloadUrl;
  int32_t mStatus = ACTIVE;
  TdfString mUploadUrl;
  TdfString mName;
};

class Tag : public Tdf {
 public:
  explicit Tag(uint8_t group = kGroupDefault) : Tdf(group), mTag(group) {}
  ZV_LOCKER_CLASS(Tag)
  TdfString mTag;
  int32_t mNumber = 0;
};

class ContentInfo : public Tdf {
 public:
  explicit ContentInfo(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttributes(group, "ContentInfo::mAttributes"),
        mLockerType(group),
        mDescription(group),
        mShortText(group),
        mOwnerName(group),
        mDownloadUrl(group),
        mName(group),
        mSubContentInfos(group, "ContentInfo::mSubContentInfos"),
        mTags(group, "ContentInfo::mTags"),
        mUploadUrl(group),
        mThirdText(group) {}
  ZV_LOCKER_CLASS(ContentInfo)
  // The sub-content of that name (exact, case-sensitive), or null.
  SubContentInfo* findSubContent(const char* name) const;

  TdfStructVector<Attribute> mAttributes;
  VexilObjectId mObjectId;
  TdfString mLockerType;
  int32_t mCreationDate = 0;
  int32_t mContentId = 0;
  int64_t mSecondId = 0;
  TdfString mDescription;
  TdfString mShortText;
  int64_t mOwnerId = 0;
  TdfString mOwnerName;
  VexilObjectId mOwnerGroup;
  TdfString mDownloadUrl;
  TdfString mName;
  int32_t mPermission = PUBLIC;
  uint32_t mAverageRating = 0;
  uint32_t mSecondCounter = 0;
  int32_t mThirdCounter = 0;
  int32_t mStatus = ACTIVE;
  TdfStructMap<TdfString, SubContentInfo> mSubContentInfos;
  TdfStructVector<Tag> mTags;
  int32_t mUseCount = 0;
  int32_t mSecondDate = 0;
  uint32_t mFourthCounter = 0xFFFFFFFFu;
  TdfString mUploadUrl;
  TdfString mThirdText;
};

class CreateContentInfoRequest : public Tdf {
 public:
  explicit CreateContentInfoRequest(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttributes(group, "CreateContentInfoRequest::mAttributes"),
        mLockerType(group),
        mDescription(group),
        mName(group),
        mSubContentNames(group),
        mTags(group) {}
  ZV_LOCKER_CLASS(CreateContentInfoRequest)
  TdfStructVector<Attribute> mAttributes;
  TdfString mLockerType;
  int64_t mSecondId = 0;
  TdfString mDescription;
  TdfString mName;
  int32_t mPermission = PUBLIC;
  TdfPrimitiveVector<TdfString> mSubContentNames;
  TdfPrimitiveVector<TdfString> mTags;
};

// createContent, confirmUpload and getContentInfo answer the item as a whole.
#define ZV_LOCKER_INFO_REPLY(Name)                                                        \
  class Name : public Tdf {                                                               \
   public:                                                                                \
    explicit Name(uint8_t group = kGroupDefault) : Tdf(group), mContentInfo(group) {}     \
    ZV_LOCKER_CLASS(Name)                                                                 \
    ContentInfo mContentInfo;                                                             \
  };
ZV_LOCKER_INFO_REPLY(CreateContentInfoResponse)
ZV_LOCKER_INFO_REPLY(ConfirmationResponse)
ZV_LOCKER_INFO_REPLY(GetContentInfoResponse)
ZV_LOCKER_INFO_REPLY(UpdateContentInfoResponse)
#undef ZV_LOCKER_INFO_REPLY

class ConfirmationRequest : public Tdf {
 public:
  explicit ConfirmationRequest(uint8_t group = kGroupDefault) : Tdf(group), mContentInfo(group) {}
  ZV_LOCKER_CLASS(ConfirmationRequest)
  ContentInfo mContentInfo;
  int32_t mUploadStatus = SUCCESS;
};

class GetContentInfoRequest : public Tdf {
 public:
  explicit GetContentInfoRequest(uint8_t group = kGroupDefault) : Tdf(group), mLockerType(group) {}
  ZV_LOCKER_CLASS(GetContentInfoRequest)
  TdfString mLockerType;
  int32_t mContentId = -1;
};

class ListContentRequest : public Tdf {
 public:
  explicit ListContentRequest(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttributes(group, "ListContentRequest::mAttributes"),
        mLockerType(group),
        mTags(group, "ListContentRequest::mTags") {}
  ZV_LOCKER_CLASS(ListContentRequest)
  TdfStructVector<Attribute> mAttributes;
  TdfString mLockerType;
  int64_t mOwnerId = 0;
  VexilObjectId mOwnerGroup;
  int32_t mPermissionFilter = NOFLAG;
  int32_t mReferenceFilter = OWNERFLAG;
  TdfStructVector<Tag> mTags;
};

class ListContentResponse : public Tdf {
 public:
  explicit ListContentResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mContentInfo(group, "ListContentResponse::mContentInfo") {}
  ZV_LOCKER_CLASS(ListContentResponse)
  TdfStructVector<ContentInfo> mContentInfo;
  int32_t mCount = 0;
};

// One condition of a top-N query: {attribute name, operator text, value}.
class LeaderboardFilter : public Tdf {
 public:
  explicit LeaderboardFilter(uint8_t group = kGroupDefault)
      : Tdf(group), mName(group), mOperator(group), mValue(group) {}
  ZV_LOCKER_CLASS(LeaderboardFilter)
  TdfString mName;      // 32 characters
  TdfString mOperator;  // "==" ... ">="
  TdfString mValue;     // 256 characters
};

class GetContentTopNRequest : public Tdf {
 public:
  explicit GetContentTopNRequest(uint8_t group = kGroupDefault)
      : Tdf(group),
        mLockerType(group),
        mFilters(group, "GetContentTopNRequest::mFilters"),
        mText(group),
        mLeaderboardName(group) {}
  ZV_LOCKER_CLASS(GetContentTopNRequest)
  TdfString mLockerType;
  int32_t mRowCount = 0;
  TdfStructVector<LeaderboardFilter> mFilters;
  int32_t mLeaderboardType = MOST_RECENT;
  int32_t mFirstRank = 1;  // counted from 1
  TdfString mText;         // the game leaves it empty
  TdfString mLeaderboardName;
};

class LeaderboardValuesRow : public Tdf {
 public:
  explicit LeaderboardValuesRow(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttrs(group, "LeaderboardValuesRow::mAttrs"),
        mOwnerName(group),
        mTags(group, "LeaderboardValuesRow::mTags") {}
  ZV_LOCKER_CLASS(LeaderboardValuesRow)
  // The value of the named attribute, null when the row has none.
  const char* findAttribute(const char* name) const;
  TdfStructVector<Attribute> mAttrs;
  int32_t mContentId = 0;
  int64_t mOwnerId = 0;
  TdfString mOwnerName;
  int32_t mRowNumber = 0;
  TdfPrimitiveVector<TdfString> mTags;
};

class GetContentTopNResponse : public Tdf {
 public:
  explicit GetContentTopNResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mTopNList(group, "GetContentTopNResponse::mTopNList") {}
  ZV_LOCKER_CLASS(GetContentTopNResponse)
  TdfStructVector<LeaderboardValuesRow> mTopNList;
  int32_t mTotal = 0;
};

// updateContentInfo: the name, description and permission replace the
// item's (a client sends back what it keeps); the attributes given replace
// those of that name. 3 is no permission the store takes: a client's own
// "keep the item's" before it has read the item.
constexpr int32_t kKeepPermission = 3;
class UpdateContentInfoRequest : public Tdf {
 public:
  explicit UpdateContentInfoRequest(uint8_t group = kGroupDefault)
      : Tdf(group),
        mAttributes(group, "UpdateContentInfoRequest::mAttributes"),
        mLockerType(group),
        mDescription(group),
        mName(group),
        mTags(group, "UpdateContentInfoRequest::mTags") {}
  ZV_LOCKER_CLASS(UpdateContentInfoRequest)
  TdfStructVector<Attribute> mAttributes;
  TdfString mLockerType;
  int32_t mContentId = -1;
  int64_t mSecondId = 0;
  TdfString mDescription;
  TdfString mName;
  int32_t mPermission = kKeepPermission;
  TdfPrimitiveVector<TdfString> mTags;
};

// bookmarkContentReference (a favourite) names the item.
class ContentReferenceRequest : public Tdf {
 public:
  explicit ContentReferenceRequest(uint8_t group = kGroupDefault) : Tdf(group), mLockerType(group) {}
  ZV_LOCKER_CLASS(ContentReferenceRequest)
  TdfString mLockerType;
  int32_t mContentId = -1;
};

class UpdateRatingRequest : public Tdf {
 public:
  explicit UpdateRatingRequest(uint8_t group = kGroupDefault) : Tdf(group), mLockerType(group) {}
  ZV_LOCKER_CLASS(UpdateRatingRequest)
  TdfString mLockerType;
  int32_t mContentId = -1;
  uint32_t mRating = 0;
};

// deleteContent: the player's own items, or references (favourites) to others'.
class DeleteContentRequest : public Tdf {
 public:
  explicit DeleteContentRequest(uint8_t group = kGroupDefault)
      : Tdf(group), mLockerType(group), mContentIds(group, "DeleteContentRequest::mContentIds") {}
  ZV_LOCKER_CLASS(DeleteContentRequest)
  TdfString mLockerType;
  TdfPrimitiveVector<int32_t> mContentIds;
};

#undef ZV_LOCKER_CLASS

}  // namespace Locker

class LockerComponent : public Component {
 public:
  static constexpr uint16_t COMPONENT_ID = 20;
  static constexpr uint16_t CMD_CREATE_CONTENT = 1;
  static constexpr uint16_t CMD_CONFIRM_UPLOAD = 3;
  static constexpr uint16_t CMD_UPDATE_CONTENT_INFO = 4;
  static constexpr uint16_t CMD_DELETE_CONTENT = 5;
  static constexpr uint16_t CMD_BOOKMARK_CONTENT_REFERENCE = 7;
  static constexpr uint16_t CMD_UPDATE_RATING = 12;
  static constexpr uint16_t CMD_INCREMENT_USE_COUNT = 13;
  static constexpr uint16_t CMD_GET_CONTENT_INFO = 8;
  static constexpr uint16_t CMD_LIST_CONTENT = 9;
  static constexpr uint16_t CMD_GET_TOP_N = 10;
  static constexpr uint32_t kTimeoutMs = 10000;

  using CreateContentJob = RpcJob<Locker::CreateContentInfoResponse>;
  using ConfirmUploadJob = RpcJob<Locker::ConfirmationResponse>;
  using GetContentInfoJob = RpcJob<Locker::GetContentInfoResponse>;
  using ListContentJob = RpcJob<Locker::ListContentResponse>;
  using GetTopNJob = RpcJob<Locker::GetContentTopNResponse>;
  using NoReplyJob = RpcJob<NoReply>;
  using UpdateContentInfoJob = RpcJob<Locker::UpdateContentInfoResponse>;

  explicit LockerComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  // Registers id 20 with the manager; nothing when it is there already.
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);
  static LockerComponent* find(ComponentManager* manager);

  const char* getComponentName() const override { return "LockerComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getErrorName(uint32_t code) const override;

  // Each proxy answers the job id (0 when no job could be made; the callback
  // is then never called). The callback gets (reply or null, error, job id).
  uint32_t createContent(const CreateContentJob::Callback& callback, Locker::CreateContentInfoRequest& request);
  uint32_t confirmUpload(const ConfirmUploadJob::Callback& callback, Locker::ConfirmationRequest& request);
  uint32_t getContentInfo(const GetContentInfoJob::Callback& callback, Locker::GetContentInfoRequest& request);
  uint32_t listContent(const ListContentJob::Callback& callback, Locker::ListContentRequest& request);
  uint32_t getTopN(const GetTopNJob::Callback& callback, Locker::GetContentTopNRequest& request);
  uint32_t updateContentInfo(const UpdateContentInfoJob::Callback& callback,
                             Locker::UpdateContentInfoRequest& request);
  uint32_t deleteContent(const NoReplyJob::Callback& callback, Locker::DeleteContentRequest& request);
  uint32_t bookmarkContentReference(const NoReplyJob::Callback& callback, Locker::ContentReferenceRequest& request);
  uint32_t updateRating(const NoReplyJob::Callback& callback, Locker::UpdateRatingRequest& request);
  // incrementUseCount names the item as a bookmark does.
  uint32_t incrementUseCount(const NoReplyJob::Callback& callback, Locker::ContentReferenceRequest& request);

 private:
  uint32_t Send(uint16_t command, Tdf* request, RpcJobBase* job);
};

// Cancels the job whose id the slot holds (SDK_ERR_RPC_CANCELED) and clears
// the slot; a slot holding no id beyond the timed flag is left alone.
void CancelLockerJob(JobScheduler& scheduler, uint32_t* job_id_slot);

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_LOCKER_LOCKER_COMPONENT_H_
