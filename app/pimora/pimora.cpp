/*
 * Shows a download run by the Trilmo library and follows it by polling. The constructor connects
 * to the library and starts state_timer_; each tick lets getState fetch one XML report and read it
 * by phase: 0 looks for the agent task, 1 for the content item it names, 2 shows that item's state
 * and starts the next step when one is due. The item's user and id found in phase 1 are what the
 * buttons later pass to the library. Once closing_ is set, a tick only schedules the end;
 * progress_mode_ selects between the progress view and the cancel question.
 */
#include "app/pimora/pimora.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/pimora/qv_message_box.h"
#include "app/pimora/qv_progress_bar.h"
#include "app/pimora/qv_title_bar.h"
#include "app/pimora/state_report.h"
#include "app/pimora/trilmo_binding.h"

namespace pimora {

// Options that are found are taken out of the caller's list, so what remains is for others to
// read. One that is absent keeps the default set in Options.
Options ReadOptions(QStringList* arguments) {
  Options options;
  auto take = [arguments](const QString& prefix, QString* value) {
    for (int i = 0; i < arguments->size(); ++i) {
      if (arguments->at(i).startsWith(prefix)) {
        *value = arguments->at(i);
        value->remove(prefix);
        // Returning right after the removal keeps the loop from going on with a shifted index; a
        // second switch with the same prefix stays in the list.
        arguments->removeAt(i);
        return;
      }
    }
  };
  take(QStringLiteral("/locale="), &options.locale);
  take(QStringLiteral("/patchLocale="), &options.patch_locale);
  take(QStringLiteral("/guid="), &options.guid);
  return options;
}

}  // namespace pimora

namespace {

// The pointer belongs to the string and holds only while that string lives unchanged, so it must
// not be kept beyond the call it is made for.
const char16_t* Wide(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

// A library without this function counts as not connected.
bool Connected() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  return t.IsConnected != nullptr && t.IsConnected();
}

// Starts one step of the item; whether the library took it changes nothing
// on screen, the next report tells.
bool StartItemStep(trilmo::ItemCallFn call, const QString& user, const QString& id, std::int32_t limit) {
  if (call == nullptr) return false;
  std::int32_t out = 0;
  return call(Wide(user), Wide(id), &out) && out < limit;
}

}  // namespace

Pimora::Pimora(const QString& locale, const QString& patch_locale, const QString& id_text, QWidget* parent,
               Qt::WindowFlags flags)
    : QDialog(parent, flags),
      locale_(locale),
      patch_locale_(patch_locale),
      id_text_(id_text),
      state_buffer_(trilmo::kStateBufferChars) {
  ui_.setupUi(this);
  connect(ui_.btnCancel, &QPushButton::clicked, this, &Pimora::on_btnCancel_clicked);
  connect(ui_.btnYes, &QPushButton::clicked, this, &Pimora::cancelDownload);
  connect(ui_.btnNo, &QPushButton::clicked, this, &Pimora::continueDownload);
  // Connected here rather than by object name, which would connect
  // btnCancel a second time.
  connect(ui_.btnPause, &QPushButton::clicked, this, &Pimora::on_btnPause_clicked);
  setGeometry(100, 100, 530, 150);

  // Objects created with this dialog as parent are deleted by Qt together with it, so no
  // destructor has to do so.
  title_bar_ = new QVTitleBar(this, 0);
  ui_.verticalLayout->insertWidget(0, title_bar_);
  ui_.verticalLayout->setContentsMargins(0, 0, 0, 0);
  ui_.verticalLayout->setSpacing(0);

  message_box_ = new QVMessageBox(this);
  connect(message_box_, &QVMessageBox::closed, this, &Pimora::errorClose);
  state_timer_ = new QTimer(this);
  state_timer_->setObjectName(QStringLiteral("stateTimer"));
  connect(state_timer_, &QTimer::timeout, this, &Pimora::onStateTimer);
  close_timer_ = new QTimer(this);
  close_timer_->setObjectName(QStringLiteral("closeTimer"));
  close_timer_->setSingleShot(true);
  connect(close_timer_, &QTimer::timeout, this, &QDialog::accept);
  setWindowTitle(QStringLiteral("Pimora"));

  updateDialog();

  if (!ConnectToCore()) {
    ui_.lblStatus->setText(Text("could_not_connect_to_core"));
    // Stored here because on_btnCancel_clicked saves the label only in progress mode, which is
    // switched off below; continueDownload would otherwise restore some other text.
    saved_status_ = ui_.lblStatus->text();
    ui_.btnPause->setEnabled(false);
    progress_mode_ = false;
    closing_ = true;
  }
  // Started even after a failed connection: the first tick then sees closing_ and schedules the
  // close.
  state_timer_->start(pimora::kPollMs);
}

// The keys are the source texts for tr, which returns the key itself when no translation is
// loaded.
QString Pimora::Text(const char* key) const { return tr(key); }

bool Pimora::ConnectToCore() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (t.Connect3 == nullptr) return false;
  // Starts at a value that counts as failure, so a library that reports success but leaves the
  // state untouched is not taken as connected.
  std::int32_t state = 3;
  bool ok = false;
  std::uint64_t id = id_text_.toULongLong(&ok, 10);
  // A text that is empty, not decimal or beyond 64 bits is sent as 0.
  if (!ok) id = 0;
  std::uint16_t cell = 0;
  // Named variables keep the texts alive until the library call has returned.
  const QString client = QStringLiteral("Progress Monitor (Qt)");
  const QString empty;
  bool result = t.Connect3(&state, Wide(empty), Wide(locale_), Wide(patch_locale_), Wide(client), &id,
                           Wide(empty), &cell, 20, 0);
  return result && (state == 1 || state == 2);
}

// The first call wins: while the close timer runs, later calls neither restart it nor change its
// delay.
void Pimora::ScheduleClose(int delay_ms) {
  if (close_timer_->isActive()) return;
  state_timer_->stop();
  close_timer_->start(delay_ms);
}

void Pimora::onStateTimer() {
  if (closing_) {
    ScheduleClose(pimora::kUnreachableCloseMs);
    return;
  }
  // Keeps a tick that arrives during getState, for instance from a nested event loop, from feeding
  // a second report into xml_. getState clears the flag on each of its ways out.
  if (busy_) return;
  busy_ = true;
  switch (phase_) {
    case 0:
      getState(task_tag_ + QStringLiteral(", ERROR"), QStringLiteral("0"), 0);
      break;
    case 1:
      getState(item_handle_, QStringLiteral("0"), 1);
      break;
    // Passes back the as_of_ value of the last report that carried one, where the earlier phases
    // pass 0.
    default:
      getState(item_handle_ + QStringLiteral(", ERROR"), as_of_, 2);
      break;
  }
  // Needed after each report: getState writes progress texts into lblStatus, and while the cancel
  // question is open this puts the question back.
  updateDialog();
}

void Pimora::getState(const QString& tags, const QString& id_text, int phase) {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (!Connected()) {
    ui_.lblStatus->setText(Text("could_not_connect_to_core"));
    // The text stays visible until the next tick, which schedules the close instead of polling
    // again.
    closing_ = true;
    busy_ = false;
    return;
  }
  if (tags.isEmpty()) {
    qWarning() << "getState() no search tags provided";
    busy_ = false;
    return;
  }
  std::int32_t size = trilmo::kStateBufferChars;
  std::int32_t out = 0;
  // Emptied first, so that a call that writes nothing yields an empty text and not the previous
  // report.
  state_buffer_[0] = 0;
  t.StateGet(Wide(tags), id_text.toULongLong(), state_buffer_.data(), &size, &out);
  // The library promises a terminated text; the buffer's end holds one
  // regardless.
  state_buffer_.back() = 0;
  xml_.addData(QString::fromUtf16(state_buffer_.data()));

  if (phase == 0) {
    pimora::AgentTaskFound task = pimora::ReadAgentTask(&xml_);
    if (task.found) {
      agent_task_handle_ = task.handle;
      item_handle_ = task.related_item_handle;
      phase_ = 1;
      ui_.btnPause->setEnabled(true);
    } else {
      ui_.lblStatus->setText(Text("prefix_warning") + QStringLiteral(" ") + Text("could_not_monitor_item"));
      ui_.btnPause->setEnabled(false);
    }
  } else if (phase == 1) {
    // Comes before the item is examined, so the task is removed even when no item is found and
    // phase 0 starts the search again.
    RemoveAgentTask();
    pimora::ContentItemFound item = pimora::ReadContentItem(&xml_);
    if (item.found) {
      item_id_ = item.id;
      item_user_ = item.user;
      // The item's own handle replaces the one the task gave; phase 2 asks with it and matches
      // errors against it.
      item_handle_ = item.handle;
      phase_ = 2;
    } else {
      phase_ = 0;
    }
  } else {
    ShowItemState();
  }
  // Resets the reader, since the next report is a new document and not a continuation of this one.
  xml_.clear();
  busy_ = false;
}

void Pimora::RemoveAgentTask() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (agent_task_handle_.isEmpty() || t.AgentTaskRemove == nullptr) return;
  std::int32_t out = 0;
  t.AgentTaskRemove(Wide(agent_task_handle_), &out);
}

void Pimora::ShowItemState() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  pimora::ItemState state = pimora::ReadItemState(&xml_);
  // A report without this value keeps the old one, so the next poll asks from the last known
  // point.
  if (state.has_as_of) as_of_ = state.as_of;
  for (const pimora::ErrorEntry& error : state.errors) {
    // Handled errors are withdrawn whatever they relate to; open ones are shown only when they
    // concern the core or this item.
    if (error.handled) {
      message_box_->removeMessage(error.handle);
    } else if (error.related_item_handle == QLatin1String("CORE") ||
               error.related_item_handle == item_handle_) {
      message_box_->showMessage(error.handle, QString(), error.message, error.option1, error.option2);
    }
  }

  auto status = [&](const char* key) { return Text(key).replace(QStringLiteral("%s"), state.name); };
  auto downloading = [&](bool paused) {
    paused_ = paused;
    // True while the download runs, the opposite of paused_. The look follows once updateDialog
    // applies the style sheet again at the end of the tick.
    ui_.btnPause->setProperty("pauseState", !paused);
    ui_.btnPause->setToolTip(Text(paused ? "state_resume" : "state_pause"));
    QString line = status("status_downloading");
    if (paused) line += QStringLiteral(" (") + Text("status_paused") + QStringLiteral(")");
    ui_.lblStatus->setText(line);
    ui_.progressBar->setValue(state.bar_value);
    ui_.progressBar->setDisplayText(state.progress_display);
    ui_.progressBar->setRateText(state.progress_rate_display);
  };
  auto later_step = [&](const char* key) {
    // The button calls the download's own toggle, so it is disabled once the download is over.
    ui_.btnPause->setEnabled(false);
    ui_.lblStatus->setText(status(key));
    ui_.progressBar->setDisplayText(QString());
    ui_.progressBar->setRateText(QString());
    ui_.progressBar->setValue(state.bar_value);
  };

  // 6, 10 and 12 ask the library to begin a step and at once show the text of that step under way,
  // as 4, 8 or 11, and 13 do. An unlisted state leaves the display as it was.
  switch (state.state_value) {
    case 6:
      StartItemStep(t.ItemDownloadStart, item_user_, item_id_, 7);
      downloading(false);
      break;
    case 4:
      downloading(false);
      break;
    case 5:
      downloading(true);
      break;
    case 10:
      StartItemStep(t.ItemDecryptStart, item_user_, item_id_, 5);
      later_step("status_decrypting");
      break;
    case 8:
    case 11:
      later_step("status_decrypting");
      break;
    case 12:
      StartItemStep(t.ItemUnpackStart, item_user_, item_id_, 5);
      later_step("status_unpacking");
      break;
    case 13:
      later_step("status_unpacking");
      break;
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
      ui_.lblStatus->setText(status("status_installing"));
      ui_.progressBar->setValue(100);
      ui_.progressBar->setDisplayText(QString());
      ui_.progressBar->setRateText(QString());
      // Also stops the polling, so the first report of an installing state is the last one read.
      ScheduleClose(pimora::kInstalledCloseMs);
      break;
    default:
      break;
  }
}

void Pimora::on_btnPause_clicked() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (t.Connect3 != nullptr && Connected() && t.ItemDownloadTogglePauseState != nullptr) {
    std::int32_t out = 0;
    t.ItemDownloadTogglePauseState(Wide(item_user_), Wide(item_id_), &out);
  }
  // Sets the old value before flipping, which keeps pauseState opposite to paused_: from running,
  // the property becomes false and paused_ true, just as downloading(true) would leave them. The
  // next download report sets both from the library's state.
  ui_.btnPause->setProperty("pauseState", paused_);
  paused_ = !paused_;
}

void Pimora::on_btnCancel_clicked() {
  // Outside progress mode the label holds the question itself, which must not be saved as the
  // status.
  if (progress_mode_) saved_status_ = ui_.lblStatus->text();
  progress_mode_ = false;
  updateDialog();
}

void Pimora::updateDialog() {
  if (progress_mode_) {
    ui_.frmAnswers->hide();
    ui_.frmProgress->show();
  } else {
    ui_.lblStatus->setText(Text("cancel_download_confirm"));
    ui_.frmProgress->hide();
    ui_.frmAnswers->show();
  }
  // Dynamic properties such as pauseState take effect only when the sheet
  // is applied again.
  if (qApp != nullptr) qApp->setStyleSheet(qApp->styleSheet());
}

void Pimora::continueDownload() {
  // updateDialog leaves the label alone in progress mode, so the text the question replaced is put
  // back here.
  ui_.lblStatus->setText(saved_status_);
  progress_mode_ = true;
  updateDialog();
}

void Pimora::cancelDownload() {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (t.Connect3 != nullptr && Connected() && t.ItemClearCache != nullptr) {
    std::int32_t out = 0;
    t.ItemClearCache(Wide(item_user_), Wide(item_id_), &out);
  }
  // Polling ends and the dialog closes whether or not the library could be asked to clear the
  // item.
  state_timer_->stop();
  accept();
}

// Connected to the message box's closed signal, which ignores the result. True means that the
// library took the call and answered 1.
bool Pimora::errorClose(QString sHandle, QString sOption) {
  const pimora::TrilmoCalls& t = pimora::Trilmo();
  if (!Connected() || t.ErrorClose == nullptr) return false;
  std::int32_t out = 0;
  return t.ErrorClose(Wide(sHandle), Wide(sOption), &out) && out == 1;
}

void Pimora::closeEvent(QCloseEvent* event) {
  // Spontaneous events come from the window system, such as the user closing the window, and count
  // as cancelling. A close asked for by the program itself leaves the download alone.
  if (event->spontaneous()) cancelDownload();
  QDialog::closeEvent(event);
}
