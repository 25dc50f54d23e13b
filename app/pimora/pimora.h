// Pimora's monitor dialog: polls the content-delivery client library once a
// second for the patch download's agent task, then its content item, then
// that item's state; shows progress, starts the decryption and unpacking
// steps when the library reports them due, offers pause and cancel, and
// shows the library's error messages with their answers.
//
// The library's texts are outside input: the state report is read within
// its 65,536-character buffer whether or not the library terminated it. The
// dialog never blocks: the 15-second close when the library is unreachable
// and the 2-second close after "installing" are single-shot timers during
// which polling stops. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_PIMORA_H_
#define ZANVIL_APP_PIMORA_PIMORA_H_

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

#include "app/pimora/pimora_class.h"

class QTimer;
class QVMessageBox;
class QVTitleBar;

namespace pimora {

struct Options {
  QString locale = QStringLiteral("en_US");
  QString patch_locale = QStringLiteral("en_US");
  QString guid = QStringLiteral("0");
};
// Takes, for each option, the first argument starting with its prefix out of
// the list; every occurrence of the prefix is removed from the value.
Options ReadOptions(QStringList* arguments);

constexpr int kPollMs = 1000;
constexpr int kUnreachableCloseMs = 15000;
constexpr int kInstalledCloseMs = 2000;

}  // namespace pimora

class Pimora : public QDialog {
  Q_OBJECT

 public:
  Pimora(const QString& locale, const QString& patch_locale, const QString& id_text, QWidget* parent,
         Qt::WindowFlags flags);

  // For tests and screenshots.
  const PimoraClass& ui() const { return ui_; }
  QVMessageBox* messageBox() const { return message_box_; }
  int phase() const { return phase_; }
  bool closing() const { return closing_; }
  bool paused() const { return paused_; }
  QTimer* stateTimer() const { return state_timer_; }
  QTimer* closeTimer() const { return close_timer_; }

 public slots:
  void on_btnPause_clicked();
  void updateDialog();
  void continueDownload();
  void cancelDownload();
  void onStateTimer();
  void on_btnCancel_clicked();
  bool errorClose(QString sHandle, QString sOption);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool ConnectToCore();
  void getState(const QString& tags, const QString& id_text, int phase);
  void RemoveAgentTask();
  void ShowItemState();
  void ScheduleClose(int delay_ms);
  QString Text(const char* key) const;

  PimoraClass ui_;
  QString locale_;
  QString patch_locale_;
  QString id_text_;
  QString task_tag_ = QStringLiteral("TASK_PATCH_DL_PROGRESS");
  int phase_ = 0;
  QString agent_task_handle_;
  QString item_handle_;
  QString item_id_;
  QString item_user_;
  QString as_of_ = QStringLiteral("0");
  bool paused_ = false;
  bool progress_mode_ = true;
  QString saved_status_;
  bool busy_ = false;
  bool closing_ = false;
  QXmlStreamReader xml_;
  std::vector<char16_t> state_buffer_;
  QTimer* state_timer_ = nullptr;
  QTimer* close_timer_ = nullptr;
  QVTitleBar* title_bar_ = nullptr;
  QVMessageBox* message_box_ = nullptr;
};

#endif  // ZANVIL_APP_PIMORA_PIMORA_H_
