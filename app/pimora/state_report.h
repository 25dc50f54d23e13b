// Readers of the client library's state reports: XML texts holding
// "agentTask", "contentItem", "state" and "error" elements. The report is
// outside input; any malformed part ends the reading with what was read.
// Numbers that do not parse read as 0; the bar value is clamped to 0..100.
#ifndef ZANVIL_APP_PIMORA_STATE_REPORT_H_
#define ZANVIL_APP_PIMORA_STATE_REPORT_H_

#include <QString>
#include <QVector>

class QXmlStreamReader;

namespace pimora {

struct AgentTaskFound {
  bool found = false;
  QString handle;
  QString related_item_handle;
};

struct ContentItemFound {
  bool found = false;
  QString id;
  QString user;
  QString handle;
};

struct ErrorEntry {
  QString handle;
  bool handled = false;  // State "Handled"
  QString related_item_handle;
  QString message;
  QString option1;
  QString option2;
};

struct ItemState {
  bool has_as_of = false;
  QString as_of;
  QVector<ErrorEntry> errors;  // in report order
  bool has_item = false;
  QString name;  // DisplayName, else Description, else ID
  int state_value = 0;
  int bar_value = 0;
  QString progress_display;
  QString progress_rate_display;
};

// Each reader takes a reader holding the report and leaves it at the point
// where it stopped.
AgentTaskFound ReadAgentTask(QXmlStreamReader* xml);
ContentItemFound ReadContentItem(QXmlStreamReader* xml);
ItemState ReadItemState(QXmlStreamReader* xml);

}  // namespace pimora

#endif  // ZANVIL_APP_PIMORA_STATE_REPORT_H_
