/*
 * Client side of the user-sessions component: it registers itself with the component manager,
 * names its commands, notifications and errors, and sends two kinds of request. Incoming
 * notifications take the path from onNotification, which picks the type by id, to Deliver, which
 * decodes the body and calls the stored handler. Requests go the other way: a job is created
 * around the caller's callback and passed to the manager along with the request.
 */
#include "service/usersessions/user_sessions_component.h"

#include "service/zevu2/zevu2.h"

namespace Vexil {

bool UserSessionsComponent::createComponent(ComponentManager* manager) {
  // A null manager gives false without any registration. The manager receives the factory
  // function, not a finished component.
  return manager && manager->addComponent(COMPONENT_ID, &UserSessionsComponent::newComponent);
}

Component* UserSessionsComponent::newComponent(ComponentManager* manager) {
  return GroupNew<UserSessionsComponent>(kGroupLongLived, manager);
}

UserSessionsComponent* UserSessionsComponent::find(ComponentManager* manager) {
  // The cast relies on COMPONENT_ID being registered with this class's own factory, as
  // createComponent does.
  return manager ? static_cast<UserSessionsComponent*>(manager->getComponent(COMPONENT_ID)) : nullptr;
}

const char* UserSessionsComponent::getCommandName(uint16_t command_id) const {
  switch (command_id) {
    case 3:
      return "fetchExtendedData";
    case 5:
      return "updateExtendedDataAttribute";
    case 8:
      return "updateHardwareFlags";
    case 12:
      return "lookupUser";
    case 13:
      return "lookupUsers";
    case 20:
      return "updateNetworkInfo";
    case 23:
      return "lookupUserGeoIPData";
    case 24:
      return "overrideUserGeoIPData";
    case 25:
      return "updateUserSessionClientData";
    case 26:
      return "setUserInfoAttribute";
    case 27:
      return "resetUserGeoIPData";
    default:
      return "";
  }
}

const char* UserSessionsComponent::getNotificationName(uint16_t notification_id) const {
  switch (notification_id) {
    case kExtendedDataUpdate:
      return "UserSessionExtendedDataUpdate";
    case kUserAdded:
      return "UserAdded";
    case kUserRemoved:
      return "UserRemoved";
    case kUserSessionDisconnected:
      return "UserSessionDisconnected";
    case kUserUpdated:
      return "UserUpdated";
    default:
      return "";
  }
}

// The low 16 bits of a code hold the component id and the high 16 bits index the table, so number
// 1 with this component's id gives "USER_ERR_USER_NOT_FOUND".
const char* UserSessionsComponent::getErrorName(uint32_t code) const {
  // Position is the error number, so the empty entries at 0 and 9 must stay to keep later names in
  // place. Numbers from 20 on are past the end and give an empty string.
  static const char* const kNames[] = {
      "",
      "USER_ERR_USER_NOT_FOUND",
      "USER_ERR_SESSION_NOT_FOUND",
      "USER_ERR_DUPLICATE_SESSION",
      "USER_ERR_NO_EXTENDED_DATA",
      "USER_ERR_MAX_DATA_REACHED",
      "USER_ERR_KEY_NOT_FOUND",
      "USER_ERR_INVALID_SESSION_INSTANCE",
      "USER_ERR_INVALID_PARAM",
      "",
      "ACCESS_GROUP_ERR_INVALID_GROUP",
      "ACCESS_GROUP_ERR_DEFAULT_GROUP",
      "ACCESS_GROUP_ERR_NOT_CURRENT_GROUP",
      "ACCESS_GROUP_ERR_CURRENT_GROUP",
      "ACCESS_GROUP_ERR_NO_GROUP_FOUND",
      "GEOIP_INCOMPLETE_PARAMETERS",
      "GEOIP_UNABLE_TO_RESOLVE",
      "ERR_ENTITY_TYPE_NOT_FOUND",
      "ERR_ENTITY_NOT_FOUND",
      "ERR_NOT_SUPPORTED",
  };
  if ((code & 0xFFFF) != COMPONENT_ID) return "";
  uint32_t number = code >> 16;
  return number < sizeof(kNames) / sizeof(kNames[0]) ? kNames[number] : "";
}

// Decodes one notification into a temporary object and lends it to the handler. If allocation or
// decoding fails, the handler is not called and the notification is dropped.
template <class T, class H>
void UserSessionsComponent::Deliver(const uint8_t* body, uint32_t length, const H& handler) {
  T* object = GroupNew<T>(kGroupDefault, kGroupDefault);
  if (!object) return;
  Zevu2Decoder decoder(true);
  if (decoder.decode(*object, body, length)) {
    LogServiceObject(object);
    handler(object);
  }
  // Runs whether or not decoding succeeded. The object ends here, so a handler must copy what it
  // wants to keep and must not delete the pointer.
  GroupDelete(kGroupDefault, object);
}

// Each id is paired with the type its body is decoded as and the handler that takes it; the two
// must agree. Unknown ids are ignored.
void UserSessionsComponent::onNotification(uint16_t notification_id, const uint8_t* body, uint32_t length) {
  switch (notification_id) {
    case kExtendedDataUpdate:
      return Deliver<UserSessionExtendedDataUpdate>(body, length, on_extended_data_);
    case kUserAdded:
      return Deliver<NotifyUserAdded>(body, length, on_user_added_);
    case kUserRemoved:
      return Deliver<NotifyUserRemoved>(body, length, on_user_removed_);
    case kUserSessionDisconnected:
      return Deliver<UserSessionDisconnectReason>(body, length, on_disconnected_);
    case kUserUpdated:
      return Deliver<UserStatus>(body, length, on_user_updated_);
    default:
      return;
  }
}

uint32_t UserSessionsComponent::lookupUser(UserIdentification& request,
                                           const LookupUserJob::Callback& callback, uint32_t job_id,
                                           uint32_t timeout_ms, const void* callback_owner) {
  auto* job = NewJob<LookupUserJob>(COMPONENT_ID, CMD_LOOKUP_USER, callback);
  // A return of 0 here means that no job could be created and nothing was sent, so the callback
  // will not run for this call.
  if (!job) return 0;
  // The owner is set before sending, so the job already carries it when the manager receives it.
  if (callback_owner) job->setCallbackOwner(callback_owner);
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, CMD_LOOKUP_USER, &request, job, job_id,
                                            timeout_ms);
}

uint32_t UserSessionsComponent::updateNetworkInfo(NetworkInfo& info,
                                                  const UpdateNetworkInfoJob::Callback& callback,
                                                  uint32_t timeout_ms, const void* callback_owner) {
  auto* job = NewJob<UpdateNetworkInfoJob>(COMPONENT_ID, CMD_UPDATE_NETWORK_INFO, callback);
  if (!job) return 0;
  if (callback_owner) job->setCallbackOwner(callback_owner);
  // Passes a fixed job id of 0, where lookupUser lets its caller choose one.
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, CMD_UPDATE_NETWORK_INFO, &info, job, 0,
                                            timeout_ms);
}

}  // namespace Vexil
