// The user manager: one shared table of the users a client knows (its own
// logged-in users and those it looked up), filled from the UserSessions
// notifications and look-ups. A user is created once, counted by its
// holders, updated in place, kept in a small cache once released (the
// oldest released user makes room first) and found by id, external id or
// name (letter case ignored).
//
// Threads: the service client's thread; listeners are told inside the idle
// pass. Ownership: the manager owns every User; a User pointer stays valid
// while its holder keeps a reference (acquireUser ... releaseUser).
// Bad input: notifications for unknown user ids are ignored; names are cut
// to 255 characters.
#ifndef ZANVIL_SERVICE_HUB_USER_MANAGER_H_
#define ZANVIL_SERVICE_HUB_USER_MANAGER_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/core/core_classes.h"
#include "service/rpc/rpc_jobs.h"
#include "service/usersessions/user_sessions_component.h"

namespace Vexil {

class VexilHub;
class UserManager;

class User {
 public:
  static const VexilObjectType kObjectType;      // {30722, 1}
  static constexpr uint16_t kFlagAnnounced = 1;  // told by a UserAdded notification

  User() = default;
  virtual ~User();
  User(const User&) = delete;
  User& operator=(const User&) = delete;
  VexilObjectId getObjectId() const { return VexilObjectId{id_, kObjectType}; }

  int64_t getId() const { return id_; }
  const char* getIdText() const { return id_text_; }
  const char* getName() const { return name_; }
  int64_t getAccountId() const { return account_id_; }
  uint64_t getExternalId() const { return external_id_; }
  uint32_t getIdentificationValue() const { return identification_value_; }
  uint32_t getStatusFlags() const { return status_flags_; }
  uint16_t getReferenceCount() const { return references_; }
  uint16_t getFlags() const { return flags_; }
  uint32_t getLastUpdate() const { return last_update_; }
  // Null until the service sent some.
  const UserSessionExtendedData* getExtendedData() const { return extended_data_; }

 private:
  friend class UserManager;
  void SetId(int64_t id);
  void SetName(const char* name);
  bool CopyExtendedData(const UserSessionExtendedData& source);
  void Reset();

  User* prev_ = nullptr;  // active, released or spare list
  User* next_ = nullptr;
  User* hash_next_ = nullptr;
  int list_ = 0;
  int64_t id_ = 0;
  char id_text_[32] = {};
  uint16_t references_ = 0;
  uint16_t flags_ = 0;
  int64_t account_id_ = 0;
  uint32_t identification_value_ = 0;
  uint32_t last_update_ = 0;
  uint32_t status_flags_ = 0;
  char name_[256] = {};
  uint64_t external_id_ = 0;
  UserSessionExtendedData* extended_data_ = nullptr;
};

class UserManagerListener {
 public:
  virtual ~UserManagerListener() = default;
  virtual void onExtendedDataUpdated(int64_t user_id) = 0;
  virtual void onUserAdded(User* user) = 0;
  virtual void onUserUpdated(User* user) = 0;
  virtual void onUserRemoved(User* user) = 0;
};

// Who a logged-in local user is (the login manager knows): false when it
// cannot tell.
class LocalUserIdentity {
 public:
  virtual ~LocalUserIdentity() = default;
  virtual bool getLocalUser(uint32_t user_index, int64_t* user_id, const char** persona_name) const = 0;
};

class UserManager : public StateHandler {
 public:
  static constexpr uint32_t kBuckets = 67;
  static constexpr uint32_t kFreshnessMs = 1000;
  static constexpr uint32_t kLookupTimeoutMs = 10000;
  // (error, job id, user or null).
  using LookupCallback = Functor<uint32_t, uint32_t, User*>;

  explicit UserManager(VexilHub& hub);
  ~UserManager() override;
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  // status: the service's status bits, or null for none. cache_only keeps a
  // user without references in the cache instead of referencing it.
  User* acquireUser(const UserIdentification& identification, const TdfBitfield* status, bool cache_only);
  void releaseUser(User* user);
  User* findById(int64_t id) const;
  // Answers from the table on the next pass when the user is referenced or
  // fresh (at most 1000 ms old), else asks the service. The job id.
  uint32_t lookupUserById(uint32_t* job_id_out, int64_t user_id, const LookupCallback& callback);
  void addListener(UserManagerListener* listener) { listeners_.add(listener); }
  void removeListener(UserManagerListener* listener) { listeners_.remove(listener); }
  void setIdentitySource(const LocalUserIdentity* source) { identity_ = source; }

  User* getLocalUser(uint32_t user_index) const;
  uint32_t getUserCount() const { return table_count_; }
  uint32_t getAllocatedCount() const { return allocated_; }
  uint32_t getCacheSize() const { return cache_size_; }

  void onStateChange(StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state, uint32_t new_state,
                     uint32_t error) override;

 private:
  enum ListId { kNone = 0, kActive = 1, kReleased = 2, kSpare = 3 };
  struct List {
    User* head = nullptr;
    User* tail = nullptr;
  };
  List& ListOf(int id);
  void PushFront(int list, User* user);
  void Unlink(User* user);
  void HashInsert(User* user);
  void HashRemove(User* user);
  User* FindInList(const List& list, uint64_t external_id, const char* name) const;
  User* TakeSpare();
  void Destroy(User* user);

  void OnExtendedDataUpdate(UserSessionExtendedDataUpdate* notification);
  void OnUserAdded(NotifyUserAdded* notification);
  void OnUserRemoved(NotifyUserRemoved* notification);
  void OnUserUpdated(UserStatus* notification);
  void OnDisconnected(UserSessionDisconnectReason* reason);
  void OnLookupReply(UserData* reply, uint32_t error, uint32_t job_id);

  VexilHub& hub_;
  HandlerList<UserManagerListener> listeners_;
  const LocalUserIdentity* identity_ = nullptr;
  uint32_t cache_size_;
  uint32_t allocated_ = 0;
  uint32_t table_count_ = 0;
  User* buckets_[kBuckets] = {};
  List active_;
  List released_;
  List spare_;
  User** local_users_ = nullptr;  // "UserManager::mLocalUserVector", one per local user
  uint32_t user_count_;
  struct PendingLookup {
    uint32_t job_id;
    LookupCallback callback;
  };
  detail::GroupArray<PendingLookup> lookups_{kGroupLongLived};
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_HUB_USER_MANAGER_H_
