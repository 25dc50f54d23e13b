// The XML scanner reading the values a UPnP client needs from a 16 KB device
// description, against libxml2 parsing the same document and evaluating the
// same paths with XPath. The work differs (an in-place scan against a tree
// build), so the figures are for the record, not a race.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "net/xml/vorm_xml.h"

namespace {

// Builds a device description in memory and times two ways of pulling one control URL out of it.
// Document builds the text once and hands the same string to both benchmarks. The scanner walks
// sibling devices until one has the wanted type, then reads the URL below it; the libxml2 version
// parses the text into a tree, runs one XPath query and frees everything, all within an iteration.
// Both report the full document size as bytes per iteration.
std::string Description() {
  std::string xml = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n";
  xml +=
      "<specVersion><major>1</major><minor>0</minor></specVersion>\n<URLBase>http://10.0.0.1:5000</"
      "URLBase>\n";
  xml += "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList>\n";
  int n = 0;
  // The size is tested before a device is appended, so the text ends up at 15000 bytes or slightly
  // more. The wanted device is added after this loop, which makes the scanner step over all the
  // fillers first.
  while (xml.size() < 15000) {
    xml += "<device><deviceType>urn:example:device:Filler:" + std::to_string(n++) +
           "</deviceType><friendlyName>Filler &amp; co</friendlyName><manufacturer>Maker</manufacturer>"
           "<serviceList><service><serviceType>urn:example:service:Filler:1</serviceType>"
           "<controlURL>/ctl/f</controlURL><SCPDURL>/f.xml</SCPDURL></service></serviceList></device>\n";
  }
  xml +=
      "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
      "<UDN>uuid:0123-4567</UDN><serviceList><service>"
      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>/ctl/IPConn</controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList></"
      "device>\n";
  xml += "</deviceList></device></root>\n";
  return xml;
}

const std::string& Document() {
  static const std::string document = Description();
  return document;
}

void BM_ScannerFindsTheConnectionService(benchmark::State& state) {
  const std::string& xml = Document();
  char out[256];
  for (auto _ : state) {
    const char* device = VormXmlFind(xml.c_str(), "root.device.deviceList.device");
    while (device) {
      // The leading dot makes the path relative to the device found, where the first search
      // started from root.
      VormXmlContent(VormXmlFind(device, ".deviceType"), out, sizeof(out), "");
      if (std::string(out).find("WANConnectionDevice") != std::string::npos) break;
      device = VormXmlNextSame(device);
    }
    // The document holds a matching device, so the loop leaves through the break and device points
    // at it here rather than being null.
    VormXmlContent(VormXmlFind(device, ".serviceList.service.controlURL"), out, sizeof(out), "");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ScannerFindsTheConnectionService);

void BM_Libxml2FindsTheConnectionService(benchmark::State& state) {
  const std::string& xml = Document();
  // Matching on local-name() is needed because root declares a default namespace; in XPath 1.0 an
  // unprefixed name such as device would match no element in it.
  const xmlChar* query = BAD_CAST
      "//*[local-name()='device'][contains(*[local-name()='deviceType'],'WANConnectionDevice')]"
      "/*[local-name()='serviceList']/*[local-name()='service']/*[local-name()='controlURL']";
  for (auto _ : state) {
    xmlDocPtr doc =
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "d.xml", nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(query, context);
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
      // libxml2 returns a newly allocated copy of the text, which the caller has to release with
      // xmlFree.
      xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
      benchmark::DoNotOptimize(text);
      xmlFree(text);
    }
    // The result's node set points into the document, so it is released before the tree.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Libxml2FindsTheConnectionService);

}  // namespace

BENCHMARK_MAIN();
