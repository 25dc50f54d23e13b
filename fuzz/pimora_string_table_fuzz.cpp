// Pimora's string-table reader over arbitrary bytes, asked for the locale
// the table's own header names and for en_US.
#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <cstddef>
#include <cstdint>

#include "app/pimora/qv_translator.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (!ZanvilFuzzVerbose())
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (const char* locale : {"en_US", "de_DE"}) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QHash<QString, QString> table;
    QVTranslator::ReadTable(&buffer, QString::fromLatin1(locale), &table);
  }
  return 0;
}
