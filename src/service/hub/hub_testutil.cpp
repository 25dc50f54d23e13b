/*
 * Supplies the hub tests with start parameters, a tick they can move by hand and a loop that waits
 * on idle passes.
 */
#include "service/hub/hub_testutil.h"

#include <chrono>
#include <thread>

#include "net/platform/net_platform.h"

namespace hub_testkit {
namespace {
// One tick for the whole file, so FakeClock objects alive together would share it.
uint32_t g_now = 1000;
uint32_t FakeTick() { return g_now; }
}  // namespace

Vexil::VexilHub::InitParameters GameParameters() {
  Vexil::VexilHub::InitParameters p;
  Vexil::CopyText(p.clientName, "QV Zanvil", sizeof(p.clientName));
  Vexil::CopyText(p.clientVersion, "0.1", sizeof(p.clientVersion));
  Vexil::CopyText(p.clientSkuId, "WW", sizeof(p.clientSkuId));
  Vexil::CopyText(p.serviceName, "ruvodidi-2011-vi", sizeof(p.serviceName));
  p.textTosContentType = 1;
  p.qosEnabled = 0;
  p.connectionTimeout = 0;
  p.maxBodyLength = 0x20000;
  return p;
}

FakeClock::FakeClock() {
  // Reset so that time advanced by an earlier test does not carry over.
  g_now = 1000;
  VormSetTickSource(&FakeTick);
}
FakeClock::~FakeClock() { VormSetTickSource(nullptr); }
void FakeClock::Advance(uint32_t ms) { g_now += ms; }

bool PumpUntil(Vexil::VexilHub* hub, const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    // Runs before done() is asked, so even a condition that already holds gets one pass.
    hub->idle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace hub_testkit
