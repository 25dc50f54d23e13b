/*
 * Describes the Util data classes to the encoder and decoder, names the component's commands and
 * errors, and sends the commands this client uses. A data class lists its members in visit, and
 * that one list serves both encoding and decoding. To send, a proxy makes a job typed for its
 * reply, Send gives the job its owner and passes it with the request to the component manager, and
 * the answer comes back through the job's callback. createComponent has to run before find can
 * return the component.
 */
#include "service/util/util_component.h"

#include <cstring>

namespace Vexil {
namespace Util {
namespace {
// Moves a three-byte tag into the upper 24 bits and leaves the low byte zero: 0x8E6A64 becomes
// 0x8E6A6400.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }
}  // namespace

// The reference is cast without a check, so the caller must pass an object of this same class.
// That holds for the other visit methods here too.
bool FetchClientConfigRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const FetchClientConfigRequest&>(reference);
  v.visitString(root, *this, W(0x8E6A64), mConfigName, r.mConfigName, "", 65);
  return true;
}

bool FetchConfigResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitMap(root, *this, W(0x8EFBA6), mConfig, static_cast<const FetchConfigResponse&>(reference).mConfig);
  return true;
}

// Walks the entries from index 0, so the first of several equal keys wins and the cost grows with
// the map. The answer is the map entry's own text, not a copy made here, so it must not outlive
// the response.
const char* FetchConfigResponse::findValue(const char* key) const {
  if (!key) return nullptr;
  for (uint32_t i = 0; i < mConfig.size(); ++i) {
    if (std::strcmp(mConfig.keyAt(i).c_str(), key) == 0) return mConfig.valueAt(i).c_str();
  }
  return nullptr;
}

bool PingResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitUInt32(root, *this, W(0xCF4A6D), mServerTime,
                static_cast<const PingResponse&>(reference).mServerTime, 0);
  return true;
}

bool ClientData::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ClientData&>(reference);
  // Members are visited in ascending tag order here and in the other classes of this file. The
  // last argument of these calls equals the member's initial value in the class.
  v.visitBool(root, *this, W(0xA69D2F), mClientDataFlag, r.mClientDataFlag, false);
  v.visitUInt32(root, *this, W(0xB21BA7), mLocale, r.mLocale, 0);
  v.visitEnum(root, *this, W(0xD39C25), mClientType, r.mClientType, kClientTypeMap, 0);
  return true;
}

bool PreAuthRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const PreAuthRequest&>(reference);
  v.visitStruct(root, *this, W(0x8E4874), mClientData, r.mClientData);
  v.visitStruct(root, *this, W(0x8E9BA6), mClientInfo, r.mClientInfo);
  v.visitStruct(root, *this, W(0x9A38F2), mFetchClientConfig, r.mFetchClientConfig);
  return true;
}

bool PreAuthResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const PreAuthResponse&>(reference);
  v.visitStruct(root, *this, W(0x8EFBA6), mConfig, r.mConfig);
  v.visitStruct(root, *this, W(0xC6FCF3), mQosConfig, r.mQosConfig);
  v.visitString(root, *this, W(0xCF6972), mServerText, r.mServerText, "", 257);
  return true;
}

bool UserOptions::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitEnum(root, *this, W(0xD2DBF0), mTelemetryOption,
              static_cast<const UserOptions&>(reference).mTelemetryOption, kUtilTelemetryOptionMap, 0);
  return true;
}

bool PostAuthResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const PostAuthResponse&>(reference);
  v.visitStruct(root, *this, W(0xC33CC0), mPssConfig, r.mPssConfig);
  v.visitStruct(root, *this, W(0xD25B25), mTelemetryServer, r.mTelemetryServer);
  v.visitStruct(root, *this, W(0xD298EB), mTickerServer, r.mTickerServer);
  v.visitStruct(root, *this, W(0xD72BF0), mUserOptions, r.mUserOptions);
  return true;
}

}  // namespace Util

// ---- Component ----------------------------------------------------------------------------

bool UtilComponent::createComponent(ComponentManager* manager) {
  // A null manager answers false. The manager gets a function rather than an object and so can
  // build the component itself.
  return manager && manager->addComponent(COMPONENT_ID, &UtilComponent::newComponent);
}

Component* UtilComponent::newComponent(ComponentManager* manager) {
  return GroupNew<UtilComponent>(kGroupLongLived, manager);
}

UtilComponent* UtilComponent::find(ComponentManager* manager) {
  // The cast relies on id 9 having been registered with newComponent; another class under this id
  // would be misread.
  return manager ? static_cast<UtilComponent*>(manager->getComponent(COMPONENT_ID)) : nullptr;
}

// Covers more commands than the proxies below send. Numbers in the gaps, such as 9 or 13, give an
// empty string and not null, so the result can be printed directly.
const char* UtilComponent::getCommandName(uint16_t command_id) const {
  switch (command_id) {
    case 1:
      return "fetchClientConfig";
    case 2:
      return "ping";
    case 3:
      return "setClientData";
    case 4:
      return "localizeStrings";
    case 5:
      return "getTelemetryServer";
    case 6:
      return "getTickerServer";
    case 7:
      return "preAuth";
    case 8:
      return "postAuth";
    case 10:
      return "userSettingsLoad";
    case 11:
      return "userSettingsSave";
    case 12:
      return "userSettingsLoadAll";
    case 20:
      return "filterForProfanity";
    case 21:
      return "fetchQosConfig";
    case 22:
      return "setClientMetrics";
    case 23:
      return "setConnectionState";
    case 24:
      return "getPssConfig";
    case 25:
      return "getUserOptions";
    case 26:
      return "setUserOptions";
    default:
      return "";
  }
}

const char* UtilComponent::getErrorName(uint32_t code) const {
  // An error code holds the component id in its low half and the error number in its high half.
  // 0x00640009 has low half 9 and high half 100, so it is UTIL_CONFIG_NOT_FOUND; 0x00640001 has
  // another component's id and stops here.
  if ((code & 0xFFFF) != COMPONENT_ID) return "";
  switch (code >> 16) {
    case 100:
      return "UTIL_CONFIG_NOT_FOUND";
    case 145:
      return "UTIL_PSS_NO_SERVERS_AVAILABLE";
    case 150:
      return "UTIL_TELEMETRY_NO_SERVERS_AVAILABLE";
    case 151:
      return "UTIL_TELEMETRY_OUT_OF_MEMORY";
    case 152:
      return "UTIL_TELEMETRY_KEY_TOO_LONG";
    case 153:
      return "UTIL_TELEMETRY_INVALID_MAC_ADDRESS";
    case 155:
      return "UTIL_TICKER_NO_SERVERS_AVAILABLE";
    case 156:
      return "UTIL_TICKER_KEY_TOO_LONG";
    case 200:
      return "UTIL_USS_RECORD_NOT_FOUND";
    case 201:
      return "UTIL_USS_TOO_MANY_KEYS";
    case 202:
      return "UTIL_USS_DB_ERROR";
    case 250:
      return "UTIL_USS_USER_NO_EXTENDED_DATA";
    default:
      return "";
  }
}

// Common end of the proxies. A null job means NewJob failed, so nothing is sent and 0 is answered.
uint32_t UtilComponent::Send(uint16_t command, Tdf* request, RpcJobBase* job, uint32_t timeout_ms,
                             const void* owner) {
  if (!job) return 0;
  // The owner is set before the job is handed over, so a cancel by owner can find it from the
  // start. Without an owner the job keeps what it was made with.
  if (owner) job->setCallbackOwner(owner);
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, command, request, job, 0, timeout_ms);
}

uint32_t UtilComponent::fetchClientConfig(Util::FetchClientConfigRequest& request,
                                          const FetchClientConfigJob::Callback& callback, uint32_t timeout_ms,
                                          const void* callback_owner) {
  // The command id is given twice, once for the packet and once for the job, and the two must
  // agree in each proxy.
  return Send(CMD_FETCH_CLIENT_CONFIG, &request,
              NewJob<FetchClientConfigJob>(COMPONENT_ID, CMD_FETCH_CLIENT_CONFIG, callback), timeout_ms,
              callback_owner);
}

uint32_t UtilComponent::ping(const PingJob::Callback& callback, uint32_t timeout_ms,
                             const void* callback_owner) {
  // This command carries no data, so the request is null; Connection::WritePacket then writes a
  // header with a body length of 0.
  return Send(CMD_PING, nullptr, NewJob<PingJob>(COMPONENT_ID, CMD_PING, callback), timeout_ms,
              callback_owner);
}

uint32_t UtilComponent::preAuth(Util::PreAuthRequest& request, const PreAuthJob::Callback& callback,
                                uint32_t timeout_ms, const void* callback_owner) {
  return Send(CMD_PRE_AUTH, &request, NewJob<PreAuthJob>(COMPONENT_ID, CMD_PRE_AUTH, callback), timeout_ms,
              callback_owner);
}

uint32_t UtilComponent::postAuth(const PostAuthJob::Callback& callback, uint32_t timeout_ms,
                                 const void* callback_owner) {
  return Send(CMD_POST_AUTH, nullptr, NewJob<PostAuthJob>(COMPONENT_ID, CMD_POST_AUTH, callback), timeout_ms,
              callback_owner);
}

uint32_t UtilComponent::setClientMetrics(ClientMetrics& metrics,
                                         const SetClientMetricsJob::Callback& callback, uint32_t timeout_ms,
                                         const void* callback_owner) {
  // The reply type is NoReply, so the callback learns just the error and the job id.
  return Send(CMD_SET_CLIENT_METRICS, &metrics,
              NewJob<SetClientMetricsJob>(COMPONENT_ID, CMD_SET_CLIENT_METRICS, callback), timeout_ms,
              callback_owner);
}

}  // namespace Vexil
