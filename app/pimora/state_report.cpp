/*
 * Pulls tasks, items and item states out of XML reports with a forward-only reader. Elements are
 * matched by name at whatever depth they occur, and missing attributes become empty strings. The
 * first two readers stop at their first match, while ReadItemState() runs to the end and gathers
 * what it meets.
 */
#include "app/pimora/state_report.h"

#include <QXmlStreamReader>
#include <cmath>

namespace pimora {
namespace {

QString Attribute(const QXmlStreamReader& xml, const char* name) {
  return xml.attributes().value(QLatin1String(name)).toString();
}

// Broken XML also ends the loop, so callers return what they have read up to the fault.
bool NextStart(QXmlStreamReader* xml) {
  while (!xml->atEnd()) {
    if (xml->readNext() == QXmlStreamReader::StartElement) return true;
  }
  return false;
}

// Turns a fraction into a whole percentage, dropping decimals: "0.429" gives 42 and "1.7" gives
// 100. Text that is not a number gives 0, as does an infinite value.
int BarValue(const QString& text) {
  double fraction = text.toDouble();
  double percent = fraction * 100.0;
  // A fraction past 0..1 (or not a number) must not reach the integer cast.
  if (!std::isfinite(percent) || percent <= 0.0) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<int>(percent);
}

}  // namespace

// Leaves the reader just behind the matching start tag. Without a match, found keeps its default
// and the input is used up.
AgentTaskFound ReadAgentTask(QXmlStreamReader* xml) {
  AgentTaskFound result;
  while (NextStart(xml)) {
    if (xml->name() == QLatin1String("agentTask")) {
      result.found = true;
      result.handle = Attribute(*xml, "Handle");
      result.related_item_handle = Attribute(*xml, "RelatedItemHandle");
      break;
    }
  }
  return result;
}

ContentItemFound ReadContentItem(QXmlStreamReader* xml) {
  ContentItemFound result;
  while (NextStart(xml)) {
    if (xml->name() == QLatin1String("contentItem")) {
      result.found = true;
      result.id = Attribute(*xml, "ID");
      result.user = Attribute(*xml, "User");
      result.handle = Attribute(*xml, "Handle");
      break;
    }
  }
  return result;
}

// Errors are collected in document order. If "state" or "contentItem" occurs more than once, the
// later element overwrites the fields of the earlier one.
ItemState ReadItemState(QXmlStreamReader* xml) {
  ItemState state;
  while (NextStart(xml)) {
    if (xml->name() == QLatin1String("state")) {
      state.has_as_of = true;
      state.as_of = Attribute(*xml, "AsOf");
    } else if (xml->name() == QLatin1String("error")) {
      ErrorEntry error;
      error.handle = Attribute(*xml, "Handle");
      // Any other value, or none, counts as not handled.
      error.handled = Attribute(*xml, "State") == QLatin1String("Handled");
      error.related_item_handle = Attribute(*xml, "RelatedItemHandle");
      error.message = Attribute(*xml, "Msg");
      error.option1 = Attribute(*xml, "Option1");
      error.option2 = Attribute(*xml, "Option2");
      state.errors.append(error);
    } else if (xml->name() == QLatin1String("contentItem")) {
      state.has_item = true;
      state.name = Attribute(*xml, "DisplayName");
      // The name falls back from DisplayName to Description and then to ID, and is empty only if
      // all three are.
      if (state.name.isEmpty()) state.name = Attribute(*xml, "Description");
      if (state.name.isEmpty()) state.name = Attribute(*xml, "ID");
      // toInt() gives 0 for a missing or malformed value.
      state.state_value = Attribute(*xml, "StateValue").toInt();
      state.bar_value = BarValue(Attribute(*xml, "ProgressValue"));
      state.progress_display = Attribute(*xml, "ProgressDisplay");
      state.progress_rate_display = Attribute(*xml, "ProgressRateDisplay");
    }
  }
  return state;
}

}  // namespace pimora
