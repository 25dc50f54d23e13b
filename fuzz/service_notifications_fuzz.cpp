// The user-session notifications and the QoS configuration as the client
// receives them: the first byte picks the class, the rest is its body. Any
// body decodes or fails cleanly; a decoded map answers look-ups whatever
// order the wire gave it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "service/core/core_classes.h"
#include "service/zevu2/zevu2.h"

namespace {

template <class T>
void Decode(const std::vector<uint8_t>& body) {
  T object;
  Vexil::Zevu2Decoder decoder(true);
  decoder.decode(object, body.data(), static_cast<uint32_t>(body.size()));
  Vexil::TdfPrinter printer;
  printer.visit(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace Vexil;
  if (size < 1 || size > 1 << 16) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  switch (data[0] % 6) {
    case 0:
      Decode<NotifyUserAdded>(body);
      break;
    case 1:
      Decode<UserSessionExtendedDataUpdate>(body);
      break;
    case 2:
      Decode<NotifyUserRemoved>(body);
      break;
    case 3:
      Decode<UserSessionDisconnectReason>(body);
      break;
    case 4: {
      QosConfigInfo config;
      Zevu2Decoder decoder(true);
      if (decoder.decode(config, body.data(), static_cast<uint32_t>(body.size()))) config.findPingSite("ams");
      break;
    }
    default: {
      NetworkInfo info;
      Zevu2Decoder decoder(true);
      if (decoder.decode(info, body.data(), static_cast<uint32_t>(body.size())))
        info.mLatencyByAlias.find("ams");
      break;
    }
  }
  return 0;
}
