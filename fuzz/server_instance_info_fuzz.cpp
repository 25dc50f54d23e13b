// The redirector's answers as the look-up receives them: any body decodes
// into ServerInstanceInfo (and ServerInstanceError) or fails cleanly; what
// decodes survives compaction and re-encodes to a body that decodes again;
// the address is read only through the accessor that checks the union's
// active member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "service/redirector/redirector_component.h"
#include "service/zevu2/zevu2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace Vexil;
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> body(data, data + size);
  Redirector::ServerInstanceInfo info;
  Zevu2Decoder decoder(true);
  bool ok = decoder.decode(info, body.data(), static_cast<uint32_t>(body.size()));
  TdfPrinter printer;
  printer.visit(info);
  if (ok) {
    if (Redirector::IpAddress* ip = info.mAddress.ipAddress()) {
      if (ip->mHostName.c_str() == nullptr) std::abort();
    }
    if (!info.compact()) std::abort();
    RawBuffer out;
    Zevu2Encoder encoder;
    if (!out.allocate(64, true, kGroupDefault) || !encoder.encode(info, &out)) std::abort();
    Redirector::ServerInstanceInfo again;
    Zevu2Decoder second(false);
    if (!second.decode(again, out.head(), out.datasize())) std::abort();
    if (again.mAddress.getActiveMemberIndex() != info.mAddress.getActiveMemberIndex()) std::abort();
  }
  Redirector::ServerInstanceError error;
  Zevu2Decoder error_decoder(true);
  error_decoder.decode(error, body.data(), static_cast<uint32_t>(body.size()));
  return 0;
}
