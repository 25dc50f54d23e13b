// The content store client's operations on one stored item: delete, count
// a use, favourite, rate, and those that read the item first: the metadata
// updates (permission, challenge entry), so that what they do not change
// goes back as it was, and the report, whose petition names the item as the
// store knows it.
#include <cstdio>
#include <string>
#include <utility>

#include "online/content/content_metadata.h"
#include "online/locker/zanvil_locker.h"
#include "online/module/online_core.h"
#include "service/locker/locker_component.h"

namespace {
constexpr uint32_t kLoggedIn = 11;

// Null unless the core exists, has reached the logged-in state and has its content components. The
// callers turn null into status 2, except where a test log stands in for the service.
Vexil::LockerComponent* Locker() {
  OnlineCore* core = OnlineCore::sInstance;
  if (core == nullptr || core->state() != kLoggedIn || OnlineCore::sContentComponents == nullptr)
    return nullptr;
  return OnlineCore::sContentComponents->locker;
}
}  // namespace

// Ends the operation with 0 for done or a non-zero status for a failure. busy is cleared before
// the callback runs because StartItem answers 1 for a slot that is still busy.
void ItemOperation::Finish(int32_t status) {
  jobId = 0;
  busy = false;
  // Taken first: the callback may start the next operation of this kind.
  Delegate<int32_t> done = callback.Take();
  done(status);
}

// The busy test drops a reply that comes after CancelAllRequests has cleared the slot. Whatever
// the service's error is, the caller sees only 2.
void ItemOperation::OnNoReply(Vexil::NoReply*, uint32_t error, uint32_t) {
  if (busy) Finish(error == 0 ? 0 : 2);
}

void ItemOperation::OnUpdated(Vexil::Locker::UpdateContentInfoResponse*, uint32_t error, uint32_t) {
  if (busy) Finish(error == 0 ? 0 : 2);
}

void ItemOperation::OnPetition(uint32_t error) {
  if (busy) Finish(error == 0 ? 0 : 2);
}

// Second half of the kinds that read the item first. kInfo ends here with the copied item, kReport
// goes on to file a petition, and what remains is kUpdate, which sends the item back with its
// changes. In the last two cases the operation stays busy until its second reply.
void ItemOperation::OnInfo(Vexil::Locker::GetContentInfoResponse* reply, uint32_t error, uint32_t) {
  if (!busy) return;
  if (error != 0 || reply == nullptr) {
    Finish(2);
    return;
  }
  const Vexil::Locker::ContentInfo& item = reply->mContentInfo;
  if (kind == kInfo) {
    // Copied before Finish so that the callback can read it. Snapshots and picks share the one
    // infoItem_, so the next info reply of either type replaces it.
    CopyRow(item, &owner->infoItem_);
    Finish(0);
    return;
  }
  if (kind == kReport) {
    const Vexil::VexilObjectId object = OnlineCore::PetitionObject(item.mObjectId, OnlineCore::sConfig);
    if (owner->sentForTest_ != nullptr) {
      owner->sentForTest_->push_back("filePetition reason " + std::to_string(reason) + " owner " +
                                     std::to_string(item.mOwnerId) + " object " + std::to_string(object.id) +
                                     "/" + std::to_string(object.type.component) + "/" +
                                     std::to_string(object.type.type));
      // With a test log there is no second request: the operation stays busy under an invented job
      // number until a reply is handed to it.
      jobId = ++owner->fakeJob_;
      return;
    }
    OnlineCore* core = OnlineCore::sInstance;
    Delegate<uint32_t> filed;
    filed.context = this;
    filed.fn = [](void* c, uint32_t e) { static_cast<ItemOperation*>(c)->OnPetition(e); };
    // A result of 0 means that OnPetition will end the operation later; any other result, or a
    // missing core, ends it now.
    const int started = core == nullptr ? 2 : core->ReportContent(reason, item.mOwnerId, object, filed);
    if (started != 0) Finish(2);
    return;
  }
  // The request carries the name and description as well as the changes, so both are taken from
  // the item just read.
  Vexil::Locker::UpdateContentInfoRequest request(Vexil::kGroupDefault);
  request.mLockerType.set(item.mLockerType.c_str());
  request.mContentId = item.mContentId;
  request.mName.set(item.mName.c_str());
  request.mDescription.set(item.mDescription.c_str());
  request.mPermission = permission == Vexil::Locker::kKeepPermission ? item.mPermission : permission;
  for (const auto& set :
       {std::make_pair("challenge_id", challenge), std::make_pair("moderation_state", moderation),
        std::make_pair("featured_content", featured)}) {
    // Only values that were set become attributes. After SetChallenge with 3, for example, the
    // request holds the single attribute challenge_id=3, because moderation and featured are
    // unset.
    if (set.second == kMetadataUnsetInt) continue;
    Vexil::Locker::Attribute* attribute = request.mAttributes.pull_back();
    // No room for an attribute fails the whole update, so the store does not get a request that
    // lacks the requested change.
    if (attribute == nullptr) {
      Finish(2);
      return;
    }
    attribute->mName.set(set.first);
    attribute->mValue.set(std::to_string(set.second).c_str());
  }
  if (owner->sentForTest_ != nullptr) {
    owner->sentForTest_->push_back(
        "updateContentInfo " + std::string(item.mLockerType.c_str()) + " " + std::to_string(item.mContentId) +
        " name \"" + item.mName.c_str() + "\" permission " + std::to_string(request.mPermission) +
        (challenge != kMetadataUnsetInt ? " challenge_id=" + std::to_string(challenge) : std::string()) +
        (moderation != kMetadataUnsetInt ? " moderation_state=" + std::to_string(moderation)
                                         : std::string()) +
        (featured != kMetadataUnsetInt ? " featured_content=" + std::to_string(featured) : std::string()));
    jobId = ++owner->fakeJob_;
    return;
  }
  Vexil::LockerComponent* locker = Locker();
  jobId = locker == nullptr
              ? 0
              : locker->updateContentInfo(Vexil::LockerComponent::UpdateContentInfoJob::Callback::Bind(
                                              this, &ItemOperation::OnUpdated),
                                          request);
  // A reply delivered from inside the send has already called Finish; testing busy keeps the
  // callback from being called twice.
  if (jobId == 0 && busy) Finish(2);
}

// Starts one operation and returns 0 when started, 1 when the slot is busy and 2 when refused. The
// callback is kept only for 0. There is one slot for each kind and type, so deleting a snapshot
// does not hold up deleting a pick or rating a snapshot, but a second snapshot delete has to wait
// for the first.
int ZanvilLocker::StartItem(int32_t kind, int32_t type, int32_t contentId,
                            const Delegate<int32_t>& callback) {
  if (type != kLockerTypeSnapshot && type != kLockerTypePick) return 2;
  ItemOperation& op = items_[kind][type - 1];
  if (op.busy) return 1;
  Vexil::LockerComponent* locker = Locker();
  if (locker == nullptr && sentForTest_ == nullptr) return 2;
  // Indexed by kind, so the order must follow ItemOperation's kinds. The three entries
  // "getContentInfo" are the kinds that begin with a read.
  static const char* const kNames[] = {
      "deleteContent", "incrementUseCount", "getContentInfo", "bookmarkContentReference",
      "updateRating",  "getContentInfo",    "getContentInfo"};
  if (sentForTest_ != nullptr) {
    sentForTest_->push_back(
        std::string(kNames[kind]) + " " + LockerTypeName(type) + " " + std::to_string(contentId) +
        (kind == ItemOperation::kRate ? " rating " + std::to_string(op.rating) : std::string()));
    op.busy = true;
    op.callback = callback;
    op.jobId = ++fakeJob_;
    return 0;
  }
  // Set before the send because the reply handlers ignore a slot that is not busy, and a reply may
  // come before the send returns.
  op.busy = true;
  op.callback = callback;
  uint32_t job = 0;
  if (kind == ItemOperation::kDelete) {
    Vexil::Locker::DeleteContentRequest request(Vexil::kGroupDefault);
    request.mLockerType.set(LockerTypeName(type));
    // Without room for the id nothing is sent; job stays 0 and the call ends in the refusal below.
    int32_t* id = request.mContentIds.pull_back();
    if (id != nullptr) {
      *id = contentId;
      job = locker->deleteContent(
          Vexil::LockerComponent::NoReplyJob::Callback::Bind(&op, &ItemOperation::OnNoReply), request);
    }
  } else if (kind == ItemOperation::kUseCount || kind == ItemOperation::kFavourite) {
    Vexil::Locker::ContentReferenceRequest request(Vexil::kGroupDefault);
    request.mLockerType.set(LockerTypeName(type));
    request.mContentId = contentId;
    const auto reply = Vexil::LockerComponent::NoReplyJob::Callback::Bind(&op, &ItemOperation::OnNoReply);
    job = kind == ItemOperation::kUseCount ? locker->incrementUseCount(reply, request)
                                           : locker->bookmarkContentReference(reply, request);
  } else if (kind == ItemOperation::kRate) {
    Vexil::Locker::UpdateRatingRequest request(Vexil::kGroupDefault);
    request.mLockerType.set(LockerTypeName(type));
    request.mContentId = contentId;
    request.mRating = op.rating;
    job = locker->updateRating(
        Vexil::LockerComponent::NoReplyJob::Callback::Bind(&op, &ItemOperation::OnNoReply), request);
  } else {
    // Info, update and report all send just this read. What is to be changed or reported waits in
    // the operation's fields until OnInfo runs.
    Vexil::Locker::GetContentInfoRequest request(Vexil::kGroupDefault);
    request.mLockerType.set(LockerTypeName(type));
    request.mContentId = contentId;
    job = locker->getContentInfo(
        Vexil::LockerComponent::GetContentInfoJob::Callback::Bind(&op, &ItemOperation::OnInfo), request);
  }
  // Nothing was sent, so the slot is freed and the callback dropped uncalled; the caller learns of
  // it from the return value alone.
  if (job == 0) {
    op.busy = false;
    op.callback = Delegate<int32_t>();
    return 2;
  }
  // A reply that came before the send returned has finished the operation.
  if (op.busy) op.jobId = job;
  return 0;
}

int ZanvilLocker::DeleteContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback) {
  return StartItem(ItemOperation::kDelete, type, contentId, callback);
}

int ZanvilLocker::IncrementUseCount(int32_t type, int32_t contentId, const Delegate<int32_t>& callback) {
  return StartItem(ItemOperation::kUseCount, type, contentId, callback);
}

int ZanvilLocker::FavouriteContent(int32_t type, int32_t contentId, const Delegate<int32_t>& callback) {
  const int started = StartItem(ItemOperation::kFavourite, type, contentId, callback);
  // A busy snapshot slot is reported twice, by callback(1) and by the return value 1. A busy pick
  // slot and a refusal are reported by the return value only.
  if (started == 1 && type == kLockerTypeSnapshot) callback(1);
  return started;
}

int ZanvilLocker::SetPermission(int32_t permission, int32_t type, int32_t contentId,
                                const Delegate<int32_t>& callback) {
  // The upper bound is kKeepPermission itself, which OnInfo replaces with the permission the item
  // already has.
  if (permission < 0 || permission > Vexil::Locker::kKeepPermission) return 2;
  if (type == kLockerTypeSnapshot || type == kLockerTypePick) {
    // Tested before the fields are written: OnInfo reads them when the reply arrives, so writing
    // them during a run would change the update under way.
    if (items_[ItemOperation::kUpdate][type - 1].busy) return 1;
    items_[ItemOperation::kUpdate][type - 1].permission = permission;
    // The slot is reused by SetPermission, SetChallenge, SetModeration and SetFeatured, so the
    // values of the last update must be cleared or they would be sent again. A wrong type skips
    // this block and is refused by StartItem.
    items_[ItemOperation::kUpdate][type - 1].challenge = kMetadataUnsetInt;
    items_[ItemOperation::kUpdate][type - 1].moderation = kMetadataUnsetInt;
    items_[ItemOperation::kUpdate][type - 1].featured = kMetadataUnsetInt;
  }
  return StartItem(ItemOperation::kUpdate, type, contentId, callback);
}

int ZanvilLocker::SetChallenge(int32_t challenge, int32_t type, int32_t contentId,
                               const Delegate<int32_t>& callback) {
  if (type == kLockerTypeSnapshot || type == kLockerTypePick) {
    if (items_[ItemOperation::kUpdate][type - 1].busy) return 1;
    items_[ItemOperation::kUpdate][type - 1].permission = Vexil::Locker::kKeepPermission;
    items_[ItemOperation::kUpdate][type - 1].challenge = challenge;
    items_[ItemOperation::kUpdate][type - 1].moderation = kMetadataUnsetInt;
    items_[ItemOperation::kUpdate][type - 1].featured = kMetadataUnsetInt;
  }
  return StartItem(ItemOperation::kUpdate, type, contentId, callback);
}

int ZanvilLocker::SetModeration(int32_t state, int32_t type, int32_t contentId,
                                const Delegate<int32_t>& callback) {
  if (state < 0 || state > 4) return 2;
  if (type == kLockerTypeSnapshot || type == kLockerTypePick) {
    ItemOperation& op = items_[ItemOperation::kUpdate][type - 1];
    if (op.busy) return 1;
    op.permission = Vexil::Locker::kKeepPermission;
    op.challenge = kMetadataUnsetInt;
    op.moderation = state;
    op.featured = kMetadataUnsetInt;
  }
  return StartItem(ItemOperation::kUpdate, type, contentId, callback);
}

int ZanvilLocker::SetFeatured(int32_t featured, int32_t type, int32_t contentId,
                              const Delegate<int32_t>& callback) {
  if (featured != 0 && featured != 1) return 2;
  if (type == kLockerTypeSnapshot || type == kLockerTypePick) {
    ItemOperation& op = items_[ItemOperation::kUpdate][type - 1];
    if (op.busy) return 1;
    op.permission = Vexil::Locker::kKeepPermission;
    op.challenge = kMetadataUnsetInt;
    op.moderation = kMetadataUnsetInt;
    op.featured = featured;
  }
  return StartItem(ItemOperation::kUpdate, type, contentId, callback);
}

int ZanvilLocker::GetContentInfo(int32_t type, int32_t contentId, const Delegate<int32_t>& callback) {
  return StartItem(ItemOperation::kInfo, type, contentId, callback);
}

int ZanvilLocker::RateContent(int32_t type, int32_t contentId, uint32_t rating,
                              const Delegate<int32_t>& callback) {
  // Only snapshots can be rated, from 0 to 5; rating is unsigned, so one comparison covers the
  // range.
  if (type != kLockerTypeSnapshot || rating > 5) return 2;
  ItemOperation& op = items_[ItemOperation::kRate][type - 1];
  if (op.busy) return 1;
  // Stored before StartItem, which reads it while building the request.
  op.rating = rating;
  return StartItem(ItemOperation::kRate, type, contentId, callback);
}

int ZanvilLocker::ReportContent(int32_t type, int32_t contentId, int32_t reason,
                                const Delegate<int32_t>& callback) {
  // The type is checked here as well as in StartItem because type - 1 indexes items_ on the next
  // line.
  if ((type != kLockerTypeSnapshot && type != kLockerTypePick) || reason < 0 || reason > 12) return 2;
  ItemOperation& op = items_[ItemOperation::kReport][type - 1];
  if (op.busy) return 1;
  op.reason = reason;
  return StartItem(ItemOperation::kReport, type, contentId, callback);
}

// Keeps the loaded favourites in step with a change without asking the store again. Adding an item
// already present or removing an absent one does nothing, and total moves only when a pair was
// really added or removed, so a full set leaves it alone.
void ZanvilLocker::NoteFavourite(const ContentHandle& item, bool on) {
  FavouriteSet& set = favourites_;
  int found = -1;
  for (int i = 0; i < set.count; ++i)
    if (set.pairs[i] == item) found = i;
  if (on && found < 0 && set.Append(item)) ++set.total;
  if (!on && found >= 0) {
    // Closes the gap and keeps the order: with three pairs, removing the first moves the second
    // and third to places 0 and 1 and leaves a count of 2.
    for (int i = found; i + 1 < set.count; ++i) set.pairs[i] = set.pairs[i + 1];
    --set.count;
    if (set.total > 0) --set.total;
  }
}
