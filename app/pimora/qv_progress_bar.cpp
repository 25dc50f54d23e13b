/*
 * Extends the percentage text of QProgressBar with two optional texts held by the setters.
 */
#include "app/pimora/qv_progress_bar.h"

QString QVProgressBar::text() const {
  QString own = QProgressBar::text();
  if (display_text_.isEmpty() && rate_text_.isEmpty()) return own;
  QString text = own + QStringLiteral(" (") + display_text_;
  if (!rate_text_.isEmpty()) text += QStringLiteral(" @") + rate_text_;
  return text + QStringLiteral(")");
}

void QVProgressBar::setDisplayText(const QString& text) {
  display_text_ = text;
  // The base class does not know that text() has changed, so a repaint must be requested.
  update();
}

void QVProgressBar::setRateText(const QString& text) {
  rate_text_ = text;
  update();
}
