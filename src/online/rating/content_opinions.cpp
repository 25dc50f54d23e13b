/*
 * Sends a player's rating, favourite, unfavourite or report for an online item and hands the
 * outcome to the caller's completion. One slot per kind holds the work in flight, so a second
 * request of the same kind is turned away with 1 until Finish has run. Ratings and favourites go
 * through Start to the locker component, a report through OnlineCore; both paths end in Finish.
 */
#include "online/rating/content_opinions.h"

#include "online/module/online_core.h"
#include "service/errors/service_errors.h"
#include "service/hub/vexil_hub.h"
#include "service/locker/locker_component.h"
#include "service/login/login_manager.h"
#include "service/rpc/rpc_jobs.h"

namespace ContentOpinions {
namespace {

// kReport stays last before kKinds: CancelAll loops up to it and so leaves a report in flight
// alone.
enum Kind { kRate, kFavourite, kUnfavourite, kReport, kKinds };

struct Slot {
  uint32_t job = 0;
  // Kept apart from job because a request is in flight before send has returned its number.
  bool busy = false;
  Delegate<uint32_t> completion;
};

Slot g_slots[kKinds];

Vexil::LockerComponent* Locker() {
  OnlineCore* core = OnlineCore::sInstance;
  if (core == nullptr || core->state() < Vexil::kUserStateLoggedIn) return nullptr;
  OnlineContentComponents* components = OnlineCore::sContentComponents;
  return components != nullptr ? components->locker : nullptr;
}

// The slot is freed before the completion runs, so a completion may start the next request of the
// same kind at once instead of being refused as busy.
void Finish(Kind kind, uint32_t error) {
  Slot& slot = g_slots[kind];
  slot.job = 0;
  slot.busy = false;
  Delegate<uint32_t> completion = slot.completion.Take();
  completion(error);
}

// The replies carry nothing; the job's own tag says which slot it was.
template <Kind kKind>
struct Reply {
  void OnReply(Vexil::NoReply*, uint32_t error, uint32_t) { Finish(kKind, error); }
};
// Static storage gives the bound callback an object that outlives the call to Start.
template <Kind kKind>
Reply<kKind> g_reply;

bool UsableItem(const OnlineItemHandle& item) {
  return item.lockerType != nullptr && item.lockerType[0] != '\0' && item.contentId > 0;
}

template <Kind kKind, class Request, class Send>
int Start(const Request& build, const Delegate<uint32_t>& completion, Send send) {
  Slot& slot = g_slots[kKind];
  if (slot.busy) return 1;
  Vexil::LockerComponent* locker = Locker();
  if (locker == nullptr) return 2;
  // Both are set before send, since a reply inside send already runs Finish, which needs the
  // completion; set afterwards, they would leave the slot busy with no reply to come.
  slot.busy = true;
  slot.completion = completion;
  const uint32_t job = send(locker, build, Vexil::LockerComponent::NoReplyJob::Callback::Bind(&g_reply<kKind>, &Reply<kKind>::OnReply));
  // No job was made: the slot is freed and the caller learns it from the 2, not from the
  // completion.
  if (job == 0) {
    slot.busy = false;
    slot.completion = {};
    return 2;
  }
  // The reply may have come already (a refusal before sending).
  if (slot.busy) slot.job = job;
  return 0;
}

void OnPetition(void*, uint32_t error) { Finish(kReport, error); }

}  // namespace

int RateContent(const OnlineItemHandle& item, uint32_t stars, const Delegate<uint32_t>& completion) {
  // Zero stars pass; 6 is refused here before a slot is taken.
  if (!UsableItem(item) || stars > 5) return 2;
  return Start<kRate>(item, completion, [stars](Vexil::LockerComponent* locker, const OnlineItemHandle& it,
                                                const Vexil::LockerComponent::NoReplyJob::Callback& done) {
    Vexil::Locker::UpdateRatingRequest request;
    request.mLockerType.set(it.lockerType);
    request.mContentId = it.contentId;
    request.mRating = stars;
    return locker->updateRating(done, request);
  });
}

int FavouriteContent(const OnlineItemHandle& item, const Delegate<uint32_t>& completion) {
  if (!UsableItem(item)) return 2;
  return Start<kFavourite>(item, completion, [](Vexil::LockerComponent* locker, const OnlineItemHandle& it,
                                                const Vexil::LockerComponent::NoReplyJob::Callback& done) {
    Vexil::Locker::ContentReferenceRequest request;
    request.mLockerType.set(it.lockerType);
    request.mContentId = it.contentId;
    return locker->bookmarkContentReference(done, request);
  });
}

int RemoveFavourite(const OnlineItemHandle& item, const Delegate<uint32_t>& completion) {
  if (!UsableItem(item)) return 2;
  // The store's deleteContent of the player's own item deletes the item
  // itself, not the favourite: never sent for that.
  Vexil::VexilHub* hub = Vexil::VexilHub::current();
  Vexil::LoginManager* login = hub != nullptr ? hub->getLoginManager(0) : nullptr;
  // An unknown owner (0) or a missing login manager leaves ownership open, so both are refused
  // like the player's own item.
  if (login == nullptr || item.ownerId == 0 || item.ownerId == login->getUserId()) return 2;
  return Start<kUnfavourite>(item, completion, [](Vexil::LockerComponent* locker, const OnlineItemHandle& it,
                                                  const Vexil::LockerComponent::NoReplyJob::Callback& done) {
    Vexil::Locker::DeleteContentRequest request;
    request.mLockerType.set(it.lockerType);
    int32_t* id = request.mContentIds.pull_back();
    // Returning 0 makes Start free the slot and answer 2, as for a job that was not created.
    if (id == nullptr) return 0u;
    *id = it.contentId;
    return locker->deleteContent(done, request);
  });
}

int ReportContent(const OnlineItemHandle& item, int reasonCode, const Delegate<uint32_t>& completion) {
  Slot& slot = g_slots[kReport];
  if (slot.busy) return 1;
  OnlineCore* core = OnlineCore::sInstance;
  if (!UsableItem(item) || core == nullptr || core->state() < Vexil::kUserStateLoggedIn) return 2;
  Vexil::VexilObjectId object;
  object.id = item.contentId;
  object.type.component = Vexil::LockerComponent::COMPONENT_ID;
  object.type.type = 1;
  Delegate<uint32_t> done;
  done.fn = &OnPetition;
  // Taken by hand because the petition is not a locker job: job stays 0 for it.
  slot.busy = true;
  slot.completion = completion;
  const int started = core->ReportContent(reasonCode, item.ownerId, OnlineCore::PetitionObject(object, OnlineCore::sConfig), done);
  if (started != 0) {
    slot.busy = false;
    slot.completion = {};
  }
  return started;
}

void CancelAll() {
  OnlineContentComponents* components = OnlineCore::sContentComponents;
  for (int kind = kRate; kind < kReport; ++kind) {
    Slot& slot = g_slots[kind];
    if (slot.busy && components != nullptr && components->scheduler != nullptr) {
      Vexil::CancelLockerJob(*components->scheduler, &slot.job);
    }
    // Cancelling may already have run the reply through Finish; this second test keeps the
    // completion from being called twice, and still ends the slot when there is no scheduler to
    // cancel with.
    if (slot.busy) Finish(static_cast<Kind>(kind), Vexil::SDK_ERR_RPC_CANCELED);
  }
}

}  // namespace ContentOpinions
