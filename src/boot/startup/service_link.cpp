#include "boot/startup/service_link.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "net/conn/net_conn.h"
#include "net/conn/proto_upnp.h"
#include "net/platform/net_platform.h"
#include "net/ssl/ssl_cert.h"
#include "online/module/http_transfer.h"
#include "online/module/online_core.h"
#include "platform/win/registry.h"
#include "service/component/component.h"
#include "service/hub/connection_manager.h"
#include "service/hub/vexil_hub.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

struct ServiceReport {
  bool hub_started = false;
  std::string hub_failure;
  std::string redirector;  // "host:port" asked, "" when none was set
  std::string setting_problem;
  uint32_t highest_state = 0;  // of the first user
  uint32_t state = 0;
  uint32_t error = 0;                 // of the last change that had one
  std::string error_text;             // its name and code
  std::string cause;                  // why the connection failed or went, in plain words
  uint32_t timeout_ms = 0;            // how long a connection may stay unanswered
  bool timed_out = false;             // the service kept silent for all of it
  std::string instance;               // the server instance's host
  std::vector<std::string> messages;  // the redirector's
  bool upnp = true;          // ZANVIL_SERVICE_NOUPNP=1 turns it off
  int32_t upnp_port = 0;     // the peer port the router forwards, once it does
  std::string upnp_router;   // its device name
  std::string upnp_outside;  // its external address
};

ServiceReport g_report;

// The game's settings for the service: where its redirector is and which
// authority to trust, under "Software\Quelmarck\Zanvil\Online" (the
// user's store, then the machine's). No address is built in.
constexpr const char* kOnlineSettings = "Software\\Quelmarck\\Zanvil\\Online";

std::string OnlineSetting(const char* name) {
  using platform::win::SettingsHive;
  using platform::win::SettingsKey;
  std::string value;
  for (SettingsHive hive : {SettingsHive::kUser, SettingsHive::kMachine}) {
    if (auto key = SettingsKey::Open(hive, kOnlineSettings)) {
      if (key->ReadText(name, &value)) return value;
    }
  }
  return "";
}

// The environment's switch wins over the settings (tests and the demo).
std::string ServiceSetting(const char* variable, const char* setting, std::string* from) {
  const char* asked = std::getenv(variable);
  if (asked != nullptr && asked[0] != '\0') {
    *from = variable;
    return asked;
  }
  *from = std::string("the setting ") + setting;
  return OnlineSetting(setting);
}

// The components' own errors are named only by the hub that has them.
std::string ErrorText(uint32_t code, Vexil::VexilHub* hub) {
  Vexil::ComponentManager* components = hub ? hub->getComponentManager(0) : nullptr;
  const char* name = components ? components->getErrorName(code) : Vexil::GetErrorName(code, nullptr, 0);
  char text[96];
  std::snprintf(text, sizeof(text), "%s (0x%08X)", name && name[0] ? name : "error", code);
  return text;
}

// "host:port" with a port of 1-65535; false for anything else.
bool ParseRedirector(const char* text, std::string* host, uint16_t* port) {
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text || static_cast<size_t>(colon - text) > 255) return false;
  char* end = nullptr;
  long value = std::strtol(colon + 1, &end, 10);
  if (colon[1] == '\0' || *end != '\0' || value < 1 || value > 65535) return false;
  host->assign(text, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

bool TrustAuthority(const char* path, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty() || der.size() > 16384) {
    *problem = std::string("the authority certificate ") + path + " cannot be read";
    return false;
  }
  if (ProtoSSLAddAuthority(der.data(), static_cast<int32_t>(der.size())) != 0) {
    *problem = std::string("the authority certificate ") + path + " is no certificate";
    return false;
  }
  return true;
}

// The start-up's side of the online core: the redirector and authority the
// environment names, the connect the login flow would start, and the report.
class ServiceLinkModule : public Module {
 public:
  ServiceLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "ServiceLink"; }

  // Read before the modules start, so that the core is made with them.
  void ReadSettings() {
    g_report = ServiceReport();
    const char* no_upnp = std::getenv("ZANVIL_SERVICE_NOUPNP");
    upnp_ = !(no_upnp && std::strcmp(no_upnp, "1") == 0);
    g_report.upnp = upnp_;
    OnlineServiceOverrides overrides;
    // UPnP would look for the router off this machine; the demo and tests
    // stay on loopback.
    if (!upnp_) overrides.networkParameters = "-noupnp";
    std::string from;
    const std::string asked = ServiceSetting("ZANVIL_SERVICE_REDIRECTOR", "ServiceRedirector", &from);
    if (!asked.empty()) {
      std::string host;
      uint16_t port = 0;
      if (ParseRedirector(asked.c_str(), &host, &port)) {
        g_report.redirector = asked;
        overrides.redirectorHost = host;
        overrides.redirectorPort = port;
        if (from != "ZANVIL_SERVICE_REDIRECTOR") {
          Plim::PrintChannel(Plim::kPrintChStd, "zanvil: online: the service's address comes from %s\n",
                             from.c_str());
        }
      } else {
        g_report.setting_problem = from + " must be host:port, not \"" + asked + "\"";
      }
    }
    authority_ = ServiceSetting("ZANVIL_SERVICE_CA", "ServiceAuthority", &from);
    OnlineCore::SetServiceOverrides(overrides);
  }

  ModuleResult Update(const int32_t*) override {
    if (attached_) {
      WatchUpnp();
      return ModuleResult::Done;
    }
    OnlineCore* core = OnlineCore::sInstance;
    if (core == nullptr) {
      if (!told_no_core_) {
        told_no_core_ = true;
        g_report.hub_failure = "the online module made no online core";
      }
      return ModuleResult::Done;
    }
    attached_ = true;
    g_report.hub_failure.clear();
    // The authority joins the network library's list only once the core
    // started the library with its memory hooks.
    if (!g_report.redirector.empty() && !authority_.empty() &&
        !TrustAuthority(authority_.c_str(), &g_report.setting_problem)) {
      g_report.redirector.clear();
    }
    if (!g_report.setting_problem.empty()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: %s; the game runs offline\n",
                         g_report.setting_problem.c_str());
    }
    hub_ = core->hub();
    if (hub_ == nullptr) {
      g_report.hub_failure = "the service hub did not start: " + ErrorText(core->hubError(), nullptr);
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: %s\n", g_report.hub_failure.c_str());
      return ModuleResult::Done;
    }
    g_report.hub_started = true;
    g_report.timeout_ms = 30000;
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: online: service hub started for ruvodidi-2011-vi (environment prod, secure)\n");
    state_log_.hub = hub_;
    hub_->addUserStateHandler(&state_log_, 0);
    if (!g_report.redirector.empty()) {
      OnlineCore::ConnectDelegate done;
      done.fn = &ServiceLinkModule::OnConnected;
      done.context = this;
      core->Connect(done);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: online: connecting through the redirector at %s%s\n",
                         g_report.redirector.c_str(), upnp_ ? "" : " (UPnP off)");
    }
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    if (hub_ && Vexil::VexilHub::current() == hub_) hub_->removeUserStateHandler(&state_log_, 0);
    hub_ = nullptr;
    return ModuleResult::Done;
  }

 private:
  // Tells the player once the router forwards the peer port: its name and
  // the address the outside reaches the game at.
  void WatchUpnp() {
    if (!upnp_ || g_report.upnp_port != 0 || hub_ == nullptr) return;
    const int32_t port = NetConnStatus(VormCode("upnp"), 0, nullptr, 0);
    if (port <= 0) return;
    ProtoUpnpRef* upnp = ProtoUpnpCreate();  // the library's client, one reference more
    if (upnp == nullptr) return;
    char name[128] = {};
    ProtoUpnpStatus(upnp, VormCode("dnam"), name, sizeof(name) - 1);
    char outside[20] = {};
    VormAddrToText(static_cast<uint32_t>(ProtoUpnpStatus(upnp, VormCode("extn"), nullptr, 0)), outside,
                   sizeof(outside));
    ProtoUpnpDestroy(upnp);
    g_report.upnp_port = port;
    g_report.upnp_router = name;
    g_report.upnp_outside = outside;
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: online: UPnP: the router \"%s\" forwards UDP port %d to this machine; the "
                       "outside reaches it at %s\n",
                       name, port, outside);
  }

  // Tells each change of the first user's state as it happens.
  class StateLog : public Vexil::StateHandler {
   public:
    void onStateChange(Vexil::StateDispatcher*, uint32_t, uint32_t, uint32_t new_state,
                       uint32_t error) override;
    Vexil::VexilHub* hub = nullptr;
    std::chrono::steady_clock::time_point connecting_since;
  };

  static void OnConnected(void*, bool failed, const char* message, uint32_t) {
    if (message != nullptr && message[0] != '\0') {
      g_report.messages.push_back(message);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: online: the service says: %s\n", message);
    }
    if (failed && OnlineCore::sInstance != nullptr) {
      const std::string why = OnlineCore::sInstance->ConnectFailureText();
      if (!why.empty()) {
        g_report.cause = why;
        Plim::PrintWhole(Plim::kPrintChAlert, "zanvil: online: %s; the game goes on offline\n", why.c_str());
      }
    }
    if (!failed) {
      const int32_t timeout = OnlineConfig::GetInt(OnlineCore::sConfig, "httpUploadTimeout", 15000);
      Plim::PrintChannel(
          Plim::kPrintChStd, "zanvil: online: client configuration %s (upload time-out %d ms)\n",
          OnlineCore::sConfig && OnlineCore::sConfig->loaded ? "fetched" : "not given; defaults apply",
          timeout);
    }
  }

  StateLog state_log_;
  Vexil::VexilHub* hub_ = nullptr;

 public:
  bool AwaitsReplies() {
    return hub_ != nullptr && Vexil::VexilHub::current() == hub_ &&
           hub_->getScheduler().awaitingReplies() > 0;
  }

 private:
  std::string authority_;
  bool upnp_ = true;
  bool attached_ = false;
  bool told_no_core_ = false;
};

const char* StateName(uint32_t state) {
  switch (state) {
    case 3:
      return "not connected";
    case 6:
      return "waiting for the network";
    case 7:
      return "network online";
    case 8:
      return "asking the redirector and connecting to the server instance";
    case 9:
      return "connected";
    case 10:
      return "authenticating";
    case 11:
      return "logged in";
    default:
      return "starting";
  }
}

void ServiceLinkModule::StateLog::onStateChange(Vexil::StateDispatcher*, uint32_t, uint32_t,
                                                uint32_t new_state, uint32_t error) {
  const uint32_t old_state = g_report.state;
  g_report.state = new_state;
  if (new_state > g_report.highest_state) g_report.highest_state = new_state;
  if (error != 0) {
    g_report.error = error;
    g_report.error_text = ErrorText(error, hub);
  }
  const auto now = std::chrono::steady_clock::now();
  if (new_state == 8) connecting_since = now;
  // A connection the service accepts and never answers ends when the hub's
  // connection timeout runs out; the player hears it as silence, not as a
  // refusal, and plays on offline.
  if (old_state == 8 && new_state < 8 && error != 0 && g_report.timeout_ms != 0 &&
      now - connecting_since >= std::chrono::milliseconds(g_report.timeout_ms)) {
    g_report.timed_out = true;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: online: the service took the connection but did not answer within %u s; "
                       "the game goes on offline\n",
                       g_report.timeout_ms / 1000);
    return;
  }
  if (new_state == 9 && hub) {
    Vexil::ConnectionManager* manager = hub->getConnectionManager();
    g_report.instance = std::string(manager->getServerAddress()) + ":" +
                        std::to_string(manager->connection().getPort()) +
                        (manager->connection().isSecure() ? ", SSL" : ", plain");
  }
  if (error != 0) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: state %u (%s): %s\n", new_state,
                       StateName(new_state), g_report.error_text.c_str());
  } else {
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: online: state %u (%s)\n", new_state, StateName(new_state));
  }
}

ServiceLinkModule* g_module = nullptr;

}  // namespace

bool ServiceLinkAwaitsNetwork() {
  if (HttpTransfer::PendingTransfers() > 0) return true;
  if (g_module == nullptr || g_report.redirector.empty()) return false;
  // 6 to 8: reaching the network, the redirector and the instance; 10:
  // authenticating. A connection at rest (9, 11) waits for nothing.
  const uint32_t state = g_report.state;
  if ((state >= 6 && state <= 8) || state == 10) return true;
  return g_module->AwaitsReplies();
}

void InstallServiceLink() {
  if (!g_module) g_module = new ServiceLinkModule();
  g_module->ReadSettings();
}

void RemoveServiceLink() {
  if (g_module) {
    g_module->Stop();  // harmless when the framework already stopped it
    delete g_module;
  }
  g_module = nullptr;
}

void PrintServiceSummary() {
  const ServiceReport& r = g_report;
  if (r.upnp_port != 0) {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: UPnP: the router \"%s\" forwarded UDP port %d (outside address %s)\n",
        r.upnp_router.c_str(), r.upnp_port, r.upnp_outside.c_str());
  } else if (r.upnp && r.hub_started && !r.redirector.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: UPnP: no router mapped the peer port\n");
  }
  if (!r.hub_started) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: online service: offline (%s)\n",
                       r.hub_failure.empty() ? "the service client did not start" : r.hub_failure.c_str());
  } else if (r.redirector.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online service: offline (%s); the service hub ran and shut down\n",
                       r.setting_problem.empty()
                           ? "no redirector in the settings or ZANVIL_SERVICE_REDIRECTOR"
                           : r.setting_problem.c_str());
  } else if (r.highest_state >= 9) {
    std::string later;
    if (r.state != r.highest_state) {
      later = std::string("; later ") + StateName(r.state);
      if (r.error) later += ", " + r.error_text;
    }
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: online service: connected to server instance %s through the redirector at "
        "%s (pre-authentication and first ping done)%s\n",
        r.instance.c_str(), r.redirector.c_str(), later.c_str());
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: summary: online service: reached state %u\n", r.highest_state);
  } else if (r.timed_out) {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: online service: offline (the service reached through the redirector at "
        "%s did not answer within %u s)\n",
        r.redirector.c_str(), r.timeout_ms / 1000);
  } else {
    Plim::PrintWhole(
        Plim::kPrintChStd,
        "zanvil: summary: online service: did not connect through the redirector at %s: highest "
        "state %u (%s)%s%s%s%s\n",
        r.redirector.c_str(), r.highest_state, StateName(r.highest_state), r.error ? ", " : "",
        r.error_text.c_str(), r.cause.empty() ? "" : ": ", r.cause.c_str());
  }
}
