// Walks arbitrary text with the XML scanner the way its users do: paths with
// wildcards, sibling walks and every content reader. The scanner must stay
// inside the text (the sanitizers catch any read past its NUL).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/xml/vorm_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* paths[] = {"root.device",   "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode",
                         "qos.numprobes", "firewall.ips.ips",
                         "root.URLBase",  "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse"};
  char out[64];
  for (const char* path : paths) {
    for (const char* e = VormXmlFind(text.c_str(), path); e; e = VormXmlNextSame(e)) {
      VormXmlContent(e, out, sizeof(out), "");
      VormXmlContentInt(e, 0);
      VormXmlContentAddr(e, 0);
      VormXmlFind(e, ".%*");
    }
  }
  for (const char* e = VormXmlFind(text.c_str(), "%*"); e; e = VormXmlNext(e)) VormXmlContent(e, out, 8, "x");
  return 0;
}
