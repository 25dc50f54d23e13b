// ZanvilLocker, the game's client of the content store: the query slots in
// which lists of shared creations are fetched (own lists through ListContent,
// paged by the game; leaderboards through getTopN, paged by the service),
// the table of thumbnail downloads for the first six rows of a reply, and
// the download of one item with its acceptance. Requests go through the
// Locker component of the online core; files through the online file cache
// and the core's content transfer.
//
// Slots: group 1 and group 2 hold one leaderboard record each, group 3 four
// list records and group 4 one. A slot stays reserved whatever its request
// start answered until its handle is released.
//
// Threads: main thread only; replies arrive while the online core pumps the
// hub. Bad input: rows are copied with bounds (content_view.h); the persona
// name is percent-encoded into addresses, and an address that would not fit
// is not requested; downloads are accepted only as content_acceptance.h
// says.
#ifndef ZANVIL_ONLINE_LOCKER_ZANVIL_LOCKER_H_
#define ZANVIL_ONLINE_LOCKER_ZANVIL_LOCKER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "online/content/content_services.h"
#include "online/locker/content_view.h"
#include "online/module/content_upload.h"
#include "online/module/http_transfer.h"
#include "online/module/online_delegate.h"

class OnlineLockerFileCache;
namespace Vexil {
class NoReply;
class User;
namespace Locker {
class UpdateContentInfoResponse;
class ListContentResponse;
class GetContentTopNResponse;
class GetContentInfoResponse;
}  // namespace Locker
}  // namespace Vexil

struct QueryFilterValue {
  int32_t op = 0;
  int32_t value = kMetadataUnsetInt;  // unset: no filter
};

struct QueryNameFilter {
  int32_t op = 0;
  char text[64] = {};
  uint8_t set = 0;
};

struct LockerQuery {
  int64_t ownerId = 0;
  int32_t contentType = 3;
  int32_t firstRow = 0;
  int32_t rowCount = 6;
  uint8_t listFlag = 0;
  QueryFilterValue level, puzzle, challenge;
  QueryNameFilter name;
};

struct QueryHandle {
  int32_t status = 2;  // 0 started, 1 busy, 2 refused
  int32_t group = 0;
  int32_t index = 0;
};

using QueryCompletion = Delegate<int32_t, int32_t, int32_t>;  // (status, group, index)

class ZanvilLocker;

// One item operation's request of one locker type: at most one at a time.
struct ItemOperation {
  enum Kind : int32_t { kDelete, kUseCount, kUpdate, kFavourite, kRate, kReport, kInfo, kKinds };
  ZanvilLocker* owner = nullptr;
  int32_t kind = kDelete, type = 1;
  uint32_t jobId = 0;
  bool busy = false;
  Delegate<int32_t> callback;
  int32_t permission = 3;  // an update's: 3 keeps the item's
  int32_t challenge = kMetadataUnsetInt;
  int32_t moderation = kMetadataUnsetInt;  // an update's moderation_state
  int32_t featured = kMetadataUnsetInt;    // an update's featured_content
  uint32_t rating = 0;                     // a rating's stars
  int32_t reason = 0;                      // a report's reason code

  // The item as the store read it: an update sends it back with its
  // changes, a report files the petition against it.
  void OnInfo(Vexil::Locker::GetContentInfoResponse* reply, uint32_t error, uint32_t jobId);
  void OnPetition(uint32_t error);

  void Finish(int32_t status);
  void OnNoReply(Vexil::NoReply* reply, uint32_t error, uint32_t jobId);
  void OnUpdated(Vexil::Locker::UpdateContentInfoResponse* reply, uint32_t error, uint32_t jobId);
};

class QueryRecord {
 public:
  virtual ~QueryRecord() = default;
  virtual void Release() = 0;
  virtual int32_t GetRowCount() const = 0;
  virtual int32_t GetTotal() const = 0;
  virtual int32_t GetTotal2() const = 0;
  virtual const LockerContentView* GetRow(int32_t i) = 0;

  int32_t state = 0;  // 0 free, 1 reserved, 2 request outstanding, 3 reply held
  int32_t flags = 0;  // bit 0: fetch thumbnails with the reply; bit 1: they were fetched
  int32_t group = 0, index = 0;
  QueryCompletion completion;
  ContentMetadata filter;
  ZanvilLocker* owner = nullptr;
  uint32_t jobId = 0;

  // Cancels the outstanding request, if any.
  void CancelJob();

 protected:
  void Finish(int32_t status);
};

// A ListContent page, cut by the game.
class ListRecord : public QueryRecord {
 public:
  void Release() override;
  int32_t GetRowCount() const override { return pageEnd - pageBegin; }
  int32_t GetTotal() const override { return replyRows; }
  int32_t GetTotal2() const override { return countWord; }
  const LockerContentView* GetRow(int32_t i) override;
  void OnReply(Vexil::Locker::ListContentResponse* reply, uint32_t error, uint32_t jobId);
  // Orders rows (0 newest, 1 best rated, 2 most used; others as they came)
  // and cuts [first, first + count).
  static void SortRows(std::vector<ContentItemRow>* rows, int32_t sortOrder);

  std::vector<ContentItemRow> rows;
  int32_t sortOrder = 0, firstRow = 0, rowCount = 0;
  int32_t pageBegin = 0, pageEnd = 0, replyRows = 0, countWord = 0;
  bool error = false;
  ContentInfoView view;
};

// A getTopN page, cut by the service.
class TopNRecord : public QueryRecord {
 public:
  explicit TopNRecord(int32_t lockerType) : view(lockerType) {}
  void Release() override;
  int32_t GetRowCount() const override { return static_cast<int32_t>(rows.size()); }
  int32_t GetTotal() const override { return total; }
  int32_t GetTotal2() const override { return total; }
  const LockerContentView* GetRow(int32_t i) override;
  void OnReply(Vexil::Locker::GetContentTopNResponse* reply, uint32_t error, uint32_t jobId);

  std::vector<LeaderboardRow> rows;
  int32_t total = 0;
  LeaderboardRowView view;
};

// The favourites query: the player's bookmarked "Snapshot" items, then the
// bookmarked picks, each fetched in a list record of its own and gathered
// here (at most 100 rows), then sorted.
class CompositeRecord : public QueryRecord {
 public:
  static constexpr size_t kRows = 100;
  void Release() override;
  int32_t GetRowCount() const override;
  int32_t GetTotal() const override { return static_cast<int32_t>(rows.size()); }
  int32_t GetTotal2() const override { return static_cast<int32_t>(rows.size()); }
  const LockerContentView* GetRow(int32_t i) override;
  // A stage's list record finished.
  void OnStage(int32_t status, int32_t group, int32_t index);

  QueryHandle stage1{0, 0, 0}, stage2{0, 0, 0};
  std::vector<ContentItemRow> rows;
  int32_t stage = 0, sortOrder = 0, firstRow = 0, rowCount = 0;
  ContentInfoView view;

  void Complete(int32_t status);
};

// The player's favourites: {locker type, content id} pairs, at most 100.
struct FavouriteSet {
  static constexpr int kPairs = 100;
  bool loaded = false;
  int32_t total = 0;
  int count = 0;
  ContentHandle pairs[kPairs];
  QueryHandle handle{0, 0, 0};
  // False (nothing added) when the set is full.
  bool Append(const ContentHandle& h);
};

struct ThumbnailEntry {
  char idText[20] = {};  // the hash as "%d": what follows "GAL:" in the image name
  uint32_t hash = 0;
  ContentHandle handle;
  int32_t state = 0;  // 0 free, 1 requested, 2 ready, 3 failed
};

// (locker type, content id, entry, status): 1 ready, 2 failed, 0 released.
using ThumbnailListener = Delegate<int32_t, int32_t, const ThumbnailEntry&, int32_t>;

// What a moderator's republish hands its container callback: the
// downloaded container and the video to go with the pick (none: null, 0).
struct PickContainer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  const uint8_t* video = nullptr;
  uint32_t videoSize = 0;
};

class ZanvilLocker {
 public:
  static constexpr int kThumbnails = 50;
  static constexpr int kThumbnailRows = 6;
  static constexpr uint32_t kDownloadCapacity = 373824;
  static ZanvilLocker* sInstance;

  ZanvilLocker();
  ~ZanvilLocker();
  ZanvilLocker(const ZanvilLocker&) = delete;
  ZanvilLocker& operator=(const ZanvilLocker&) = delete;

  // Update: reads the moderation setting once the service is ready and
  // drives the thumbnail downloads (clock in milliseconds).
  void Update(int64_t nowMs);
  // Cancels every request and lets go of files and HTTP clients; called
  // before the online core goes.
  void CancelAllRequests();

  QueryHandle StartQuery(int32_t kind, const LockerQuery& query, const QueryCompletion& completion);
  // Null for groups and indices that name no record.
  QueryRecord* GetQuery(int32_t group, int32_t index);
  void ReleaseQuery(QueryHandle* handle);

  // The favourites query of a composite record (query kind 8); status 2
  // when no list record is free for its first stage.
  QueryHandle StartComposite(CompositeRecord* record, int32_t firstRow, int32_t rowCount);
  // Starts loading the favourites set (the update does once the service is
  // ready); false when no composite record is free.
  bool LoadFavourites();
  bool IsFavourite(const LockerContentView& row) const;
  // A favourite the store took (on) or dropped (off), into the set.
  void NoteFavourite(const ContentHandle& item, bool on);
  const FavouriteSet& favourites() const { return favourites_; }

  // Counts the free places of the player's published gallery: the list's
  // count word less the items it holds. The callback gets (status, free
  // places), 0 places on a failure. Start status 0, or 2 (nothing called)
  // when no list record is free or the request cannot be sent.
  int32_t GetFreePublishSlots(const Delegate<int32_t, int32_t>& callback);

  bool RequestThumbnail(const char* url, const ContentHandle& handle);
  void ReleaseThumbnails(QueryRecord* record);
  void ReleaseAllThumbnails();
  // {data, size} of the picture named "GAL:" + id text; {null, 0} otherwise.
  std::pair<const uint8_t*, uint32_t> GetCachedFile(const char* idText) const;
  int usedThumbnails() const { return thumbnailCount_; }
  const ThumbnailEntry& thumbnail(int i) const { return thumbnails_[i]; }
  ThumbnailListener thumbnailListener;

  // Downloads one item into the module's buffer and accepts it (status 0)
  // or refuses it (2, downloadMessage() says why). 0 started, 1 busy (either
  // type's download runs), 2 refused.
  int DownloadContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  const uint8_t* downloadData() const { return download_.get(); }
  uint32_t downloadSize() const { return downloadSize_; }
  const datamodel::SnapshotProfile& downloadProfile() const { return downloadProfile_; }
  const ContentItemRow& downloadItem() const { return downloadItem_; }
  const std::string& downloadMessage() const { return downloadMessage_; }

  // Publishes a content container as a "Snapshot": the persona goes into
  // its profile as the last author (and the original one when that is
  // empty), its MD5 becomes the "hash" attribute, the profile's fields the
  // metadata, and its picture the "thumbnail" part. 0 started, 1 busy, 2
  // refused (no service, an empty or unreadable container). The callback
  // gets the transfer's error, 0 only when every part arrived.
  int UploadContent(const uint8_t* data, uint32_t size, int32_t permission,
                    const Delegate<uint32_t>& callback);
  // The metadata of an upload: every field "==", the profile's type, ids,
  // sparks and score (extra in the top 4 bits), the source item as
  // original_content_id (bit 31 for picks), moderation 0, the author and
  // the hash.
  static void FillUploadMetadata(const datamodel::SnapshotProfile& profile, const char* author,
                                 const char* md5, ContentMetadata* out);
  // A profile's UTF-16 text as 8-bit (other characters as '?').
  static std::string NarrowName(const uint16_t* text, size_t room);
  bool uploading() const { return upload_ != nullptr && !uploadFinished_; }
  // The upload under way or just ended (its created item, a part's
  // failure); null once it was freed at the next update.
  const UploadHolder* lastUpload() const { return upload_.get(); }

  // Item operations on one stored item, each with one request per locker
  // type (1 "Snapshot", 2 "QvPick") at a time: 0 started, 1 busy, 2
  // refused (another type, no service). The callback gets 0 on success, 2
  // on a failure or time-out.
  int DeleteContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  int IncrementUseCount(int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  // A bookmark of the item (DeleteContent drops it). A busy "Snapshot"
  // favourite also answers its callback at once with 1.
  int FavouriteContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  // Permission 0 public, 1 private, 2 friends only; 3 keeps the item's.
  // The item is read first: its name, description and (for 3) permission
  // go back unchanged.
  int SetPermission(int32_t permission, int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  int SetChallenge(int32_t challenge, int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  // A moderator's: the item's moderation state (0 not moderated, 1
  // moderated, 2 pick, 3 banned, 4 deleted pick) or whether a pick is
  // featured (0 or 1), sent back with the rest of the item as it was.
  int SetModeration(int32_t state, int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  int SetFeatured(int32_t featured, int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  // Reads one item's record (infoItem() once the callback got 0).
  int GetContentInfo(int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  const ContentItemRow& infoItem() const { return infoItem_; }
  // Stars 0-5 for a "Snapshot" (type 1 only).
  int RateContent(int32_t type, int32_t contentId, uint32_t rating, const Delegate<int32_t>& callback);
  // A petition (reason code 0-12) against the item as the store reads it:
  // its own object reference and owner, never ones made up here.
  int ReportContent(int32_t type, int32_t contentId, int32_t reason, const Delegate<int32_t>& callback);
  // A moderator turns a player's snapshot into an official pick: it is
  // downloaded (and accepted whole), marked moderated as a pick, offered
  // to `container` (which may add a video), and uploaded as a "QvPick"
  // with the given creation date and challenge, its author looked up from
  // the profile. 0 started, 1 busy (a download or pick upload runs), 2
  // refused (a pick, no service). `done` gets 0, 1/2 for a step that failed
  // or would not start, or the pick upload's transfer error.
  int RepublishAsPick(int32_t creationDate, int32_t challengeId, int32_t type, int32_t contentId,
                      const Delegate<PickContainer*>& container, const Delegate<uint32_t>& done);
  // The pick-upload step of a republish on its own: `container` (or, when
  // it is empty, the creation in user slot 0) goes up as a "QvPick" under
  // its original author (looked up by id). 0 started, 1 busy, 2 refused
  // (no service, no readable container); `done` gets the transfer's error.
  int UploadPick(const PickContainer& container, const Delegate<uint32_t>& done);
  // The pick upload under way or last ended (its created item).
  const UploadHolder* lastPickUpload() const { return pickUpload_.get(); }
  bool republishing() const { return republish_.running; }
  const ItemOperation& itemOperation(int32_t kind, int32_t type) const { return items_[kind][type - 1]; }
  // The item an update read (what it sends back, for the tests).
  void OnItemInfoForTest(int32_t type, Vexil::Locker::GetContentInfoResponse* reply,
                         int32_t kind = ItemOperation::kUpdate) {
    items_[kind][type - 1].OnInfo(reply, 0, 0);
  }
  void AnswerItemForTest(int32_t kind, int32_t type, uint32_t error) {
    items_[kind][type - 1].OnNoReply(nullptr, error, 0);
  }

  // The persona name of a user through the service's user manager: the
  // callback gets it, or null for a user it does not know; null at once
  // without a user manager. Cancelled lookups call nothing.
  void LookupUser(int64_t userId, const Delegate<const char*>& callback);
  static int64_t GetLocalUserId();
  // A junior account (the gallery leaves some lists out for it).
  static bool IsLocalUserJunior();
  std::string GetLocalPersonaName() const;
  // What an upload names as the original author: the local user's id in
  // decimal (the persona when there is no user id).
  std::string LocalAuthorText() const;
  // Test seams: a persona without a service, and the moderation setting.
  void SetPersonaForTest(const char* persona) { personaOverride_ = persona ? persona : ""; }
  void SetAllowUnmoderated(bool allow) { allowUnmoderated_ = allow; }
  // Requests are described into the list instead of sent (each takes a
  // job id of its own); null sends again.
  void SetRequestsForTest(std::vector<std::string>* sent) { sentForTest_ = sent; }

  // The address with "&pers=" and the percent-encoded persona; false when
  // it would not fit in `room` bytes.
  static bool PersonaAddress(const char* address, const std::string& persona, size_t room, std::string* out);

  // Replies (public for the tests that play the service).
  void OnInfoReply(Vexil::Locker::GetContentInfoResponse* reply, uint32_t error, uint32_t jobId);
  void OnDownloaded(const HttpTransferResult& result);
  void OnThumbnailDownloaded(const HttpTransferResult& result);

 private:
  friend class QueryRecord;
  friend struct ItemOperation;
  int StartItem(int32_t kind, int32_t type, int32_t contentId, const Delegate<int32_t>& callback);
  ItemOperation items_[ItemOperation::kKinds][2];
  friend class ListRecord;
  friend class TopNRecord;
  friend class CompositeRecord;
  ListRecord* FreeListRecord(int32_t group);
  void NextStage(CompositeRecord* record);
  int32_t StartList(ListRecord* record, int64_t owner, int32_t sortOrder, uint8_t listFlag,
                    int32_t referenceMask, int32_t firstRow, int32_t rowCount,
                    const char* lockerType = "Snapshot");
  int32_t StartTopN(TopNRecord* record, const char* board, int32_t orderFlag, int32_t firstRow,
                    int32_t rowCount, bool excludePicks);
  void Replied(QueryRecord* record, int32_t status);
  void FinishDownload(int32_t status, const std::string& message);
  void FreeFinishedUpload();
  void OnUserLookedUp(uint32_t error, uint32_t jobId, Vexil::User* user);
  struct PendingLookup {
    uint32_t job = 0;
    Delegate<const char*> callback;
  };
  std::vector<PendingLookup> lookups_;
  // The republish under way, step by step.
  struct Republish {
    bool running = false;
    int32_t creationDate = 0, challengeId = 0, type = 0, contentId = 0;
    Delegate<PickContainer*> container;
    Delegate<uint32_t> done;
    PickContainer record;
    datamodel::SnapshotProfile profile{};
  };
  Republish republish_;
  std::unique_ptr<UploadHolder> pickUpload_;
  bool pickFinished_ = false;
  void RepublishDownloaded(int32_t status);
  void RepublishModerated(int32_t status);
  void LookUpPickAuthor();
  void RepublishUpload(const char* persona);
  std::vector<uint8_t> pickData_;
  void EndRepublish(uint32_t status);
  void WatchCore();
  bool EnsureCache();

  TopNRecord topN_[2];
  ListRecord lists_[5];
  CompositeRecord composites_[2];
  Delegate<int32_t, int32_t> freeSlotsCallback_;
  QueryHandle freeSlotsHandle_{0, 0, 0};
  FavouriteSet favourites_;
  ThumbnailEntry thumbnails_[kThumbnails];
  int thumbnailCount_ = 0;
  std::unique_ptr<OnlineLockerFileCache> cache_;
  bool cacheWatched_ = false;
  std::unique_ptr<uint8_t[]> download_;
  uint32_t downloadSize_ = 0;
  uint32_t downloadJob_[2] = {};
  bool downloading_ = false;
  int32_t downloadType_ = 0;
  Delegate<int32_t> downloadCallback_;
  ContentItemRow downloadItem_;
  ContentItemRow infoItem_;
  datamodel::SnapshotProfile downloadProfile_{};
  std::string downloadMessage_;
  std::unique_ptr<UploadHolder> upload_;
  std::vector<uint8_t> uploadData_;
  Delegate<uint32_t> uploadCallback_;
  bool uploadFinished_ = false;
  std::string personaOverride_;
  std::vector<std::string>* sentForTest_ = nullptr;
  uint32_t fakeJob_ = 0;
  bool allowUnmoderated_ = true;
  int updateState_ = 0;
};

#endif  // ZANVIL_ONLINE_LOCKER_ZANVIL_LOCKER_H_
