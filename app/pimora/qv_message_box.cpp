/*
 * Shows queued messages one after another in a single dialog. showMessage() appends a record and
 * opens the box if it is hidden, and TakeNext() moves the next usable record into the widgets.
 * Clicks, closing and removal of the shown message all meet in done(), which reports the answer
 * and either loads the next record or hides the box. The queue and the shown handle are the state
 * these methods share.
 */
#include "app/pimora/qv_message_box.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/pimora/qv_title_bar.h"

QVMessageBox::QVMessageBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint) {
  SetupUi();
  title_bar_ = new QVTitleBar(this, 0);
  // The cast holds because SetupUi() has just installed a QVBoxLayout on this dialog, so SetupUi()
  // must run first.
  auto* main_layout = static_cast<QVBoxLayout*>(layout());
  main_layout->insertWidget(0, title_bar_);
  // Replaces the margins of 11 set in SetupUi(), so that the title bar reaches the edges of the
  // box.
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
}

void QVMessageBox::SetupUi() {
  setObjectName(QStringLiteral("QVMessageBoxClass"));
  resize(396, 90);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setAutoFillBackground(true);
  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(11, 11, 11, 11);

  auto* horizontalLayout_3 = new QHBoxLayout();
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  horizontalLayout_3->setSpacing(6);
  horizontalLayout_3->addItem(new QSpacerItem(17, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  lblMsg = new QLabel(this);
  lblMsg->setObjectName(QStringLiteral("lblMsg"));
  lblMsg->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  QFont font = lblMsg->font();
  font.setWeight(QFont::Normal);
  lblMsg->setFont(font);
  lblMsg->setAlignment(Qt::AlignCenter);
  lblMsg->setWordWrap(true);
  horizontalLayout_3->addWidget(lblMsg);
  horizontalLayout_3->addItem(new QSpacerItem(17, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  verticalLayout->addLayout(horizontalLayout_3);

  frmAnswers = new QFrame(this);
  frmAnswers->setObjectName(QStringLiteral("frmAnswers"));
  frmAnswers->setFrameShape(QFrame::NoFrame);
  frmAnswers->setFrameShadow(QFrame::Raised);
  frmAnswers->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* horizontalLayout_2 = new QHBoxLayout(frmAnswers);
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setSpacing(6);
  horizontalLayout_2->setContentsMargins(11, 11, 11, 11);
  horizontalLayout_2->addItem(new QSpacerItem(169, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  btnOption1 = new QPushButton(frmAnswers);
  btnOption1->setObjectName(QStringLiteral("btnOption1"));
  horizontalLayout_2->addWidget(btnOption1);
  horizontalLayout_2->addItem(new QSpacerItem(30, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  btnOption2 = new QPushButton(frmAnswers);
  btnOption2->setObjectName(QStringLiteral("btnOption2"));
  horizontalLayout_2->addWidget(btnOption2);
  horizontalLayout_2->addItem(new QSpacerItem(168, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout->addWidget(frmAnswers);

  setWindowTitle(QString());
  // These three texts stand in until TakeNext() writes those of the first message.
  lblMsg->setText(QCoreApplication::translate("QVMessageBoxClass", "message"));
  btnOption1->setText(QCoreApplication::translate("QVMessageBoxClass", "option1"));
  btnOption2->setText(QCoreApplication::translate("QVMessageBoxClass", "option2"));
  // The numbers passed here are what done() maps back to a button's text.
  connect(btnOption1, &QPushButton::clicked, this, [this] { done(1); });
  connect(btnOption2, &QPushButton::clicked, this, [this] { done(2); });
}

void QVMessageBox::showMessage(QString sHandle, QString sTitle, QString sMessage, QString sButton1,
                               QString sButton2) {
  queue_.enqueue(Record{sHandle, sTitle, sMessage, sButton1, sButton2});
  // A visible box leaves the new record waiting for done(). A hidden one is filled before it is
  // shown, and stays hidden if the records hold no message text.
  if (!isVisible() && TakeNext()) show();
}

// Returns false when no usable record is left, and then leaves the widgets and the shown handle as
// they were.
bool QVMessageBox::TakeNext() {
  while (!queue_.isEmpty()) {
    Record record = queue_.dequeue();
    if (record.message.isEmpty()) continue;
    lblMsg->setText(record.message);
    btnOption1->setText(record.button1);
    btnOption2->setText(record.button2);
    // Set both ways, since the message before may have hidden the button.
    btnOption2->setVisible(!record.button2.isEmpty());
    shown_handle_ = record.handle;
    return true;
  }
  return false;
}

// Result 1 or 2 stands for a button, and any other value, such as the 0 from reject(), reports an
// empty option.
void QVMessageBox::done(int result) {
  // The button text and handle must be copied now, because TakeNext() overwrites both.
  QString option = result == 1 ? btnOption1->text() : result == 2 ? btnOption2->text() : QString();
  QString handle = shown_handle_;
  shown_handle_.clear();
  // The dialog is hidden only when nothing follows, so it stays open between messages.
  if (!TakeNext()) QDialog::done(result);
  // Emitted last, when the next message is already up or the box is hidden, so a slot may call
  // showMessage() and find a settled state.
  emit closed(handle, option);
}

void QVMessageBox::removeMessage(QString sHandle) {
  // An empty handle names no message; it must not answer whatever is shown.
  if (sHandle.isEmpty()) return;
  // The shown record has already left the queue, so it is ended through done(), which also brings
  // up the next one.
  if (sHandle == shown_handle_) {
    done(0);
    return;
  }
  // erase() returns the element after the erased one, so the step is made here and not in the loop
  // header. Matching records go without a closed() signal.
  for (auto it = queue_.begin(); it != queue_.end();) {
    it = it->handle == sHandle ? queue_.erase(it) : it + 1;
  }
}
