/*
 * Runs the client side of the content store: list and board queries with the pictures of their
 * rows, downloads, uploads, republishing a snapshot as a pick, and the local user's favourites. A
 * query takes one of a fixed set of records, which goes from state 0 (free) through 1 (taken) and
 * 2 (sent) to 3 (answered) and is free again only after Release. The reply handler copies the
 * rows, calls the caller's completion and then lets Replied ask for pictures. Longer jobs are
 * chains in which each reply starts the next step, and download_ is shared by downloads and
 * republishing, so only one may use it at a time. CancelAllRequests undoes all of it and has to
 * run before the online core goes.
 */
#include "online/locker/zanvil_locker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/memory/memory_map.h"
#include "gameplay/levelstore/level_storage.h"
#include "online/content/content_metadata.h"
#include "online/locker/content_acceptance.h"
#include "online/module/file_cache.h"
#include "online/module/online_core.h"
#include "service/hub/user_manager.h"
#include "service/hub/vexil_hub.h"
#include "service/locker/locker_component.h"
#include "service/login/login_manager.h"

ZanvilLocker* ZanvilLocker::sInstance = nullptr;

namespace {
constexpr uint32_t kLoggedIn = 11;
constexpr size_t kAddressRoom = 1024;

bool Ready() { return OnlineCore::sInstance != nullptr && OnlineCore::sInstance->state() == kLoggedIn; }

// Gives the component without asking for a login; DownloadContent, UploadContent and UploadPick
// test Ready() as well.
Vexil::LockerComponent* Locker() {
  return OnlineCore::sContentComponents != nullptr ? OnlineCore::sContentComponents->locker : nullptr;
}

void WriteAttributes(const ContentMetadata& filter, Vexil::TdfStructVector<Vexil::Locker::Attribute>* out) {
  std::vector<MetadataAttribute> attributes;
  ContentMetadataText::WriteAttributes(filter, &attributes);
  for (const MetadataAttribute& a : attributes) {
    // When the request has no more room the remaining attributes are left off and the request
    // still goes out.
    Vexil::Locker::Attribute* place = out->pull_back();
    if (place == nullptr) break;
    place->mName.set(a.name.c_str());
    place->mValue.set(a.value.c_str());
  }
}

void AddFilter(Vexil::TdfStructVector<Vexil::Locker::LeaderboardFilter>* out, const char* name,
               const char* value, const char* op) {
  Vexil::Locker::LeaderboardFilter* f = out->pull_back();
  if (f == nullptr) return;
  f->mName.set(name);
  f->mValue.set(value);
  f->mOperator.set(op);
}

void CopyNumeric(const QueryFilterValue& from, int32_t* value, int32_t* op) {
  *value = from.value;
  *op = from.op;
}
}  // namespace

// ---- Records ----

void QueryRecord::Finish(int32_t status) {
  // The state is set first because Release gives pictures back only for an answered record. The
  // completion may release the record, which clears its flags, so Replied then asks for nothing.
  // Replied comes last because a picture the cache already holds is reported from inside its
  // request, and by then the caller has its rows.
  state = 3;
  QueryCompletion done = completion.Take();
  done(status, group, index);
  if (owner != nullptr) owner->Replied(this, status);
}

void QueryRecord::CancelJob() {
  if (OnlineCore::sContentComponents != nullptr && OnlineCore::sContentComponents->scheduler != nullptr) {
    Vexil::CancelLockerJob(*OnlineCore::sContentComponents->scheduler, &jobId);
  }
  // Cleared here too, since without a scheduler the cancel above does not run.
  jobId = 0;
}

// Sorts from high to low: 0 by creation date, 1 by average rating, 2 by use count; another value
// leaves the order alone. The sort is stable, so dates 5, 9, 5 become 9 and then the two 5s in the
// order they arrived.
void ListRecord::SortRows(std::vector<ContentItemRow>* rows, int32_t sortOrder) {
  auto by = [rows](auto key) {
    std::stable_sort(rows->begin(), rows->end(),
                     [key](const ContentItemRow& a, const ContentItemRow& b) { return key(a) > key(b); });
  };
  if (sortOrder == 0) by([](const ContentItemRow& r) { return r.creationDate; });
  if (sortOrder == 1) by([](const ContentItemRow& r) { return r.averageRating; });
  if (sortOrder == 2) by([](const ContentItemRow& r) { return r.useCount; });
}

// Keeps the whole reply, sorts it and cuts the page here, because StartList does not send the page
// to the service. A failure gives status 2 and no rows.
void ListRecord::OnReply(Vexil::Locker::ListContentResponse* reply, uint32_t err, uint32_t) {
  jobId = 0;
  rows.clear();
  pageBegin = pageEnd = replyRows = countWord = 0;
  error = err != 0 || reply == nullptr;
  if (!error) {
    for (uint32_t i = 0; i < reply->mContentInfo.size(); ++i) {
      const Vexil::Locker::ContentInfo* info = reply->mContentInfo.at(i);
      if (info == nullptr) continue;
      rows.emplace_back();
      CopyRow(*info, &rows.back());
    }
    SortRows(&rows, sortOrder);
    const int32_t n = static_cast<int32_t>(rows.size());
    // With 10 rows, firstRow 8 and rowCount 5 the page is 8 up to, but not including, 10. A
    // firstRow of 10 or a negative one leaves the page empty, and a negative rowCount counts as 0.
    if (firstRow >= 0 && firstRow < n) {
      pageBegin = firstRow;
      pageEnd = firstRow + std::min(std::max(rowCount, 0), n - firstRow);
    }
    replyRows = n;
    countWord = reply->mCount;
  }
  Finish(error ? 2 : 0);
}

// i counts from the start of the page, not of the reply. The record has a single view, so the next
// call points the same object at another row.
const LockerContentView* ListRecord::GetRow(int32_t i) {
  if (i < 0 || pageBegin + i >= pageEnd) return nullptr;
  view.Point(&rows[static_cast<size_t>(pageBegin + i)]);
  return &view;
}

// The completion goes first so that nothing below can call it. The pictures must go before the
// rows are cleared, because ReleaseThumbnails finds them by the rows' handles.
void ListRecord::Release() {
  completion = QueryCompletion();
  if (state == 3 && (flags & 2) != 0 && owner != nullptr) owner->ReleaseThumbnails(this);
  CancelJob();
  rows.clear();
  pageBegin = pageEnd = replyRows = countWord = 0;
  flags = 0;
  state = 0;
}

// The rows are kept in the order given and not cut again: rank and row count were part of the
// request. The completion always gets status 0, so a caller sees a failure only as no rows and a
// total of 0.
void TopNRecord::OnReply(Vexil::Locker::GetContentTopNResponse* reply, uint32_t err, uint32_t) {
  jobId = 0;
  rows.clear();
  total = 0;
  if (err == 0 && reply != nullptr) {
    for (uint32_t i = 0; i < reply->mTopNList.size(); ++i) {
      const Vexil::Locker::LeaderboardValuesRow* row = reply->mTopNList.at(i);
      if (row == nullptr) continue;
      rows.emplace_back();
      CopyRow(*row, &rows.back());
    }
    total = reply->mTotal;
  }
  // A failed request arrives as a reply without rows.
  Finish(0);
}

const LockerContentView* TopNRecord::GetRow(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(rows.size())) return nullptr;
  view.Point(&rows[static_cast<size_t>(i)]);
  return &view;
}

void TopNRecord::Release() {
  completion = QueryCompletion();
  if (state == 3 && (flags & 2) != 0 && owner != nullptr) owner->ReleaseThumbnails(this);
  CancelJob();
  rows.clear();
  total = 0;
  flags = 0;
  state = 0;
}

// ---- Module ----

ZanvilLocker::ZanvilLocker() : topN_{TopNRecord(kLockerTypeSnapshot), TopNRecord(kLockerTypePick)} {
  // Gives the records the group and index by which GetQuery finds them: 1 and 2 are the snapshot
  // and pick boards, 3 the four general lists, 4 the one list kept for a composite's second stage,
  // and 6 the composites. The two must be changed together.
  for (int i = 0; i < 2; ++i) {
    topN_[i].owner = this;
    topN_[i].group = i + 1;
    topN_[i].index = 0;
  }
  for (int kind = 0; kind < ItemOperation::kKinds; ++kind) {
    for (int t = 0; t < 2; ++t) {
      items_[kind][t].owner = this;
      items_[kind][t].kind = kind;
      items_[kind][t].type = t + 1;
    }
  }
  for (int i = 0; i < 5; ++i) {
    lists_[i].owner = this;
    lists_[i].group = i < 4 ? 3 : 4;
    lists_[i].index = i < 4 ? i : 0;
  }
  for (int i = 0; i < 2; ++i) {
    composites_[i].owner = this;
    composites_[i].group = 6;
    composites_[i].index = i;
  }
  download_.reset(new uint8_t[kDownloadCapacity]());
  // The first locker made becomes the shared one; a later one leaves it in place.
  if (sInstance == nullptr) sInstance = this;
}

ZanvilLocker::~ZanvilLocker() {
  CancelAllRequests();
  if (sInstance == this) sInstance = nullptr;
}

// Makes the cache on first use. When the partition is missing or the allocation fails cache_ stays
// empty, so a later call tries again.
bool ZanvilLocker::EnsureCache() {
  if (!cache_) {
    // The game's memory map gives the content store a partition of its own
    // for the pictures; a run without a map (a test) takes the heap.
    MemoryPartition* partition = nullptr;
    if (MemoryMap::Current() != nullptr) {
      partition = MemoryMap::FindPartitionOrReport("PartitionZanvilLocker");
      if (partition == nullptr) return false;
    }
    cache_ = std::make_unique<OnlineLockerFileCache>();
    if (!cache_->Alloc(partition)) {
      cache_.reset();
      return false;
    }
    cache_->completion.context = this;
    cache_->completion.fn = [](void* c, const HttpTransferResult& r) {
      static_cast<ZanvilLocker*>(c)->OnThumbnailDownloaded(r);
    };
  }
  WatchCore();
  return true;
}

void ZanvilLocker::WatchCore() {
  // The cache's HTTP clients and an upload's data classes live in the
  // online heap: they go before it does.
  if (!cacheWatched_ && OnlineCore::sInstance != nullptr) {
    // The context is this, the same pointer CancelAllRequests hands to RemoveGoingCallback.
    // cacheWatched_ takes the result, so a registration that failed is tried again at the next
    // call.
    Delegate<> going;
    going.context = this;
    going.fn = [](void* c) { static_cast<ZanvilLocker*>(c)->CancelAllRequests(); };
    cacheWatched_ = OnlineCore::sInstance->AddGoingCallback(going);
  }
}

// Frees an upload whose completion has run. The holder cannot be destroyed inside that completion,
// so Update and UploadContent do it here.
void ZanvilLocker::FreeFinishedUpload() {
  if (upload_ == nullptr || !uploadFinished_) return;
  ContentUpload::Abandon(upload_.get());
  upload_.reset();
}

// Meant to be called repeatedly. updateState_ goes from 0 to 1 at the first call and to 2 at the
// first call that finds the user logged in, so the setting is read and the favourites are
// requested once.
void ZanvilLocker::Update(int64_t nowMs) {
  FreeFinishedUpload();
  if (updateState_ == 0) updateState_ = 1;
  if (updateState_ == 1 && Ready()) {
    // A missing setting counts as allowed; only a value that reads as 0 turns unmoderated content
    // off.
    const char* allow = OnlineConfig::GetValue(OnlineCore::sConfig, "allowGlobalUnmoderatedContent");
    allowUnmoderated_ = allow == nullptr ||
                        OnlineConfig::GetInt(OnlineCore::sConfig, "allowGlobalUnmoderatedContent", 1) != 0;
    LoadFavourites();
    updateState_ = 2;
  }
  if (cache_) cache_->Poll(nowMs);
}

// Stops what is running and drops the callbacks uncalled, so callers hear nothing about requests
// that were still open. The records go first, while the picture entries and the cache they give
// back to still exist.
void ZanvilLocker::CancelAllRequests() {
  for (TopNRecord& r : topN_) r.Release();
  for (CompositeRecord& r : composites_) r.Release();
  for (ListRecord& r : lists_) r.Release();
  if (OnlineCore::sContentComponents != nullptr && OnlineCore::sContentComponents->scheduler != nullptr) {
    for (uint32_t& job : downloadJob_)
      Vexil::CancelLockerJob(*OnlineCore::sContentComponents->scheduler, &job);
  }
  downloadJob_[0] = downloadJob_[1] = 0;
  for (auto& kind : items_) {
    for (ItemOperation& op : kind) {
      if (OnlineCore::sContentComponents != nullptr && OnlineCore::sContentComponents->scheduler != nullptr)
        Vexil::CancelLockerJob(*OnlineCore::sContentComponents->scheduler, &op.jobId);
      op.jobId = 0;
      op.busy = false;
      op.callback = Delegate<int32_t>();
    }
  }
  if (downloading_ && OnlineCore::sInstance != nullptr) OnlineCore::sInstance->contentTransfer().Abort();
  downloading_ = false;
  downloadCallback_ = Delegate<int32_t>();
  if (upload_) ContentUpload::Abandon(upload_.get());
  upload_.reset();
  if (pickUpload_) ContentUpload::Abandon(pickUpload_.get());
  pickUpload_.reset();
  republish_ = Republish();
  uploadCallback_ = Delegate<uint32_t>();
  // Taken first: a cancelled lookup then finds nothing to call.
  std::vector<PendingLookup> lookups;
  // The swap empties lookups_, so OnUserLookedUp finds no entry for an answer that the cancel
  // itself brings about.
  lookups.swap(lookups_);
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  for (const PendingLookup& l : lookups)
    if (hub != nullptr && l.job != 0) hub->getScheduler().cancelJob(l.job, Vexil::SDK_ERR_RPC_CANCELED);
  // The entries give their files back to the cache, so this must come before the cache is freed.
  ReleaseAllThumbnails();
  if (cache_) cache_->Free();
  cache_.reset();
  if (cacheWatched_ && OnlineCore::sInstance != nullptr) OnlineCore::sInstance->RemoveGoingCallback(this);
  cacheWatched_ = false;
}

// Turns a handle's group and index into its record, or null for a pair that names none, such as
// group 0. Groups 5 and 6 both lead to the composites.
QueryRecord* ZanvilLocker::GetQuery(int32_t group, int32_t index) {
  if (index < 0) return nullptr;
  if (group == 1 && index == 0) return &topN_[0];
  if (group == 2 && index == 0) return &topN_[1];
  if (group == 3 && index < 4) return &lists_[index];
  if (group == 4 && index == 0) return &lists_[4];
  if ((group == 5 || group == 6) && index < 2) return &composites_[index];
  return nullptr;
}

// Frees the record and resets the caller's handle, so the caller does not go on naming a record
// that another query may take next.
void ZanvilLocker::ReleaseQuery(QueryHandle* handle) {
  if (handle == nullptr) return;
  QueryRecord* record = GetQuery(handle->group, handle->index);
  if (record != nullptr) record->Release();
  *handle = QueryHandle();
}

// Takes a free record for the kind: 1 and 3 use a list, 8 a composite, 4 and 5 the pick board, and
// 6, 7, 9 and 10 the snapshot board. Each board has one record, so a second query on it gets an
// empty handle until the first is released. When the start itself fails the handle still names a
// taken record, which the caller has to release.
QueryHandle ZanvilLocker::StartQuery(int32_t kind, const LockerQuery& query,
                                     const QueryCompletion& completion) {
  QueryHandle handle;
  if (kind < 1 || kind > 10 || kind == 2) return handle;
  // Kind 9 puts the challenge number into the board's name and cannot go without one.
  if (kind == 9 && query.challenge.value == kMetadataUnsetInt) return handle;
  QueryRecord* record = nullptr;
  if (kind == 1 || kind == 3) {
    for (ListRecord& r : lists_) {
      if (r.group == 3 && r.state == 0) {
        record = &r;
        break;
      }
    }
  } else if (kind == 8) {
    for (CompositeRecord& r : composites_) {
      if (r.state == 0) {
        record = &r;
        break;
      }
    }
  } else if (kind == 4 || kind == 5) {
    record = topN_[1].state == 0 ? &topN_[1] : nullptr;
  } else {
    record = topN_[0].state == 0 ? &topN_[0] : nullptr;
  }
  if (record == nullptr) return handle;
  record->state = 1;
  handle.group = record->group;
  handle.index = record->index;
  // Bit 1 asks Replied for the rows' pictures; kind 10 goes without them.
  record->flags = kind == 10 ? 0 : 1;
  ContentMetadata& f = record->filter;
  // The record still holds the filter of the query that used it before.
  f = ContentMetadata();
  f.contentType = query.contentType;
  f.op[ContentMetadata::kContentType] = 0;
  CopyNumeric(query.level, &f.levelId, &f.op[ContentMetadata::kLevelId]);
  CopyNumeric(query.puzzle, &f.puzzleId, &f.op[ContentMetadata::kPuzzleId]);
  if (query.name.set) {
    // One byte longer than the name field, so a name that fills the field still ends in a zero.
    char text[sizeof(query.name.text) + 1] = {};
    std::memcpy(text, query.name.text, sizeof(query.name.text));
    f.name.Set(text);
    f.op[ContentMetadata::kName] = query.name.op;
  }
  // Only these kinds filter by challenge. Kind 9 reads a board of its own instead, for example
  // "challenge_3" for challenge 3.
  if (kind == 4 || kind == 7 || kind == 10) {
    CopyNumeric(query.challenge, &f.challengeId, &f.op[ContentMetadata::kChallengeId]);
  }
  record->completion = completion;
  char board[40];
  switch (kind) {
    case 1:
      handle.status = StartList(static_cast<ListRecord*>(record), GetLocalUserId(), 0, query.listFlag, 1,
                                query.firstRow, query.rowCount);
      break;
    case 3:
      // Another user's list is always asked for from row 0 with 50 rows; the query's own page is
      // not used.
      handle.status = StartList(static_cast<ListRecord*>(record), query.ownerId, 0, 0, 1, 0, 50);
      break;
    case 8:
      handle.status =
          StartComposite(static_cast<CompositeRecord*>(record), query.firstRow, query.rowCount).status;
      break;
    case 4:
    case 5:
      handle.status = StartTopN(static_cast<TopNRecord*>(record), kind == 4 ? "overall" : "featured", 0,
                                query.firstRow, query.rowCount, false);
      break;
    case 9:
      std::snprintf(board, sizeof(board), "challenge_%d", query.challenge.value);
      handle.status =
          StartTopN(static_cast<TopNRecord*>(record), board, 1, query.firstRow, query.rowCount, false);
      break;
    default:
      handle.status = StartTopN(static_cast<TopNRecord*>(record), kind == 10 ? "minimal" : "overall",
                                kind == 7 ? 1 : 0, query.firstRow, query.rowCount, true);
      break;
  }
  return handle;
}

int32_t ZanvilLocker::StartList(ListRecord* record, int64_t owner, int32_t sortOrder, uint8_t listFlag,
                                int32_t referenceMask, int32_t firstRow, int32_t rowCount,
                                const char* lockerType) {
  // A job word holding nothing but the timed flag counts as no job. A real job still open gives 1
  // and leaves the record as it is.
  if ((record->jobId & ~Vexil::kJobTimedFlag) != 0) return 1;
  Vexil::LockerComponent* locker = Locker();
  if (locker == nullptr && sentForTest_ == nullptr) return 2;
  record->state = 2;
  record->CancelJob();
  record->sortOrder = sortOrder;
  // Kept in the record for OnReply, which cuts the page from the whole list.
  record->firstRow = firstRow;
  record->rowCount = rowCount;
  Vexil::Locker::ListContentRequest request(Vexil::kGroupDefault);
  request.mLockerType.set(lockerType);
  request.mOwnerId = owner;
  // The list flag travels as the permission filter word; its meaning is the service's.
  request.mPermissionFilter = listFlag;
  request.mReferenceFilter = referenceMask;
  WriteAttributes(record->filter, &request.mAttributes);
  record->rows.clear();
  if (sentForTest_ != nullptr) {
    std::string line = std::string("list ") + lockerType + " owner " + std::to_string(owner) + " mask " +
                       std::to_string(referenceMask);
    for (uint32_t i = 0; i < request.mAttributes.size(); ++i)
      line += std::string(" ") + request.mAttributes.at(i)->mName.c_str() + "=" +
              request.mAttributes.at(i)->mValue.c_str();
    sentForTest_->push_back(line);
    record->jobId = ++fakeJob_;
    return 0;
  }
  record->jobId = locker->listContent(
      Vexil::LockerComponent::ListContentJob::Callback::Bind(record, &ListRecord::OnReply), request);
  if (record->jobId == 0) {
    // Back to taken but not sent: the record is not free, and the caller still has to release it.
    record->state = 1;
    return 2;
  }
  return 0;
}

int32_t ZanvilLocker::StartTopN(TopNRecord* record, const char* board, int32_t orderFlag, int32_t firstRow,
                                int32_t rowCount, bool excludePicks) {
  if ((record->jobId & ~Vexil::kJobTimedFlag) != 0) return 1;
  Vexil::LockerComponent* locker = Locker();
  if (locker == nullptr && sentForTest_ == nullptr) return 2;
  record->state = 2;
  const bool picks = record->group == 2;
  // With unmoderated content turned off, snapshot boards get a moderation filter. It must be in
  // the record's filter before WriteFilters turns that into the request's filters. Picks are left
  // as they are.
  if (!allowUnmoderated_ && !picks) {
    record->filter.moderationState = 0;
    record->filter.op[ContentMetadata::kModerationState] = 1;
  }
  record->CancelJob();
  Vexil::Locker::GetContentTopNRequest request(Vexil::kGroupDefault);
  request.mLockerType.set(picks ? "QvPick" : "Snapshot");
  request.mLeaderboardType = picks ? 0 : orderFlag;
  request.mLeaderboardName.set(board);
  // Ranks count from 1, so firstRow 0 asks from rank 1 and firstRow 50 from rank 51.
  request.mFirstRank = firstRow + 1;
  request.mRowCount = rowCount;
  std::vector<MetadataAttribute> filters;
  ContentMetadataText::WriteFilters(record->filter, &filters);
  for (const MetadataAttribute& f : filters)
    AddFilter(&request.mFilters, f.name.c_str(), f.value.c_str(), f.op.c_str());
  // Republishing marks the snapshot as QVPick and uploads a pick of its own, so this keeps such
  // snapshots out of the general boards.
  if (excludePicks && !picks) AddFilter(&request.mFilters, "moderation_state", "QVPick", "!=");
  record->rows.clear();
  if (sentForTest_ != nullptr) {
    std::string line = std::string("topN ") + request.mLockerType.c_str() + " " + board + " order " +
                       std::to_string(request.mLeaderboardType) + " rank " +
                       std::to_string(request.mFirstRank);
    for (uint32_t i = 0; i < request.mFilters.size(); ++i) {
      const Vexil::Locker::LeaderboardFilter* f = request.mFilters.at(i);
      line += std::string(" ") + f->mName.c_str() + f->mOperator.c_str() + f->mValue.c_str();
    }
    sentForTest_->push_back(line);
    record->jobId = ++fakeJob_;
    return 0;
  }
  record->jobId = locker->getTopN(
      Vexil::LockerComponent::GetTopNJob::Callback::Bind(record, &TopNRecord::OnReply), request);
  if (record->jobId == 0) {
    record->state = 1;
    return 2;
  }
  return 0;
}

void ZanvilLocker::Replied(QueryRecord* record, int32_t) {
  if ((record->flags & 1) == 0) return;
  // Bit 2 records that pictures were asked for; Release gives pictures back only when it is set.
  record->flags |= 2;
  for (int32_t i = 0; i < kThumbnailRows && i < record->GetRowCount(); ++i) {
    const LockerContentView* row = record->GetRow(i);
    if (row == nullptr) break;
    const char* url = row->GetThumbnailUrl();
    // The result is not looked at: a row whose picture cannot be requested is simply shown without
    // one.
    if (url != nullptr && url[0] != '\0') RequestThumbnail(url, row->GetHandle());
  }
}

// ---- Thumbnails ----

bool ZanvilLocker::PersonaAddress(const char* address, const std::string& persona, size_t room,
                                  std::string* out) {
  // Adds the persona as a percent-encoded parameter, so "Kim Lee" becomes "&pers=Kim%20Lee". The
  // bytes are read as unsigned, which keeps both indexes into kHex within 0 to 15.
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = address != nullptr ? address : "";
  text += "&pers=";
  for (unsigned char c : persona) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      text += static_cast<char>(c);
    } else {
      text += '%';
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  // room includes the closing zero, so 256 allows 255 characters. A longer address is refused
  // whole, not cut, and out keeps its old value.
  if (text.size() + 1 > room) return false;
  *out = text;
  return true;
}

bool ZanvilLocker::RequestThumbnail(const char* url, const ContentHandle& handle) {
  // Finds a free entry first: with all of them in use the request is refused, and no older picture
  // is pushed out.
  int free = -1;
  for (int i = 0; i < kThumbnails; ++i) {
    if (thumbnails_[i].state == 0) {
      free = i;
      break;
    }
  }
  std::string address;
  if (free < 0 || !PersonaAddress(url, GetLocalPersonaName(), 256, &address) || !EnsureCache()) return false;
  // The entry is in place before the cache is asked: a file it holds
  // already is reported from inside the request.
  ThumbnailEntry& e = thumbnails_[free];
  // The id is made from the full address, persona included, since that is the text the cache is
  // given.
  e.hash = HttpTransferId(address.c_str());
  e.handle = handle;
  e.state = 1;
  // The id is written as a signed number: 0xFFFFFFD6 becomes "-42". GetCachedFile reads it back
  // the same way, so the two must agree.
  std::snprintf(e.idText, sizeof(e.idText), "%d", static_cast<int32_t>(e.hash));
  ++thumbnailCount_;
  // Another id than the expected one means that the cache did not take the request, so the entry
  // is undone.
  if (cache_->Request(address.c_str()) != e.hash) {
    e = ThumbnailEntry();
    --thumbnailCount_;
    return false;
  }
  return true;
}

// Moves a waiting entry (state 1) to ready (2) or failed (3) and tells the listener 1 or 2. A
// transfer that succeeded still counts as failed when the cache cannot find its file. A result
// whose entry has been released meanwhile matches nothing and is ignored.
void ZanvilLocker::OnThumbnailDownloaded(const HttpTransferResult& result) {
  for (ThumbnailEntry& e : thumbnails_) {
    if (e.state != 1 || e.hash != result.transferId) continue;
    const bool ready = result.succeeded && cache_ && cache_->Find(e.hash).first != nullptr;
    e.state = ready ? 2 : 3;
    thumbnailListener(e.handle.lockerType, e.handle.contentId, e, ready ? 1 : 2);
    return;
  }
}

// Gives back the pictures of the record's rows, at most one entry for each row. It reads the rows,
// so it must run before they are cleared.
void ZanvilLocker::ReleaseThumbnails(QueryRecord* record) {
  for (int32_t i = 0; i < record->GetRowCount(); ++i) {
    const LockerContentView* row = record->GetRow(i);
    if (row == nullptr) break;
    const ContentHandle h = row->GetHandle();
    for (ThumbnailEntry& e : thumbnails_) {
      if (e.state == 0 || !(e.handle == h)) continue;
      // A picture that was ready is announced with status 0 while its file is still in the cache,
      // so the listener can let go of it before the file is released.
      if (e.state == 2 && cache_ && cache_->Find(e.hash).first != nullptr)
        thumbnailListener(h.lockerType, h.contentId, e, 0);
      if (cache_) cache_->Release(e.hash);
      e = ThumbnailEntry();
      --thumbnailCount_;
      break;
    }
  }
}

// Unlike ReleaseThumbnails, this gives the files back without telling the listener.
void ZanvilLocker::ReleaseAllThumbnails() {
  for (ThumbnailEntry& e : thumbnails_) {
    if (e.state != 0 && cache_) cache_->Release(e.hash);
    e = ThumbnailEntry();
  }
  thumbnailCount_ = 0;
}

// Accepts only text that is a whole 32-bit signed number, so "12x" and "4294967254" are refused.
// Only an entry in state 2 gives a file; one still loading or failed gives null and 0.
std::pair<const uint8_t*, uint32_t> ZanvilLocker::GetCachedFile(const char* idText) const {
  if (idText == nullptr || idText[0] == '\0' || !cache_) return {nullptr, 0};
  // strtoll sets errno on overflow but does not clear it, so an old error would look like a bad
  // number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(idText, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return {nullptr, 0};
  const uint32_t hash = static_cast<uint32_t>(static_cast<int32_t>(v));
  for (const ThumbnailEntry& e : thumbnails_) {
    if (e.state == 2 && e.hash == hash) return cache_->Find(hash);
  }
  return {nullptr, 0};
}

// ---- Users ----

void ZanvilLocker::LookupUser(int64_t userId, const Delegate<const char*>& callback) {
  // Answers null at once, before returning, when there is no user manager, so the caller must be
  // ready for its callback inside the call.
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::UserManager* users = hub != nullptr ? hub->getUserManager() : nullptr;
  if (users == nullptr) {
    callback(nullptr);
    return;
  }
  PendingLookup pending;
  pending.callback = callback;
  // The entry is stored before the lookup starts because the answer may come from inside it.
  // OnUserLookedUp erases the entry, hence the size test before the job number is written.
  lookups_.push_back(pending);
  const size_t at = lookups_.size() - 1;
  uint32_t job = 0;
  users->lookupUserById(&job, userId, Vexil::UserManager::LookupCallback::Bind(this, &ZanvilLocker::OnUserLookedUp));
  if (at < lookups_.size()) lookups_[at].job = job;
}

void ZanvilLocker::OnUserLookedUp(uint32_t error, uint32_t jobId, Vexil::User* user) {
  for (size_t i = 0; i < lookups_.size(); ++i) {
    if (lookups_[i].job != jobId) continue;
    // Copied and erased before the call: the callback may start another lookup, which changes the
    // vector. An error, a missing user and an empty name all arrive as null.
    const Delegate<const char*> callback = lookups_[i].callback;
    lookups_.erase(lookups_.begin() + static_cast<std::ptrdiff_t>(i));
    callback(error == 0 && user != nullptr && user->getName()[0] != '\0' ? user->getName() : nullptr);
    return;
  }
}

// ---- The local user ----

int64_t ZanvilLocker::GetLocalUserId() {
  // Returns 0 without a login, which LocalAuthorText takes as no id.
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::LoginManager* login = hub != nullptr ? hub->getLoginManager(0) : nullptr;
  return login != nullptr ? login->getUserId() : 0;
}

bool ZanvilLocker::IsLocalUserJunior() {
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::LoginManager* login = hub != nullptr ? hub->getLoginManager(0) : nullptr;
  // Without login data the answer is false.
  const Vexil::LoginData* data = login != nullptr ? login->peekLoginData() : nullptr;
  return data != nullptr && data->junior;
}

std::string ZanvilLocker::LocalAuthorText() const {
  // The user id in digits, or the persona name while no id is known.
  const int64_t id = GetLocalUserId();
  return id != 0 ? std::to_string(id) : GetLocalPersonaName();
}

std::string ZanvilLocker::GetLocalPersonaName() const {
  // A persona set for a test comes before the login's display name.
  if (!personaOverride_.empty()) return personaOverride_;
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::LoginManager* login = hub != nullptr ? hub->getLoginManager(0) : nullptr;
  return login != nullptr ? login->getDisplayName() : "";
}

// ---- Download ----

int ZanvilLocker::DownloadContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback) {
  // First step of a chain: the item's info, then the file over HTTP, then the check of its
  // content. Returns 0, 1 or 2 as StartItem does; the callback runs only after 0, with 0 for
  // accepted content and 2 for a failure at a later step.
  if (type != kLockerTypeSnapshot && type != kLockerTypePick) return 2;
  // The two downloads share one buffer.
  if (downloading_) return 1;
  Vexil::LockerComponent* locker = Locker();
  if (locker == nullptr || !Ready()) return 2;
  downloadCallback_ = callback;
  downloadType_ = type;
  downloadSize_ = 0;
  downloadMessage_.clear();
  Vexil::Locker::GetContentInfoRequest request(Vexil::kGroupDefault);
  request.mLockerType.set(LockerTypeName(type));
  request.mContentId = contentId;
  uint32_t& job = downloadJob_[type - 1];
  job = locker->getContentInfo(
      Vexil::LockerComponent::GetContentInfoJob::Callback::Bind(this, &ZanvilLocker::OnInfoReply), request);
  if (job == 0) {
    // Nothing was sent, so the callback is dropped and the return value reports the failure.
    downloadCallback_ = Delegate<int32_t>();
    return 2;
  }
  downloading_ = true;
  return 0;
}

void ZanvilLocker::OnInfoReply(Vexil::Locker::GetContentInfoResponse* reply, uint32_t error, uint32_t) {
  downloadJob_[0] = downloadJob_[1] = 0;
  if (error != 0 || reply == nullptr) {
    char text[64];
    std::snprintf(text, sizeof(text), "the store does not give the item (error 0x%08X)", error);
    FinishDownload(2, text);
    return;
  }
  // Kept until the file has arrived, when OnDownloaded needs the item's hash, type and id.
  CopyRow(reply->mContentInfo, &downloadItem_);
  std::string address;
  if (downloadItem_.dataUrl.empty() ||
      !PersonaAddress(downloadItem_.dataUrl.c_str(), GetLocalPersonaName(), kAddressRoom, &address)) {
    FinishDownload(2, "the item has no usable download address");
    return;
  }
  HttpTransfer::Completion done;
  done.context = this;
  done.fn = [](void* c, const HttpTransferResult& r) { static_cast<ZanvilLocker*>(c)->OnDownloaded(r); };
  if (OnlineCore::sInstance == nullptr ||
      !OnlineCore::sInstance->contentTransfer()
           .Download(address.c_str(), download_.get(), kDownloadCapacity, done, false)
           .ok) {
    FinishDownload(2, "the content transfer is busy or cannot start");
  }
}

void ZanvilLocker::OnDownloaded(const HttpTransferResult& result) {
  // After a cancel there is no download for this result to finish.
  if (!downloading_) return;
  if (!result.succeeded) {
    char text[96];
    std::snprintf(text, sizeof(text), "the download failed (HTTP status %d, %u bytes)", result.status,
                  result.count);
    FinishDownload(2, text);
    return;
  }
  downloadSize_ = result.count;
  const MetadataAttribute* hash = ContentMetadataText::FindAttribute(downloadItem_.attributes, "hash");
  const ContentHandle source{LockerTypeFromName(downloadItem_.lockerType.c_str()), downloadItem_.contentId};
  std::string message;
  datamodel::SnapshotProfile profile{};
  const ContentVerdict verdict =
      AcceptDownloadedContent(LevelStorage::Get(), download_.get(), downloadSize_,
                              hash != nullptr ? hash->value.c_str() : "", source, &profile, &message);
  if (verdict != ContentVerdict::kAccepted) {
    // Refused bytes may still lie in download_, so the size goes back to 0 to mark that no content
    // is held.
    downloadSize_ = 0;
    FinishDownload(2, message);
    return;
  }
  // Stored only after acceptance, so a failed download leaves the profile of the last accepted
  // one.
  downloadProfile_ = profile;
  FinishDownload(0, "");
}

void ZanvilLocker::FinishDownload(int32_t status, const std::string& message) {
  // Cleared before the callback, which may start the next download; that download writes over
  // download_.
  downloading_ = false;
  downloadMessage_ = message;
  Delegate<int32_t> done = downloadCallback_.Take();
  done(status);
}

// ---- Upload ----

std::string ZanvilLocker::NarrowName(const uint16_t* text, size_t room) {
  std::string out;
  // Stops at the first zero or after room units. A unit outside ASCII becomes a single '?', so the
  // result has as many characters as the text has units.
  for (size_t i = 0; i < room && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

void ZanvilLocker::FillUploadMetadata(const datamodel::SnapshotProfile& profile, const char* author,
                                      const char* md5, ContentMetadata* out) {
  ContentMetadata m;
  m.contentType = profile.ContentType;
  m.levelId = profile.LevelNameHash;
  m.puzzleId = profile.PuzzleNameHash;
  m.sparksAvailable = profile.SparksAvailableFromPuzzle;
  // The profile keeps the extra in the score's top four bits already.
  m.score = profile.Score;
  const int32_t sourceType = profile.ContentId.CategoryType;
  // The top bit tells a pick from a snapshot: source 5 is sent as 5 for a snapshot and as
  // 0x80000005 for a pick. 0 means that the creation has no source in the store.
  m.originalContentId = sourceType == 0
                            ? 0
                            : static_cast<int32_t>(static_cast<uint32_t>(profile.ContentId.ContentId) |
                                                   (sourceType == kLockerTypePick ? 0x80000000u : 0u));
  m.moderationState = 0;
  m.moderationDate = 0;
  m.initialCreationDate = 0;
  m.originalAuthorName.Set(author);
  m.lastChangeDate = 1;
  m.featuredContent = 0;
  m.challengeId = 0;
  m.hash.Set(md5);
  for (int32_t& op : m.op) op = 0;
  *out = m;
}

namespace {
// The picture without the zero padding of its region.
uint32_t JpegLength(const uint8_t* data, uint32_t size) {
  // Looks from the end for the JPEG end marker FF D9 and returns the length up to and including
  // it: with the marker at bytes 4 and 5 the length is 6. Without a marker, or with fewer than two
  // bytes, the size comes back unchanged.
  for (uint32_t end = size; end >= 2; --end) {
    if (data[end - 2] == 0xFF && data[end - 1] == 0xD9) return end;
  }
  return size;
}

// Writes at most room - 1 characters and a closing zero, so room must be at least 1. What lies
// behind the zero is not cleared.
void WidenInto(const std::string& text, uint16_t* out, size_t room) {
  size_t i = 0;
  for (; i < text.size() && i + 1 < room; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[i] = 0;
}
}  // namespace

int ZanvilLocker::UploadContent(const uint8_t* data, uint32_t size, int32_t permission,
                                const Delegate<uint32_t>& callback) {
  // Returns 1 while an upload runs and 2 when it cannot start; the callback is used only after 0.
  if (upload_ != nullptr && !uploadFinished_) return 1;
  // Must come before uploadData_ is filled again, because the finished holder still points into
  // it.
  FreeFinishedUpload();
  if (data == nullptr || size == 0 || Locker() == nullptr || !Ready()) return 2;
  // The upload gets its own copy: the holder points at these bytes until the upload ends, and the
  // author names are written into them below.
  uploadData_.assign(data, data + size);
  LevelStorage& storage = LevelStorage::Get();
  datamodel::SnapshotProfile profile{};
  if (!storage.UnpackSnapshotProfile(uploadData_.data(), size, &profile)) return 2;
  const std::string persona = GetLocalPersonaName();
  // The last author is always the local persona, while the original author is filled in only when
  // the profile names none.
  WidenInto(persona, profile.LastAuthorName, 256);
  // The original author is named by user id: the gallery and a pick's
  // republish look the author's persona up by it.
  if (profile.OriginalAuthorName[0] == 0) WidenInto(LocalAuthorText(), profile.OriginalAuthorName, 256);
  const std::string original = NarrowName(profile.OriginalAuthorName, 256);
  const std::string author = (original.empty() ? persona : original).substr(0, 64);
  // The changed profile goes back into the bytes before the MD5 is taken, so the hash sent matches
  // the data sent.
  if (!storage.UnpackSnapshotProfileCopy(uploadData_.data(), size, profile)) return 2;
  const auto picture = storage.RelocateSnapshotProfile(uploadData_.data(), size);
  if (picture.first == nullptr) return 2;
  const std::string md5 = ContentMd5Text(uploadData_.data(), size);
  ContentMetadata meta;
  FillUploadMetadata(profile, author.c_str(), md5.c_str(), &meta);
  std::vector<MetadataAttribute> attributes;
  ContentMetadataText::WriteAttributes(meta, &attributes);

  WatchCore();
  upload_ = std::make_unique<UploadHolder>();
  UploadHolder& h = *upload_;
  h.request.mLockerType.set("Snapshot");
  h.request.mName.set(NarrowName(profile.Name, 256).substr(0, 32).c_str());
  h.request.mPermission = permission;
  for (const MetadataAttribute& a : attributes) {
    Vexil::Locker::Attribute* place = h.request.mAttributes.pull_back();
    if (place == nullptr) break;
    place->mName.set(a.name.c_str());
    place->mValue.set(a.value.c_str());
  }
  Vexil::TdfString* part = h.request.mSubContentNames.pull_back();
  if (part != nullptr) part->set("thumbnail");
  h.data = uploadData_.data();
  h.size = size;
  h.partCount = 1;
  std::memcpy(h.parts[0].name, "thumbnail", 9);
  h.parts[0].data = picture.first;
  h.parts[0].size = JpegLength(picture.first, picture.second);
  h.completion.context = this;
  h.completion.fn = [](void* c, uint32_t error) {
    auto* self = static_cast<ZanvilLocker*>(c);
    // The holder goes at the next update (or upload), outside its own call.
    self->uploadFinished_ = true;
    Delegate<uint32_t> done = self->uploadCallback_.Take();
    done(error);
  };
  uploadCallback_ = callback;
  uploadFinished_ = false;
  if (!ContentUpload::Begin(&h)) {
    upload_.reset();
    uploadCallback_ = Delegate<uint32_t>();
    return 2;
  }
  return 0;
}

// ---- Republishing a snapshot as a pick ----

int ZanvilLocker::RepublishAsPick(int32_t creationDate, int32_t challengeId, int32_t type, int32_t contentId,
                                  const Delegate<PickContainer*>& container, const Delegate<uint32_t>& done) {
  // The shared download buffer is both where the snapshot arrives and what the pick is sent from,
  // so a running download blocks this too.
  if (republish_.running || downloading_ || (pickUpload_ != nullptr && !pickFinished_)) return 1;
  // A pick is official already.
  if (type != kLockerTypeSnapshot) return 2;
  // Built aside and stored only after the download has started, so a refused call leaves
  // republish_ untouched.
  Republish r;
  r.creationDate = creationDate;
  r.challengeId = challengeId;
  r.type = type;
  r.contentId = contentId;
  r.container = container;
  r.done = done;
  Delegate<int32_t> downloaded;
  downloaded.context = this;
  downloaded.fn = [](void* c, int32_t status) { static_cast<ZanvilLocker*>(c)->RepublishDownloaded(status); };
  // First of the steps: download the snapshot, mark it QVPick in the store, let the caller's
  // container callback work on the bytes, look up the author's persona, then upload the pick. A
  // step that fails ends the chain through EndRepublish.
  const int started = DownloadContent(type, contentId, downloaded);
  if (started != 0) return started;
  r.running = true;
  republish_ = r;
  return 0;
}

// running is cleared first, so a second call does nothing and done is called at most once. done
// comes last because it may start the next republish.
void ZanvilLocker::EndRepublish(uint32_t status) {
  if (!republish_.running) return;
  republish_.running = false;
  republish_.container = Delegate<PickContainer*>();
  Delegate<uint32_t> done = republish_.done.Take();
  done(status);
}

void ZanvilLocker::RepublishDownloaded(int32_t status) {
  if (status != 0) {
    EndRepublish(2);
    return;
  }
  ItemOperation& update = items_[ItemOperation::kUpdate][republish_.type - 1];
  // The update slot is shared with SetPermission and its like, so another caller's update may hold
  // it; the republish then ends with 1 and does not wait.
  if (update.busy) {
    EndRepublish(1);
    return;
  }
  // The same preparation as in SetModeration: only the moderation state is to change, so the other
  // fields must be unset.
  update.permission = Vexil::Locker::kKeepPermission;
  update.challenge = kMetadataUnsetInt;
  update.featured = kMetadataUnsetInt;
  update.moderation = 2;  // QVPick
  Delegate<int32_t> moderated;
  moderated.context = this;
  moderated.fn = [](void* c, int32_t result) { static_cast<ZanvilLocker*>(c)->RepublishModerated(result); };
  const int started = StartItem(ItemOperation::kUpdate, republish_.type, republish_.contentId, moderated);
  if (started != 0) EndRepublish(static_cast<uint32_t>(started));
}

void ZanvilLocker::RepublishModerated(int32_t status) {
  if (status != 0) {
    EndRepublish(2);
    return;
  }
  PickContainer& record = republish_.record;
  record = PickContainer();
  record.data = download_.get();
  record.size = kDownloadCapacity;
  // The callback gets the buffer with its full capacity as the size and may fill in the record,
  // for instance with a video, since the same record is uploaded later.
  republish_.container(&record);
  // Asked again because the callback has just run and the login may have ended meanwhile.
  if (!Ready()) {
    EndRepublish(2);
    return;
  }
  // The download was accepted as a whole container of this size.
  record.size = kContainerSize;
  // Unpacked after the callback, so that changes it made to the bytes are seen.
  if (!LevelStorage::Get().UnpackSnapshotProfile(record.data, record.size, &republish_.profile)) {
    EndRepublish(2);
    return;
  }
  LookUpPickAuthor();
}

void ZanvilLocker::LookUpPickAuthor() {
  // The original author is stored as a user id in digits, which 32 characters hold with room to
  // spare. The chain goes on even when no persona is found: RepublishUpload then gets null.
  const std::string original = NarrowName(republish_.profile.OriginalAuthorName, 32);
  int64_t author = 0;
  ParseInt64(original.c_str(), &author);
  Delegate<const char*> found;
  found.context = this;
  found.fn = [](void* c, const char* persona) { static_cast<ZanvilLocker*>(c)->RepublishUpload(persona); };
  LookupUser(author, found);
}

int ZanvilLocker::UploadPick(const PickContainer& container, const Delegate<uint32_t>& done) {
  // Enters the republish chain at the author lookup, without a download or a moderation update.
  // Failures before the lookup are reported by the return value only, later ones through done.
  if (republish_.running || (pickUpload_ != nullptr && !pickFinished_)) return 1;
  if (Locker() == nullptr || !Ready()) return 2;
  PickContainer record = container;
  LevelStorage& storage = LevelStorage::Get();
  if (record.data == nullptr || record.size == 0) {
    // No container given: the creation the caller wrote into user slot 0.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!storage.initialised() || !storage.PackSlotForUpload(0, &data, &size) || data == nullptr) return 2;
    // Packing reuses the storage's temporary buffer; the upload keeps its own.
    pickData_.assign(data, data + size);
    record.data = pickData_.data();
    record.size = size;
  }
  Republish r;
  r.running = true;
  r.type = kLockerTypeSnapshot;
  r.done = done;
  r.record = record;
  // Stored before the lookup, because LookupUser may answer at once and RepublishUpload does
  // nothing unless running is set. done may therefore be called before this method returns 0.
  republish_ = r;
  if (!storage.UnpackSnapshotProfile(record.data, record.size, &republish_.profile)) {
    republish_ = Republish();
    return 2;
  }
  // A pick made here has no snapshot's date to keep: it is created now.
  const int32_t created = republish_.profile.InitialCreationDate;
  republish_.creationDate = created != 0 ? created : static_cast<int32_t>(std::time(nullptr));
  LookUpPickAuthor();
  return 0;
}

void ZanvilLocker::RepublishUpload(const char* persona) {
  // A cancel resets republish_, so a persona that arrives afterwards starts no upload.
  if (!republish_.running) return;
  if (pickUpload_ != nullptr && !pickFinished_) {
    EndRepublish(1);
    return;
  }
  pickUpload_.reset();
  PickContainer& record = republish_.record;
  datamodel::SnapshotProfile& profile = republish_.profile;
  LevelStorage& storage = LevelStorage::Get();
  // The pick names its original author by user id as a snapshot does (the
  // last author's persona is no id to compare with or to look up).
  std::string author = NarrowName(profile.OriginalAuthorName, 256);
  if (author.empty()) {
    author = LocalAuthorText();
    WidenInto(author, profile.OriginalAuthorName, 256);
  }
  // The profile goes back before the hash, so the hash is of the bytes sent.
  const auto picture = storage.UnpackSnapshotProfileCopy(record.data, record.size, profile)
                           ? storage.RelocateSnapshotProfile(record.data, record.size)
                           : std::pair<const uint8_t*, uint32_t>{nullptr, 0};
  if (picture.first == nullptr) {
    EndRepublish(2);
    return;
  }
  const std::string md5 = ContentMd5Text(record.data, record.size);
  ContentMetadata meta;
  FillUploadMetadata(profile, author.substr(0, 64).c_str(), md5.c_str(), &meta);
  // Set after FillUploadMetadata, which writes 0 for the state, the creation date and the
  // challenge of an ordinary snapshot.
  meta.moderationState = 2;  // QVPick
  meta.initialCreationDate = republish_.creationDate;
  meta.challengeId = republish_.challengeId;
  // Without a persona the attribute stays unset and the pick is uploaded all the same.
  if (persona != nullptr && persona[0] != '\0') meta.creatorPersona.Set(persona);
  std::vector<MetadataAttribute> attributes;
  ContentMetadataText::WriteAttributes(meta, &attributes);

  pickUpload_ = std::make_unique<UploadHolder>();
  UploadHolder& h = *pickUpload_;
  h.request.mLockerType.set("QvPick");
  h.request.mName.set(NarrowName(profile.Name, 256).substr(0, 32).c_str());
  h.request.mPermission = 0;
  for (const MetadataAttribute& a : attributes) {
    Vexil::Locker::Attribute* place = h.request.mAttributes.pull_back();
    if (place == nullptr) break;
    place->mName.set(a.name.c_str());
    place->mValue.set(a.value.c_str());
  }
  h.data = record.data;
  h.size = record.size;
  h.partCount = 0;
  // Adds a part to the request's names and to the holder's data in one go, so the two lists keep
  // the same order.
  const auto part = [&h](const char* name, const uint8_t* data, uint32_t size) {
    Vexil::TdfString* text = h.request.mSubContentNames.pull_back();
    if (text != nullptr) text->set(name);
    std::memcpy(h.parts[h.partCount].name, name, std::strlen(name));
    h.parts[h.partCount].data = data;
    h.parts[h.partCount].size = size;
    ++h.partCount;
  };
  part("thumbnail", picture.first, JpegLength(picture.first, picture.second));
  // A pick without a video has no part for one: an empty part never arrives.
  if (record.video != nullptr && record.videoSize != 0) part("video", record.video, record.videoSize);
  h.completion.context = this;
  h.completion.fn = [](void* c, uint32_t error) {
    auto* self = static_cast<ZanvilLocker*>(c);
    // Set before EndRepublish, whose done callback may start another pick; that would be refused
    // with 1 while the flag is false.
    self->pickFinished_ = true;
    self->EndRepublish(error);
  };
  pickFinished_ = false;
  WatchCore();
  if (!ContentUpload::Begin(&h)) {
    pickUpload_.reset();
    EndRepublish(2);
  }
}

// ---- Favourites ----

bool FavouriteSet::Append(const ContentHandle& h) {
  // Refuses when the set is full. It does not look for duplicates; NoteFavourite does that before
  // it calls.
  if (count >= kPairs) return false;
  pairs[count++] = h;
  return true;
}

int32_t CompositeRecord::GetRowCount() const {
  // Cuts the page from the merged rows: with 60 rows, firstRow 50 and rowCount 50 there are 10. A
  // firstRow at or past the end gives 0.
  const int32_t n = static_cast<int32_t>(rows.size()) - firstRow;
  return n <= 0 ? 0 : std::min(rowCount, n);
}

const LockerContentView* CompositeRecord::GetRow(int32_t i) {
  if (i < 0 || i >= GetRowCount()) return nullptr;
  view.Point(&rows[static_cast<size_t>(firstRow + i)]);
  return &view;
}

void CompositeRecord::Release() {
  completion = QueryCompletion();
  if (state == 3 && (flags & 2) != 0 && owner != nullptr) owner->ReleaseThumbnails(this);
  if (owner != nullptr) {
    // The list records of both stages stay taken until here, whether they are answered or still
    // running; releasing them also drops their completions, which point at this record.
    owner->ReleaseQuery(&stage1);
    owner->ReleaseQuery(&stage2);
  }
  stage1 = stage2 = QueryHandle{0, 0, 0};
  rows.clear();
  stage = 0;
  flags = 0;
  state = 0;
}

void CompositeRecord::Complete(int32_t status) {
  // Each stage sorted only its own rows, so the merged rows are sorted once more. With a failure
  // status the rows stay as they are.
  if (status == 0) ListRecord::SortRows(&rows, sortOrder);
  Finish(status);
}

// Takes over the rows of a finished stage, recognised by its group and index. The stage's status
// is not looked at: a failed list has no rows and adds nothing, and the query goes on. At most
// kRows rows are kept.
void CompositeRecord::OnStage(int32_t, int32_t g, int32_t i) {
  const bool first = stage1.group == g && stage1.index == i && stage1.group != 0;
  const bool second = stage2.group == g && stage2.index == i && stage2.group != 0;
  if (!first && !second) return;
  // Both stages run in list records (groups 3 and 4).
  const auto* list = static_cast<const ListRecord*>(owner->GetQuery(g, i));
  for (int32_t r = 0; list != nullptr && r < list->GetRowCount() && rows.size() < kRows; ++r) {
    rows.push_back(list->rows[static_cast<size_t>(list->pageBegin + r)]);
  }
  if (first) {
    stage = 1;
    owner->NextStage(this);
  } else {
    stage = 2;
    Complete(0);
  }
}

ListRecord* ZanvilLocker::FreeListRecord(int32_t group) {
  for (ListRecord& r : lists_) {
    if (r.group == group && r.state == 0) return &r;
  }
  return nullptr;
}

QueryHandle ZanvilLocker::StartComposite(CompositeRecord* record, int32_t firstRow, int32_t rowCount) {
  // The first stage needs a free general list; without one the composite is refused with status 2.
  ListRecord* list = FreeListRecord(3);
  if (list == nullptr) return QueryHandle{2, 0, 0};
  record->state = 2;
  record->stage = 0;
  record->firstRow = firstRow;
  record->rowCount = rowCount;
  record->rows.clear();
  list->state = 1;
  // The stage's list fetches no pictures of its own. The composite's flags decide that once the
  // merged rows are ready.
  list->flags = 0;
  list->filter = record->filter;
  list->completion.context = record;
  list->completion.fn = [](void* c, int32_t status, int32_t g, int32_t i) {
    static_cast<CompositeRecord*>(c)->OnStage(status, g, i);
  };
  // Stored before the start, because OnStage recognises a reply by this handle and one could come
  // from inside StartList.
  record->stage1 = QueryHandle{0, list->group, list->index};
  // Each stage asks for 50 rows from row 0. The caller's page is cut from the merged rows, since a
  // stage alone does not know where its rows will end up.
  const int32_t status = StartList(list, GetLocalUserId(), record->sortOrder, 0, 4, 0, 50);
  record->stage1.status = status;
  return QueryHandle{status, record->group, record->index};
}

void ZanvilLocker::NextStage(CompositeRecord* record) {
  // A second stage without its record (the favourites load holds it) or
  // refused still ends the query, so that its caller hears back.
  ListRecord* list = FreeListRecord(4);
  if (list == nullptr) {
    record->Complete(2);
    return;
  }
  list->state = 1;
  list->flags = 0;
  // The second stage starts with an empty filter; the query's own filter applies to the first
  // stage only.
  list->filter = ContentMetadata();
  list->completion.context = record;
  list->completion.fn = [](void* c, int32_t status, int32_t g, int32_t i) {
    static_cast<CompositeRecord*>(c)->OnStage(status, g, i);
  };
  record->stage2 = QueryHandle{0, list->group, list->index};
  const int32_t status = StartList(list, GetLocalUserId(), record->sortOrder, 0, 4, 0, 50, "QvPick");
  record->stage2.status = status;
  if (status != 0) record->Complete(2);
}

bool ZanvilLocker::LoadFavourites() {
  // Until the reply is in, IsFavourite answers false for all rows. A load that fails leaves it
  // that way.
  favourites_.loaded = false;
  CompositeRecord* record = nullptr;
  for (CompositeRecord& r : composites_) {
    if (r.state == 0) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) return false;
  record->state = 1;
  record->flags = 0;
  record->filter = ContentMetadata();
  record->sortOrder = 0;
  // Stored before the start because the completion releases the record through it.
  favourites_.handle = QueryHandle{0, record->group, record->index};
  record->completion.context = this;
  record->completion.fn = [](void* c, int32_t status, int32_t g, int32_t i) {
    auto* self = static_cast<ZanvilLocker*>(c);
    QueryRecord* done = self->GetQuery(g, i);
    if (done == nullptr) return;
    if (status == 0) {
      FavouriteSet& set = self->favourites_;
      set.total = done->GetTotal2();
      set.count = 0;
      for (int32_t r = 0; r < done->GetRowCount(); ++r) {
        const LockerContentView* row = done->GetRow(r);
        // Stops at the first row that finds the set full; total still holds the number the query
        // reported.
        if (row == nullptr || !set.Append(row->GetHandle())) break;
      }
      set.loaded = true;
    }
    // Finish took the completion out of the record before calling it, so the record can be
    // released from here. That also clears its flags, and no pictures are asked for.
    self->ReleaseQuery(&self->favourites_.handle);
  };
  const QueryHandle started = StartComposite(record, 0, 50);
  if (started.status != 0) {
    ReleaseQuery(&favourites_.handle);
    return false;
  }
  return true;
}

bool ZanvilLocker::IsFavourite(const LockerContentView& row) const {
  if (!favourites_.loaded) return false;
  // Compares the content id alone; the item's type is not looked at.
  const int32_t id = row.GetHandle().contentId;
  for (int i = 0; i < favourites_.count; ++i) {
    if (favourites_.pairs[i].contentId == id) return true;
  }
  return false;
}

// ---- Free places ----

int32_t ZanvilLocker::GetFreePublishSlots(const Delegate<int32_t, int32_t>& callback) {
  // Counts the free places from the local user's own list. The callback is used only when 0 is
  // returned.
  ListRecord* list = FreeListRecord(3);
  if (list == nullptr) return 2;
  list->state = 1;
  list->flags = 0;
  list->filter = ContentMetadata();
  freeSlotsCallback_ = callback;
  freeSlotsHandle_ = QueryHandle{0, list->group, list->index};
  list->completion.context = this;
  list->completion.fn = [](void* c, int32_t status, int32_t g, int32_t i) {
    auto* self = static_cast<ZanvilLocker*>(c);
    QueryRecord* done = self->GetQuery(g, i);
    // With a total of 20 and 6 rows, 14 places are free. A negative difference and a failed query
    // both give 0, so the status has to be read to tell them apart.
    const int32_t free =
        status == 0 && done != nullptr ? std::max(0, done->GetTotal2() - done->GetRowCount()) : 0;
    // The list record is given back before the answer goes out, so the callback can start a query
    // that needs it.
    self->ReleaseQuery(&self->freeSlotsHandle_);
    Delegate<int32_t, int32_t> answer = self->freeSlotsCallback_.Take();
    answer(status, free);
  };
  const int32_t status = StartList(list, GetLocalUserId(), 0, 0, 1, 0, 50);
  if (status != 0) {
    ReleaseQuery(&freeSlotsHandle_);
    freeSlotsCallback_ = Delegate<int32_t, int32_t>();
  }
  return status;
}
