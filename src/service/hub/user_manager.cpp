/*
 * Keeps every known user in one table shared by all local users of the hub. A User rests on one of
 * three lists: active while referenced, released when unreferenced but still findable, or spare
 * when blank and ready for reuse; users with a non-zero id are also chained in hash buckets.
 * Notifications, look-up replies and local log-ins enter through acquireUser, and references go
 * back through releaseUser, which parks, recycles or deletes the user. Whoever moves a user must
 * keep its list, its bucket, table_count_ and allocated_ in step.
 */
#include "service/hub/user_manager.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "net/platform/net_platform.h"
#include "service/hub/connection_manager.h"
#include "service/hub/vexil_hub.h"

namespace Vexil {

const VexilObjectType User::kObjectType = {UserSessionsComponent::COMPONENT_ID, 1};

// ---- User -------------------------------------------------------------------------------

User::~User() { GroupDelete(kGroupDefault, extended_data_); }

// Does not touch the hash buckets. The bucket is derived from id_, so the id may change only while
// the user is in none: acquireUser sets it before HashInsert, and Reset runs after HashRemove.
void User::SetId(int64_t id) {
  id_ = id;
  if (id == 0) {
    id_text_[0] = '\0';
  } else {
    // The longest 64-bit value takes 20 characters with its sign, so 32 bytes are enough.
    std::snprintf(id_text_, sizeof(id_text_), "%" PRId64, id);
  }
}

void User::SetName(const char* name) { CopyText(name_, name, sizeof(name_)); }

// The data object is made on first use and then overwritten in place. False means that it could
// not be allocated or that the copy failed.
bool User::CopyExtendedData(const UserSessionExtendedData& source) {
  if (!extended_data_) extended_data_ = GroupNew<UserSessionExtendedData>(kGroupDefault, kGroupDefault);
  return extended_data_ && source.copyInto(*extended_data_);
}

// Clears the link fields without repairing any neighbours, so the user must already be out of its
// list and its bucket.
void User::Reset() {
  GroupDelete(kGroupDefault, extended_data_);
  extended_data_ = nullptr;
  prev_ = next_ = hash_next_ = nullptr;
  list_ = 0;
  SetId(0);
  references_ = 0;
  flags_ = 0;
  account_id_ = 0;
  identification_value_ = 0;
  last_update_ = 0;
  status_flags_ = 0;
  name_[0] = '\0';
  external_id_ = 0;
}

// ---- Manager -----------------------------------------------------------------------------

UserManager::UserManager(VexilHub& hub)
    : hub_(hub),
      cache_size_(hub.getInitParameters().cachedUsers ? hub.getInitParameters().cachedUsers : 32),
      user_count_(hub.getUserCount()) {
  // Fills the pool ahead of use, with 32 users when cachedUsers is 0. If an allocation fails the
  // pool is just smaller; TakeSpare allocates more on demand.
  for (uint32_t i = 0; i < cache_size_; ++i) {
    User* user = GroupNew<User>(kGroupLongLived);
    if (!user) break;
    ++allocated_;
    PushFront(kSpare, user);
  }
  // May stay null when memory runs out, which is why every later use of local_users_ tests it
  // first.
  local_users_ = static_cast<User**>(GroupAlloc(kGroupLongLived, sizeof(User*) * (user_count_ + 1)));
  for (uint32_t i = 0; local_users_ && i <= user_count_; ++i) local_users_[i] = nullptr;
  for (uint32_t i = 0; i < user_count_; ++i) {
    hub_.addClientStateHandlerC(this, i);
    if (UserSessionsComponent* sessions = UserSessionsComponent::find(hub_.getComponentManager(i))) {
      sessions->setExtendedDataUpdateHandler(
          UserSessionsComponent::ExtendedDataUpdateHandler::Bind(this, &UserManager::OnExtendedDataUpdate));
      sessions->setUserAddedHandler(
          UserSessionsComponent::UserAddedHandler::Bind(this, &UserManager::OnUserAdded));
      sessions->setUserRemovedHandler(
          UserSessionsComponent::UserRemovedHandler::Bind(this, &UserManager::OnUserRemoved));
      sessions->setDisconnectedHandler(
          UserSessionsComponent::DisconnectedHandler::Bind(this, &UserManager::OnDisconnected));
      sessions->setUserUpdatedHandler(
          UserSessionsComponent::UserUpdatedHandler::Bind(this, &UserManager::OnUserUpdated));
    }
  }
}

UserManager::~UserManager() {
  hub_.getScheduler().removeAssociated(this);
  for (uint32_t i = 0; i < user_count_; ++i) {
    hub_.removeClientStateHandlerC(this, i);
    if (UserSessionsComponent* sessions = UserSessionsComponent::find(hub_.getComponentManager(i))) {
      // The handlers are bound to this object by pointer. Empty ones stop the component from
      // calling into a destroyed manager.
      sessions->setExtendedDataUpdateHandler({});
      sessions->setUserAddedHandler({});
      sessions->setUserRemovedHandler({});
      sessions->setDisconnectedHandler({});
      sessions->setUserUpdatedHandler({});
    }
  }
  // Deletes users whatever their reference count, so no User pointer may be used after this. The
  // buckets need no unhooking because they go away with the manager.
  for (int list : {kActive, kReleased, kSpare}) {
    while (User* user = ListOf(list).head) {
      Unlink(user);
      GroupDelete(kGroupLongLived, user);
    }
  }
  GroupFree(kGroupLongLived, local_users_);
}

// Any id other than kActive or kReleased yields the spare list, so kNone must be ruled out
// beforehand, as Unlink does.
UserManager::List& UserManager::ListOf(int id) {
  return id == kActive ? active_ : id == kReleased ? released_ : spare_;
}

// The user must be on no list. New entries go to the front, so the tail of the released list is
// the one parked longest.
void UserManager::PushFront(int list, User* user) {
  List& l = ListOf(list);
  user->list_ = list;
  user->prev_ = nullptr;
  user->next_ = l.head;
  if (l.head) {
    l.head->prev_ = user;
  } else {
    l.tail = user;
  }
  l.head = user;
}

// A user without a predecessor is the head and one without a successor is the tail, so the list's
// own ends are updated in those cases. Calling it for a user on no list does nothing.
void UserManager::Unlink(User* user) {
  if (user->list_ == kNone) return;
  List& l = ListOf(user->list_);
  (user->prev_ ? user->prev_->next_ : l.head) = user->next_;
  (user->next_ ? user->next_->prev_ : l.tail) = user->prev_;
  user->prev_ = user->next_ = nullptr;
  user->list_ = kNone;
}

void UserManager::HashInsert(User* user) {
  // Only the low 32 bits choose the bucket: ids 100 and 167 both give 33 with 67 buckets. Sharing
  // one is harmless because findById compares the full id.
  uint32_t b = static_cast<uint32_t>(user->id_) % kBuckets;
  user->hash_next_ = buckets_[b];
  buckets_[b] = user;
}

void UserManager::HashRemove(User* user) {
  uint32_t b = static_cast<uint32_t>(user->id_) % kBuckets;
  // Walks the address of each link instead of the users, so removing the first entry of a bucket
  // needs no special case.
  for (User** at = &buckets_[b]; *at; at = &(*at)->hash_next_) {
    if (*at == user) {
      *at = user->hash_next_;
      user->hash_next_ = nullptr;
      return;
    }
  }
}

User* UserManager::findById(int64_t id) const {
  // Id 0 means not known yet. Such users are never hashed and can be found only by external id or
  // name.
  if (id == 0) return nullptr;
  for (User* u = buckets_[static_cast<uint32_t>(id) % kBuckets]; u; u = u->hash_next_) {
    if (u->id_ == id) return u;
  }
  return nullptr;
}

User* UserManager::FindInList(const List& list, uint64_t external_id, const char* name) const {
  for (User* u = list.head; u; u = u->next_) {
    // A non-zero external id decides alone and the name is not read, so callers may then pass null
    // for it.
    if (external_id != 0 ? u->external_id_ == external_id : CompareTextFolded(u->name_, name) == 0) return u;
  }
  return nullptr;
}

// May push allocated_ above cache_size_ when more users are held than the cache has room for;
// Destroy shrinks it again.
User* UserManager::TakeSpare() {
  if (User* user = spare_.head) {
    Unlink(user);
    return user;
  }
  User* user = GroupNew<User>(kGroupLongLived);
  if (user) ++allocated_;
  return user;
}

void UserManager::Destroy(User* user) {
  // With a cache of 32 and 33 users allocated, this one is deleted and the count drops to 32; the
  // next one is blanked and kept as a spare.
  if (allocated_ > cache_size_) {
    GroupDelete(kGroupLongLived, user);
    --allocated_;
  } else {
    user->Reset();
    PushFront(kSpare, user);
  }
}

User* UserManager::acquireUser(const UserIdentification& identification, const TdfBitfield* status,
                               bool cache_only) {
  const char* name = identification.mName.c_str();
  User* user = findById(identification.mUserId);
  if (!user && identification.mExternalId != 0) {
    user = FindInList(released_, identification.mExternalId, nullptr);
    if (!user) user = FindInList(active_, identification.mExternalId, nullptr);
  }
  // The name is tried only when no external id was given, so an unmatched external id creates a
  // new user even if the name is known.
  if (!user && identification.mExternalId == 0 && name[0] != '\0') {
    user = FindInList(released_, 0, name);
    if (!user) user = FindInList(active_, 0, name);
  }
  bool is_new;
  if (user) {
    // The user was first seen without an id. It enters the hash now, and exactly once, because id_
    // is non-zero from here on.
    if (user->id_ == 0 && identification.mUserId != 0) {
      user->SetId(identification.mUserId);
      HashInsert(user);
    }
    if (name[0] != '\0') user->SetName(name);
    if (identification.mAccountId != 0) user->account_id_ = identification.mAccountId;
    if (identification.mExternalId != 0) user->external_id_ = identification.mExternalId;
    if (user->identification_value_ == 0) user->identification_value_ = identification.mAccountLocale;
    Unlink(user);
    // Read before the count goes up. A user coming back from the released list counts as new, so
    // its onUserAdded matches the onUserRemoved sent when it was parked.
    is_new = user->references_ == 0;
  } else {
    // With 32 of 32 places taken, the user parked longest is evicted. Its count is 0, so
    // releaseUser drops it without telling listeners, who heard of its removal when it was parked.
    // If all users are referenced there is nobody to evict and the table grows.
    if (table_count_ >= cache_size_ && released_.tail) releaseUser(released_.tail);
    user = TakeSpare();
    if (!user) return nullptr;
    user->SetId(identification.mUserId);
    user->SetName(name);
    user->account_id_ = identification.mAccountId;
    user->external_id_ = identification.mExternalId;
    user->identification_value_ = identification.mAccountLocale;
    user->status_flags_ = status ? status->bits : 0;
    if (user->id_ != 0) HashInsert(user);
    ++table_count_;
    is_new = true;
  }
  // A cache-only acquire never takes a reference: whoever asked holds none
  // and would never give it back.
  if (cache_only) {
    // The user was unlinked or newly made above, so it has to be put back on a list here. Going to
    // the front also makes it the last to be evicted.
    PushFront(user->references_ == 0 ? kReleased : kActive, user);
    return user;
  }
  ++user->references_;
  PushFront(kActive, user);
  if (is_new) listeners_.dispatch([&](UserManagerListener* l) { l->onUserAdded(user); });
  return user;
}

void UserManager::releaseUser(User* user) {
  if (!user) return;
  bool had_references = user->references_ > 0;
  // Other holders remain, so nothing else changes. A user that already had no references skips
  // this and is evicted below.
  if (had_references && --user->references_ > 0) return;
  Unlink(user);
  // A user whose last reference is gone is parked, still hashed and findable, unless the pool has
  // outgrown the cache; then it is removed for good.
  if (had_references && allocated_ <= cache_size_) {
    PushFront(kReleased, user);
    listeners_.dispatch([&](UserManagerListener* l) { l->onUserRemoved(user); });
    return;
  }
  // Unhashed before listeners are told, so findById no longer returns it during the callback,
  // although the object stays intact until Destroy.
  if (user->id_ != 0) HashRemove(user);
  if (had_references) listeners_.dispatch([&](UserManagerListener* l) { l->onUserRemoved(user); });
  // A slot that still named this user would point at a recycled or deleted object.
  for (uint32_t i = 0; local_users_ && i < user_count_; ++i) {
    if (local_users_[i] == user) local_users_[i] = nullptr;
  }
  --table_count_;
  Destroy(user);
}

User* UserManager::getLocalUser(uint32_t user_index) const {
  return (local_users_ && user_index < user_count_) ? local_users_[user_index] : nullptr;
}

// ---- Look-up --------------------------------------------------------------------------------

uint32_t UserManager::lookupUserById(uint32_t* job_id_out, int64_t user_id, const LookupCallback& callback) {
  JobScheduler& scheduler = hub_.getScheduler();
  // Reserved up front so that the caller gets one id whether the answer comes from the table, from
  // the service or as a failure.
  uint32_t job_id = scheduler.reserveJobId();
  if (job_id_out) *job_id_out = job_id;
  User* user = findById(user_id);
  uint32_t now = VormTick();
  // A user lacking a name or identification value is incomplete and is asked for again. The
  // unsigned difference survives a tick wrap: now 0x100 minus 0xFFFFFF00 gives 0x200, or 512 ms.
  if (user && user->name_[0] != '\0' && user->identification_value_ != 0 &&
      (user->references_ > 0 || now - user->last_update_ <= kFreshnessMs)) {
    // Looked up again when the job runs: the user may be evicted by then.
    auto answer = [this, user_id, callback, job_id] {
      User* known = findById(user_id);
      callback(known ? 0u : USER_ERR_USER_NOT_FOUND, job_id, known);
    };
    scheduler.scheduleJob(NewJob<FunctionJob<decltype(answer)>>(answer), callback.object(), 0, job_id);
    return job_id;
  }
  UserSessionsComponent* sessions = UserSessionsComponent::find(hub_.getComponentManager(0));
  // The entry must be stored before the request goes out, because OnLookupReply finds the callback
  // by job id. A missing component and a full array are both reported as SDK_ERR_NO_MEM.
  if (!sessions || !lookups_.emplace_back(PendingLookup{job_id, callback})) {
    auto fail = [callback, job_id] { callback(SDK_ERR_NO_MEM, job_id, nullptr); };
    scheduler.scheduleJob(NewJob<FunctionJob<decltype(fail)>>(fail), callback.object(), 0, job_id);
    return job_id;
  }
  UserIdentification request(kGroupDefault);
  request.mUserId = user_id;
  sessions->lookupUser(
      request, UserSessionsComponent::LookupUserJob::Callback::Bind(this, &UserManager::OnLookupReply),
      job_id, kLookupTimeoutMs, callback.object());
  return job_id;
}

void UserManager::OnLookupReply(UserData* reply, uint32_t error, uint32_t job_id) {
  LookupCallback callback;
  bool found = false;
  for (uint32_t i = 0; i < lookups_.size(); ++i) {
    if (lookups_[i].job_id == job_id) {
      callback = lookups_[i].callback;
      // Copied and removed before the callback runs, since the callback may start another look-up
      // and change this array.
      lookups_.erase(i);
      found = true;
      break;
    }
  }
  if (!found) return;
  if (error != 0 || !reply) {
    // Without an error code a missing reply still has to be a failure, so it is reported as
    // SDK_ERR_DECODE_FAILED.
    callback(error != 0 ? error : SDK_ERR_DECODE_FAILED, job_id, nullptr);
    return;
  }
  // Cache-only: the user handed to the callback carries no reference from this look-up. A callback
  // that wants to keep it must acquire it.
  User* user = acquireUser(reply->mUser, &reply->mStatusFlags, true);
  if (!user) {
    callback(SDK_ERR_NO_MEM, job_id, nullptr);
    return;
  }
  if (reply->mUser.mName.c_str()[0] != '\0') user->SetName(reply->mUser.mName.c_str());
  user->CopyExtendedData(reply->mExtendedData);
  // acquireUser applies the status only to a user it creates, so it is written here for one that
  // was already known.
  user->status_flags_ = reply->mStatusFlags.bits;
  user->last_update_ = VormTick();
  callback(0, job_id, user);
}

// ---- Notifications ---------------------------------------------------------------------------

void UserManager::OnExtendedDataUpdate(UserSessionExtendedDataUpdate* notification) {
  if (User* user = findById(notification->mUserId)) user->CopyExtendedData(notification->mExtendedData);
  int64_t id = notification->mUserId;
  // Sent even when the id is not in the table, so a listener cannot count on findById succeeding.
  listeners_.dispatch([&](UserManagerListener* l) { l->onExtendedDataUpdated(id); });
}

void UserManager::OnUserAdded(NotifyUserAdded* notification) {
  User* user = acquireUser(notification->mUser, nullptr, false);
  if (!user) return;
  // The announced flag stands for exactly one reference. On a repeated notification the count goes
  // from 1 to 2 above and back to 1 here.
  if (user->flags_ & User::kFlagAnnounced) {
    releaseUser(user);
    return;
  }
  user->flags_ |= User::kFlagAnnounced;
  user->CopyExtendedData(notification->mExtendedData);
  int64_t id = user->id_;
  listeners_.dispatch([&](UserManagerListener* l) { l->onExtendedDataUpdated(id); });
}

void UserManager::OnUserRemoved(NotifyUserRemoved* notification) {
  User* user = findById(notification->mUserId);
  if (!user || !(user->flags_ & User::kFlagAnnounced)) return;
  // Cleared before the release, which may recycle or delete the user. A second removal finds the
  // flag unset and gives nothing back.
  user->flags_ &= static_cast<uint16_t>(~User::kFlagAnnounced);
  releaseUser(user);
}

void UserManager::OnUserUpdated(UserStatus* notification) {
  User* user = findById(notification->mUserId);
  if (!user) return;
  user->status_flags_ = notification->mStatusFlags.bits;
  listeners_.dispatch([&](UserManagerListener* l) { l->onUserUpdated(user); });
}

void UserManager::OnDisconnected(UserSessionDisconnectReason* reason) {
  if (reason->mReason != 0) return;  // DUPLICATE_LOGIN
  if (ConnectionManager* connection = hub_.getConnectionManager())
    connection->disconnect(ERR_DUPLICATE_LOGIN);
}

// ---- User states -------------------------------------------------------------------------------

void UserManager::onStateChange(StateDispatcher*, uint32_t user_index, uint32_t old_state, uint32_t new_state,
                                uint32_t) {
  if (user_index >= user_count_ || !local_users_) return;
  if (new_state == 11) {
    int64_t id = 0;
    const char* name = nullptr;
    if (identity_ && identity_->getLocalUser(user_index, &id, &name)) {
      UserIdentification who(kGroupDefault);
      who.mUserId = id;
      who.mName.set(name ? name : "");
      // The slot owns one reference, so the previous user is released before the slot is
      // overwritten. If identity_ cannot name the user, the slot keeps what it had.
      if (local_users_[user_index]) releaseUser(local_users_[user_index]);
      local_users_[user_index] = acquireUser(who, nullptr, false);
    }
    return;
  }
  // Goes on only when the state falls from 10 or above to 10 or below: 11 to 7 and 11 to 10 pass,
  // 7 to 9 and 13 to 12 do not.
  if (old_state < 10 || new_state > 10) return;
  bool released = false;
  if (User* local = local_users_[user_index]) {
    // Emptied before the release, so a listener that calls getLocalUser from onUserRemoved already
    // gets null.
    local_users_[user_index] = nullptr;
    releaseUser(local);
    released = true;
  }
  // flags_ has 16 bits, hence the index limit. For user 0 the bit is 1, the same as
  // kFlagAnnounced, so this gives back the references taken in OnUserAdded.
  if ((old_state == 10 || released) && user_index < 16) {
    uint16_t bit = static_cast<uint16_t>(1u << user_index);
    User* user = active_.head;
    while (user) {
      // Read first because releaseUser may move the user to another list or delete it, and next_
      // would then no longer lead through the active list.
      User* next = user->next_;
      if (user->flags_ & bit) {
        user->flags_ &= static_cast<uint16_t>(~bit);
        releaseUser(user);
      }
      user = next;
    }
  }
}

}  // namespace Vexil
