// Test support for the hub's tests: the network library started without
// UPnP, a hub with filled-in parameters, and a pump that runs idle passes
// until a condition holds.
#ifndef ZANVIL_SERVICE_HUB_HUB_TESTUTIL_H_
#define ZANVIL_SERVICE_HUB_HUB_TESTUTIL_H_

#include <cstdint>
#include <functional>

#include "service/hub/vexil_hub.h"

namespace hub_testkit {

// Parameters as the game fills them (service, client texts, one user).
Vexil::VexilHub::InitParameters GameParameters();

// Replaces the network library's tick with one the test moves.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  void Advance(uint32_t ms);
};

// Runs hub idle passes (a millisecond apart in real time, so loopback bytes
// can arrive) until done() holds; false after about three seconds.
bool PumpUntil(Vexil::VexilHub* hub, const std::function<bool()>& done);

}  // namespace hub_testkit

#endif  // ZANVIL_SERVICE_HUB_HUB_TESTUTIL_H_
