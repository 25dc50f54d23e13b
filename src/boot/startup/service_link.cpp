#include "boot/startup/service_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "net/conn/net_conn.h"
#include "net/ssl/ssl_cert.h"
#include "service/hub/server_instance_lookup.h"
#include "service/hub/vexil_hub.h"
#include "services/core/print.h"

namespace {

struct ServiceReport {
  bool hub_started = false;
  std::string hub_failure;
  std::string redirector;  // "host:port" asked, "" when none was set
  std::string setting_problem;
  bool answered = false;
  uint32_t error = 0;
  std::string instance;  // "host:port"
  bool secure = false;
};

ServiceReport g_report;

std::string ErrorText(uint32_t code) {
  const char* name = Vexil::GetErrorName(code, nullptr, 0);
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

class ServiceLinkModule : public Module {
 public:
  ServiceLinkModule() { SetUpdatePass(1); }
  const char* GetName() const override { return "ServiceLink"; }

  ModuleResult Start() override {
    g_report = ServiceReport();
    if (NetConnStartup("") != 0) {
      g_report.hub_failure = "the network library did not start";
      return ModuleResult::Done;
    }
    net_started_ = true;
    Vexil::VexilHub::InitParameters p;
    Vexil::CopyText(p.serviceName, "ruvodidi-2011-vi", sizeof(p.serviceName));
    Vexil::CopyText(p.clientName, "QV Zanvil", sizeof(p.clientName));
    Vexil::CopyText(p.clientVersion, "0.1", sizeof(p.clientVersion));
    Vexil::CopyText(p.clientSkuId, "WW", sizeof(p.clientSkuId));
    p.environment = 3;
    p.secure = 1;
    p.userCount = 1;
    p.textTosContentType = 1;
    p.qosEnabled = 0;
    p.connectionTimeout = 0;
    p.sendBufferSize = 0x10000;
    p.maxBodyLength = 0x20000;
    p.clientType = Vexil::kClientTypeGameplayUser;
    p.locale = 0x656E5553;  // 'enUS'

    std::string host;
    uint16_t port = 0;
    const char* asked = std::getenv("ZANVIL_SERVICE_REDIRECTOR");
    if (asked && asked[0] != '\0') {
      if (ParseRedirector(asked, &host, &port)) {
        g_report.redirector = asked;
        Vexil::CopyText(p.redirectorHostOverride, host.c_str(), sizeof(p.redirectorHostOverride));
        p.redirectorPortOverride = port;
      } else {
        g_report.setting_problem =
            std::string("ZANVIL_SERVICE_REDIRECTOR must be host:port, not \"") + asked + "\"";
      }
    }
    const char* authority = std::getenv("ZANVIL_SERVICE_CA");
    if (!g_report.redirector.empty() && authority && authority[0] != '\0' &&
        !TrustAuthority(authority, &g_report.setting_problem)) {
      g_report.redirector.clear();
    }
    if (!g_report.setting_problem.empty()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: %s; the game runs offline\n",
                         g_report.setting_problem.c_str());
    }

    uint32_t error = Vexil::VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr);
    if (error != 0) {
      g_report.hub_failure = "the service hub did not start: " + ErrorText(error);
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: %s\n", g_report.hub_failure.c_str());
      if (hub_) Vexil::VexilHub::shutdown(hub_);
      hub_ = nullptr;
      return ModuleResult::Done;
    }
    g_report.hub_started = true;
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: online: service hub started for %s (environment prod, secure)\n",
                       p.serviceName);
    if (!g_report.redirector.empty()) {
      // The network counts as online here: the connection manager that
      // takes it online (and maps the peer port) comes later.
      hub_->getUserState(0)->setState(7, 0, 0);
      hub_->getServerInstanceLookup()->lookUp(
          p.serviceName, Vexil::ServerInstanceLookup::Callback::Bind(this, &ServiceLinkModule::OnInstance));
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: online: asking the redirector at %s for the server instance\n",
                         g_report.redirector.c_str());
    }
    return ModuleResult::Done;
  }

  ModuleResult Update(const int32_t*) override {
    if (hub_) hub_->idle();
    return ModuleResult::Done;
  }

  ModuleResult Stop() override {
    if (hub_) Vexil::VexilHub::shutdown(hub_);
    hub_ = nullptr;
    if (net_started_) NetConnShutdown();
    net_started_ = false;
    return ModuleResult::Done;
  }

 private:
  void OnInstance(uint32_t error, const char*, Vexil::Redirector::ServerInstanceInfo* info,
                  Vexil::Redirector::ServerInstanceError*) {
    g_report.answered = true;
    g_report.error = error;
    if (error == 0 && info && info->mAddress.ipAddress()) {
      const Vexil::Redirector::IpAddress* ip = info->mAddress.ipAddress();
      char host[300];
      if (ip->mHostName.c_str()[0] != '\0') {
        Vexil::CopyText(host, ip->mHostName.c_str(), sizeof(host));
      } else {
        Vexil::FormatIpAddress(ip->mIp, host, sizeof(host));
      }
      g_report.instance = std::string(host) + ":" + std::to_string(ip->mPort);
      g_report.secure = info->mSecure;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: online: the redirector named server instance %s (%s)\n",
                         g_report.instance.c_str(), info->mSecure ? "secure" : "not secure");
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: online: the redirector gave no server instance: %s\n",
                         ErrorText(error).c_str());
    }
  }

  Vexil::VexilHub* hub_ = nullptr;
  bool net_started_ = false;
};

ServiceLinkModule* g_module = nullptr;

}  // namespace

void InstallServiceLink() {
  if (!g_module) g_module = new ServiceLinkModule();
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
  if (!r.hub_started) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: online service: offline (%s)\n",
                       r.hub_failure.empty() ? "the service client did not start" : r.hub_failure.c_str());
  } else if (r.redirector.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online service: offline (%s); the service hub ran and shut down\n",
                       r.setting_problem.empty() ? "no redirector set in ZANVIL_SERVICE_REDIRECTOR"
                                                 : r.setting_problem.c_str());
  } else if (!r.answered) {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: online service: the redirector at %s had not answered when the game ended\n",
        r.redirector.c_str());
  } else if (r.error != 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online service: the redirector at %s gave no server "
                       "instance: %s\n",
                       r.redirector.c_str(), ErrorText(r.error).c_str());
  } else {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: online service: the redirector at %s gave server instance %s (%s)\n",
                       r.redirector.c_str(), r.instance.c_str(), r.secure ? "secure" : "not secure");
  }
}
