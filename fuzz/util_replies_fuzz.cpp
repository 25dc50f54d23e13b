// The Util replies as the connection manager receives them: the first byte
// picks the class, the rest is its body. Any body decodes or fails cleanly;
// the configuration answers look-ups whatever order the wire gave it, and
// its time values parse within their bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "service/util/util_component.h"
#include "service/zevu2/zevu2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace Vexil;
  if (size < 1 || size > 1 << 16) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  Zevu2Decoder decoder(true);
  switch (data[0] % 3) {
    case 0: {
      Util::PreAuthResponse reply;
      if (decoder.decode(reply, body.data(), static_cast<uint32_t>(body.size()))) {
        TimeValue period;
        if (const char* text = reply.mConfig.findValue("pingPeriod")) period.parse(text);
        reply.mQosConfig.findPingSite("ams");
        Util::FetchConfigResponse copy;
        reply.mConfig.copyInto(copy);
      }
      break;
    }
    case 1: {
      Util::PingResponse reply;
      decoder.decode(reply, body.data(), static_cast<uint32_t>(body.size()));
      break;
    }
    default: {
      Util::PostAuthResponse reply;
      decoder.decode(reply, body.data(), static_cast<uint32_t>(body.size()));
      break;
    }
  }
  return 0;
}
