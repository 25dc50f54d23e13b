// A dialog that shows queued messages one at a time, each answered with one
// of up to two buttons. Answering (or closing the box, or removing the shown
// message) raises closed(handle, option text) and shows the next message;
// the box closes when none is left. A record without message text is
// dropped unseen. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_QV_MESSAGE_BOX_H_
#define ZANVIL_APP_PIMORA_QV_MESSAGE_BOX_H_

#include <QDialog>
#include <QQueue>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QVTitleBar;

class QVMessageBox : public QDialog {
  Q_OBJECT

 public:
  explicit QVMessageBox(QWidget* parent);

  const QString& shownHandle() const { return shown_handle_; }
  int queuedCount() const { return queue_.size(); }
  QLabel* messageLabel() const { return lblMsg; }
  QPushButton* option1() const { return btnOption1; }
  QPushButton* option2() const { return btnOption2; }

 signals:
  void closed(QString sHandle, QString sOption);

 public slots:
  void showMessage(QString sHandle, QString sTitle, QString sMessage, QString sButton1, QString sButton2);
  void done(int result) override;
  void removeMessage(QString sHandle);

 private:
  struct Record {
    QString handle, title, message, button1, button2;
  };
  bool TakeNext();
  void SetupUi();

  QLabel* lblMsg = nullptr;
  QFrame* frmAnswers = nullptr;
  QPushButton* btnOption1 = nullptr;
  QPushButton* btnOption2 = nullptr;
  QVTitleBar* title_bar_ = nullptr;
  QQueue<Record> queue_;
  QString shown_handle_;
};

#endif  // ZANVIL_APP_PIMORA_QV_MESSAGE_BOX_H_
