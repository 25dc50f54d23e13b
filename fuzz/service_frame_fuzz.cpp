// The connection's receive path over an in-memory stream: the input (after
// a first byte that sets the read chunk size) is what the server sends.
// Four requests wait for replies; notifications decode into a data class
// that uses every member kind. Nothing may crash, leak or call back twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "service/wire/connection.h"
#include "service/wire/memory_link_testutil.h"
#include "service/zevu2/testing/sample_classes.h"

namespace {

using namespace Vexil;

struct Decoding : NotificationHandler {
  void onNotification(uint16_t, uint16_t, const uint8_t* body, uint32_t length) override {
    zevu2_testkit::Everything object;
    Zevu2Decoder decoder;
    decoder.decode(object, body, length);
  }
};

int g_calls[4];
void Count(zevu2_testkit::Inner*, uint32_t, uint32_t id) {
  if (id >= 1 && id <= 4 && ++g_calls[id - 1] > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 1 || size > 200000) return 0;
  zevu2_testkit::RegisterSampleClasses();
  for (int& c : g_calls) c = 0;
  JobScheduler scheduler;
  auto* link = GroupNew<wire_testkit::MemoryLink>(kGroupLongLived);
  link->chunk = 1 + data[0] % 64;
  link->incoming.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  link->ended = (data[0] & 0x80) != 0;
  ConnectionSizes sizes;
  sizes.receive = 256;
  sizes.max_body = 4096;
  sizes.send = 512;
  Decoding handler;
  {
    Connection conn(scheduler, nullptr, 2, sizes, link);
    conn.setNotificationHandler(0, &handler);
    conn.setNotificationHandler(1, &handler);
    conn.connect("service.test", 1, false, Connection::ResultCallback(), Connection::ResultCallback());
    for (int i = 0; i < 2; ++i) {
      scheduler.execute(0);
      conn.idle(0, 0);
    }
    using Job = RpcJob<zevu2_testkit::Inner>;
    for (uint32_t i = 0; i < 4; ++i)
      conn.sendRequest(0, 20, 1, nullptr, NewJob<Job>(20, 1, Job::Callback(&Count)), 0, 1000);
    for (size_t pass = 0; pass < size + 8 && conn.getState() == Connection::kConnected; ++pass) {
      scheduler.execute(0);
      conn.idle(0, 0);
    }
    scheduler.execute(0);
  }
  return 0;
}
