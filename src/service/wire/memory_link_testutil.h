// Test-only stream under a connection: bytes to deliver are queued by the
// test and handed out in chunks of a chosen size; sent bytes are collected;
// the stream can refuse to take more than a few bytes per send, end, or fail.
#ifndef ZANVIL_SERVICE_WIRE_MEMORY_LINK_TESTUTIL_H_
#define ZANVIL_SERVICE_WIRE_MEMORY_LINK_TESTUTIL_H_

#include <string>

#include "service/wire/connection.h"

namespace wire_testkit {

class MemoryLink : public Vexil::StreamLink {
 public:
  int32_t connect(bool, const char*, uint16_t) override { return connect_result; }
  void update() override {}
  int32_t status() override { return status_value; }
  int32_t send(const uint8_t* data, int32_t length) override;
  int32_t recv(uint8_t* buffer, int32_t size) override;
  void disconnect() override { ++disconnects; }
  Vexil::ConnectionCause failureCause() override { return cause; }

  std::string incoming;  // still to deliver
  size_t read_pos = 0;
  size_t chunk = 1 << 20;  // most bytes one recv hands out
  bool ended = false;      // after the incoming bytes, the stream reports its end
  std::string sent;
  int32_t send_limit = -1;  // most bytes one send takes (-1: all)
  bool send_fails = false;
  int32_t connect_result = 0;
  int32_t status_value = 1;
  int disconnects = 0;
  Vexil::ConnectionCause cause = Vexil::ConnectionCause::kNone;
};

}  // namespace wire_testkit

#endif  // ZANVIL_SERVICE_WIRE_MEMORY_LINK_TESTUTIL_H_
