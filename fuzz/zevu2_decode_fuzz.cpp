// The zevu2 decoder over a data class that uses every member kind: any body
// decodes or fails cleanly; what decodes re-encodes to a body that decodes to
// the same content; the printer renders whatever was filled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "service/zevu2/testing/sample_classes.h"
#include "service/zevu2/zevu2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace Vexil;
  if (size > 1 << 20) return 0;
  zevu2_testkit::RegisterSampleClasses();
  std::vector<uint8_t> body(data, data + size);
  for (bool reference : {true, false}) {
    zevu2_testkit::Everything object;
    Zevu2Decoder decoder(reference);
    bool ok = decoder.decode(object, body.data(), static_cast<uint32_t>(body.size()));
    TdfPrinter printer;
    printer.visit(object);
    if (!ok) continue;
    if (!object.compact()) std::abort();
    RawBuffer out;
    Zevu2Encoder encoder;
    if (!out.allocate(64, true, kGroupDefault) || !encoder.encode(object, &out)) std::abort();
    zevu2_testkit::Everything again;
    Zevu2Decoder second;
    if (!second.decode(again, out.head(), out.datasize())) std::abort();
    if (!zevu2_testkit::SameContent(object, again)) std::abort();
  }
  return 0;
}
