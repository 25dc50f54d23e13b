// The Util component (id 9): the client's housekeeping commands. It names
// its commands and errors and sends the ones this client uses: the named
// client configuration, the keep-alive ping, the pre-authentication that
// opens every connection, the post-authentication after a login and the
// client metrics report. The data classes below are those commands' requests
// and replies; members that nothing in the client reads are left to the
// decoder's skipping.
//
// Threads: the service client's thread. The component keeps no state beyond
// its identity.
// Bad input: replies are decoded by the zevu2 decoder with its bounds. A
// decoded configuration map keeps the wire's order, so look-ups search the
// whole map (findValue) instead of trusting it to be sorted.
#ifndef ZANVIL_SERVICE_UTIL_UTIL_COMPONENT_H_
#define ZANVIL_SERVICE_UTIL_UTIL_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/core/core_classes.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"

namespace Vexil {
namespace Util {

constexpr uint32_t UTIL_CONFIG_NOT_FOUND = 0x00640009;
constexpr uint32_t UTIL_PSS_NO_SERVERS_AVAILABLE = 0x00910009;
constexpr uint32_t UTIL_TELEMETRY_NO_SERVERS_AVAILABLE = 0x00960009;
constexpr uint32_t UTIL_TELEMETRY_OUT_OF_MEMORY = 0x00970009;
constexpr uint32_t UTIL_TELEMETRY_KEY_TOO_LONG = 0x00980009;
constexpr uint32_t UTIL_TELEMETRY_INVALID_MAC_ADDRESS = 0x00990009;
constexpr uint32_t UTIL_TICKER_NO_SERVERS_AVAILABLE = 0x009B0009;
constexpr uint32_t UTIL_TICKER_KEY_TOO_LONG = 0x009C0009;
constexpr uint32_t UTIL_USS_RECORD_NOT_FOUND = 0x00C80009;
constexpr uint32_t UTIL_USS_TOO_MANY_KEYS = 0x00C90009;
constexpr uint32_t UTIL_USS_DB_ERROR = 0x00CA0009;
constexpr uint32_t UTIL_USS_USER_NO_EXTENDED_DATA = 0x00FA0009;

class FetchClientConfigRequest : public Tdf {
 public:
  explicit FetchClientConfigRequest(uint8_t group = kGroupDefault) : Tdf(group), mConfigName(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<FetchClientConfigRequest>(group); }
  const char* getClassName() const override { return "FetchClientConfigRequest"; }
  const char* getFullClassName() const override { return "Vexil::Util::FetchClientConfigRequest"; }
  TdfString mConfigName;
};

class FetchConfigResponse : public Tdf {
 public:
  explicit FetchConfigResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mConfig(group, "FetchConfigResponse::mConfig") {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<FetchConfigResponse>(group); }
  const char* getClassName() const override { return "FetchConfigResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::FetchConfigResponse"; }
  // The value of the first entry whose key equals key exactly (byte-wise);
  // null when absent. Searches the whole map, sorted or not.
  const char* findValue(const char* key) const;
  TdfPrimitiveMap<TdfString, TdfString> mConfig;
};

class PingResponse : public Tdf {
 public:
  explicit PingResponse(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<PingResponse>(group); }
  const char* getClassName() const override { return "PingResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::PingResponse"; }
  uint32_t mServerTime = 0;  // seconds
};

class ClientData : public Tdf {
 public:
  explicit ClientData(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ClientData>(group); }
  const char* getClassName() const override { return "ClientData"; }
  const char* getFullClassName() const override { return "Vexil::Util::ClientData"; }
  bool mClientDataFlag = false;
  uint32_t mLocale = 0;
  int32_t mClientType = 0;  // kClientTypeMap
};

class PreAuthRequest : public Tdf {
 public:
  explicit PreAuthRequest(uint8_t group = kGroupDefault)
      : Tdf(group), mClientData(group), mClientInfo(group), mFetchClientConfig(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<PreAuthRequest>(group); }
  const char* getClassName() const override { return "PreAuthRequest"; }
  const char* getFullClassName() const override { return "Vexil::Util::PreAuthRequest"; }
  ClientData mClientData;
  ClientInfo mClientInfo;
  FetchClientConfigRequest mFetchClientConfig;
};

class PreAuthResponse : public Tdf {
 public:
  explicit PreAuthResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mConfig(group), mQosConfig(group), mServerText(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<PreAuthResponse>(group); }
  const char* getClassName() const override { return "PreAuthResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::PreAuthResponse"; }
  FetchConfigResponse mConfig;
  QosConfigInfo mQosConfig;
  TdfString mServerText;
};

// The post-authentication reply's parts. Nothing in the client reads the
// members of the first three; they are kept as whole objects for the login
// manager.
class PssConfig : public Tdf {
 public:
  explicit PssConfig(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor&, Tdf&, const Tdf&) override { return true; }
  Tdf* clone(uint8_t group) const override { return CloneAs<PssConfig>(group); }
  const char* getClassName() const override { return "PssConfig"; }
  const char* getFullClassName() const override { return "Vexil::Util::PssConfig"; }
};

class GetTelemetryServerResponse : public Tdf {
 public:
  explicit GetTelemetryServerResponse(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor&, Tdf&, const Tdf&) override { return true; }
  Tdf* clone(uint8_t group) const override { return CloneAs<GetTelemetryServerResponse>(group); }
  const char* getClassName() const override { return "GetTelemetryServerResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::GetTelemetryServerResponse"; }
};

class GetTickerServerResponse : public Tdf {
 public:
  explicit GetTickerServerResponse(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor&, Tdf&, const Tdf&) override { return true; }
  Tdf* clone(uint8_t group) const override { return CloneAs<GetTickerServerResponse>(group); }
  const char* getClassName() const override { return "GetTickerServerResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::GetTickerServerResponse"; }
};

class UserOptions : public Tdf {
 public:
  explicit UserOptions(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<UserOptions>(group); }
  const char* getClassName() const override { return "UserOptions"; }
  const char* getFullClassName() const override { return "Vexil::Util::UserOptions"; }
  int32_t mTelemetryOption = 0;  // kUtilTelemetryOptionMap
};

class PostAuthResponse : public Tdf {
 public:
  explicit PostAuthResponse(uint8_t group = kGroupDefault)
      : Tdf(group), mPssConfig(group), mTelemetryServer(group), mTickerServer(group), mUserOptions(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<PostAuthResponse>(group); }
  const char* getClassName() const override { return "PostAuthResponse"; }
  const char* getFullClassName() const override { return "Vexil::Util::PostAuthResponse"; }
  PssConfig mPssConfig;
  GetTelemetryServerResponse mTelemetryServer;
  GetTickerServerResponse mTickerServer;
  UserOptions mUserOptions;
};

}  // namespace Util

class UtilComponent : public Component {
 public:
  static constexpr uint16_t COMPONENT_ID = 9;
  static constexpr uint16_t CMD_FETCH_CLIENT_CONFIG = 1;
  static constexpr uint16_t CMD_PING = 2;
  static constexpr uint16_t CMD_PRE_AUTH = 7;
  static constexpr uint16_t CMD_POST_AUTH = 8;
  static constexpr uint16_t CMD_SET_CLIENT_METRICS = 22;

  using FetchClientConfigJob = RpcJob<Util::FetchConfigResponse>;
  using PingJob = RpcJob<Util::PingResponse>;
  using PreAuthJob = RpcJob<Util::PreAuthResponse>;
  using PostAuthJob = RpcJob<Util::PostAuthResponse>;
  using SetClientMetricsJob = RpcJob<NoReply>;

  explicit UtilComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  // Registers id 9 with the manager; nothing when it is there already.
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);
  // The manager's Util component, or null.
  static UtilComponent* find(ComponentManager* manager);

  const char* getComponentName() const override { return "UtilComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getErrorName(uint32_t code) const override;

  // Each proxy answers the job id (0 when no job could be made). The
  // callback gets the reply (null on error), the error and the job id;
  // callback_owner, when given, becomes the job's owner for cancels.
  uint32_t fetchClientConfig(Util::FetchClientConfigRequest& request,
                             const FetchClientConfigJob::Callback& callback, uint32_t timeout_ms,
                             const void* callback_owner = nullptr);
  uint32_t ping(const PingJob::Callback& callback, uint32_t timeout_ms, const void* callback_owner = nullptr);
  uint32_t preAuth(Util::PreAuthRequest& request, const PreAuthJob::Callback& callback, uint32_t timeout_ms,
                   const void* callback_owner = nullptr);
  uint32_t postAuth(const PostAuthJob::Callback& callback, uint32_t timeout_ms,
                    const void* callback_owner = nullptr);
  uint32_t setClientMetrics(ClientMetrics& metrics, const SetClientMetricsJob::Callback& callback,
                            uint32_t timeout_ms, const void* callback_owner = nullptr);

 private:
  uint32_t Send(uint16_t command, Tdf* request, RpcJobBase* job, uint32_t timeout_ms, const void* owner);
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_UTIL_UTIL_COMPONENT_H_
