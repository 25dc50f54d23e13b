// Progress bar that follows its percentage with a display text and a rate
// text: "42% (12 MB of 30 MB @1.2 MB/s)". GUI thread only.
#ifndef ZANVIL_APP_PIMORA_QV_PROGRESS_BAR_H_
#define ZANVIL_APP_PIMORA_QV_PROGRESS_BAR_H_

#include <QProgressBar>
#include <QString>

class QVProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit QVProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

  QString text() const override;
  void setDisplayText(const QString& text);
  void setRateText(const QString& text);
  const QString& displayText() const { return display_text_; }
  const QString& rateText() const { return rate_text_; }

 private:
  QString display_text_;
  QString rate_text_;
};

#endif  // ZANVIL_APP_PIMORA_QV_PROGRESS_BAR_H_
