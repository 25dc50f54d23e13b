// The readers of the client library's state reports over arbitrary text,
// taken as the UTF-16 the library hands over.
#include <QString>
#include <QXmlStreamReader>
#include <cstddef>
#include <cstdint>

#include "app/pimora/state_report.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), static_cast<int>(size / 2));
  // The monitor reads up to the first terminator.
  int end = text.indexOf(QChar(0));
  if (end >= 0) text.truncate(end);
  QXmlStreamReader xml;
  xml.addData(text);
  pimora::ReadAgentTask(&xml);
  xml.clear();
  xml.addData(text);
  pimora::ReadContentItem(&xml);
  xml.clear();
  xml.addData(text);
  pimora::ItemState state = pimora::ReadItemState(&xml);
  if (state.bar_value < 0 || state.bar_value > 100) __builtin_trap();
  return 0;
}
