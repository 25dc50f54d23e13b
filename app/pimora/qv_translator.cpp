/*
 * Looks up texts in two hash tables filled from XML files, the locale's own and the English one.
 * load() fills both through ReadFile() and ReadTable(), and translate() reads them without
 * changing them.
 */
#include "app/pimora/qv_translator.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

bool QVTranslator::load(const QString& prefix, const QString& locale, const QString& suffix) {
  // Loading the same locale again reads over the old entries, so a file that cannot be opened
  // leaves them in place.
  if (locale != locale_) {
    fallback_.clear();
    table_.clear();
  }
  ReadFile(prefix + QStringLiteral("en_US") + suffix, QStringLiteral("en_US"), &fallback_);
  ReadFile(prefix + locale + suffix, locale, &table_);
  locale_ = locale;
  // True as soon as either table has an entry, so English alone is enough.
  return !isEmpty();
}

void QVTranslator::ReadFile(const QString& file_name, const QString& locale, QHash<QString, QString>* table) {
  QFile file(file_name);
  if (!file.open(QIODevice::ReadOnly)) {
    qDebug() << "Failed to open file" << file_name << ":" << file.errorString();
    return;
  }
  ReadTable(&file, locale, table);
}

void QVTranslator::ReadTable(QIODevice* device, const QString& locale, QHash<QString, QString>* table) {
  QXmlStreamReader xml(device);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("locStrings")) {
      if (xml.attributes().value(QLatin1String("locale")) != locale) return;
    } else if (xml.name() == QLatin1String("locString")) {
      QString key = xml.attributes().value(QLatin1String("Key")).toString();
      QString text = xml.readElementText();
      // A nested element or broken XML ends the reading before this entry is stored.
      if (xml.hasError()) return;
      table->insert(key, text);
    }
  }
}

QString QVTranslator::translate(const char* /*context*/, const char* source_text,
                                const char* /*disambiguation*/, int /*n*/) const {
  QString key = QString::fromUtf8(source_text);
  auto it = table_.constFind(key);
  // An empty text counts as missing and falls through to English.
  if (it != table_.constEnd() && !it->isEmpty()) return *it;
  it = fallback_.constFind(key);
  if (it != fallback_.constEnd()) return *it;
  // A null result makes Qt show the source text.
  return QString();
}
