// The UserSessions component (id 30722): how the service tells a client
// about the users it can see. It names its commands, notifications and
// errors, decodes each notification into its data class and hands it to
// the handler set for it (the user manager sets all five), and sends the two
// commands this client uses: lookupUser and updateNetworkInfo.
//
// Threads: the service client's thread; handlers run inside the idle pass.
// Bad input: a notification body that does not decode is dropped (logged
// when the service log is on), never handed on half-filled; unknown
// notification ids are ignored.
#ifndef ZANVIL_SERVICE_USERSESSIONS_USER_SESSIONS_COMPONENT_H_
#define ZANVIL_SERVICE_USERSESSIONS_USER_SESSIONS_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/core/core_classes.h"
#include "service/rpc/rpc_jobs.h"

namespace Vexil {

constexpr uint32_t USER_ERR_USER_NOT_FOUND = 0x00017802;
constexpr uint32_t USER_ERR_SESSION_NOT_FOUND = 0x00027802;
constexpr uint32_t USER_ERR_DUPLICATE_SESSION = 0x00037802;
constexpr uint32_t USER_ERR_NO_EXTENDED_DATA = 0x00047802;
constexpr uint32_t USER_ERR_MAX_DATA_REACHED = 0x00057802;
constexpr uint32_t USER_ERR_KEY_NOT_FOUND = 0x00067802;
constexpr uint32_t USER_ERR_INVALID_SESSION_INSTANCE = 0x00077802;
constexpr uint32_t USER_ERR_INVALID_PARAM = 0x00087802;

class UserSessionsComponent : public Component {
 public:
  static constexpr uint16_t COMPONENT_ID = 30722;
  static constexpr uint16_t CMD_LOOKUP_USER = 12;
  static constexpr uint16_t CMD_UPDATE_NETWORK_INFO = 20;
  enum Notification : uint16_t {
    kExtendedDataUpdate = 1,
    kUserAdded = 2,
    kUserRemoved = 3,
    kUserSessionDisconnected = 4,
    kUserUpdated = 5,
  };

  using LookupUserJob = RpcJob<UserData>;
  using UpdateNetworkInfoJob = RpcJob<NoReply>;
  using ExtendedDataUpdateHandler = Functor<UserSessionExtendedDataUpdate*>;
  using UserAddedHandler = Functor<NotifyUserAdded*>;
  using UserRemovedHandler = Functor<NotifyUserRemoved*>;
  using DisconnectedHandler = Functor<UserSessionDisconnectReason*>;
  using UserUpdatedHandler = Functor<UserStatus*>;

  explicit UserSessionsComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);
  // The manager's UserSessions component, or null.
  static UserSessionsComponent* find(ComponentManager* manager);

  const char* getComponentName() const override { return "UserSessionsComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getNotificationName(uint16_t notification_id) const override;
  const char* getErrorName(uint32_t code) const override;
  void onNotification(uint16_t notification_id, const uint8_t* body, uint32_t length) override;

  void setExtendedDataUpdateHandler(const ExtendedDataUpdateHandler& h) { on_extended_data_ = h; }
  void setUserAddedHandler(const UserAddedHandler& h) { on_user_added_ = h; }
  void setUserRemovedHandler(const UserRemovedHandler& h) { on_user_removed_ = h; }
  void setDisconnectedHandler(const DisconnectedHandler& h) { on_disconnected_ = h; }
  void setUserUpdatedHandler(const UserUpdatedHandler& h) { on_user_updated_ = h; }

  // Command 12. job_id 0 takes a fresh id; the job id is answered (0 when no
  // job could be made). callback_owner becomes the job's owner for cancels.
  uint32_t lookupUser(UserIdentification& request, const LookupUserJob::Callback& callback, uint32_t job_id,
                      uint32_t timeout_ms, const void* callback_owner = nullptr);
  // Command 20; the reply carries nothing.
  uint32_t updateNetworkInfo(NetworkInfo& info, const UpdateNetworkInfoJob::Callback& callback,
                             uint32_t timeout_ms, const void* callback_owner = nullptr);

 private:
  template <class T, class H>
  void Deliver(const uint8_t* body, uint32_t length, const H& handler);

  ExtendedDataUpdateHandler on_extended_data_;
  UserAddedHandler on_user_added_;
  UserRemovedHandler on_user_removed_;
  DisconnectedHandler on_disconnected_;
  UserUpdatedHandler on_user_updated_;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_USERSESSIONS_USER_SESSIONS_COMPONENT_H_
