// Translator over Pimora's own string tables: XML files of "locString"
// entries keyed by "Key" inside one "locStrings" element naming its locale.
// Texts come from the locale's table, else from the en_US table; a key in
// neither translates to nothing, so Qt shows the key itself.
//
// A table file is outside input: a broken or mismatched file contributes the
// entries read before the fault, or none. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_QV_TRANSLATOR_H_
#define ZANVIL_APP_PIMORA_QV_TRANSLATOR_H_

#include <QHash>
#include <QString>
#include <QTranslator>

class QIODevice;

class QVTranslator : public QTranslator {
  Q_OBJECT

 public:
  explicit QVTranslator(QObject* parent = nullptr) : QTranslator(parent) {}

  // Reads prefix + "en_US" + suffix, then prefix + locale + suffix.
  bool load(const QString& prefix, const QString& locale, const QString& suffix);
  QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return fallback_.isEmpty() && table_.isEmpty(); }

  // Stops at a "locStrings" element of another locale; a later entry with a
  // key already read replaces it.
  static void ReadTable(QIODevice* device, const QString& locale, QHash<QString, QString>* table);

 private:
  static void ReadFile(const QString& file_name, const QString& locale, QHash<QString, QString>* table);

  QHash<QString, QString> fallback_;
  QHash<QString, QString> table_;
  QString locale_;
};

#endif  // ZANVIL_APP_PIMORA_QV_TRANSLATOR_H_
