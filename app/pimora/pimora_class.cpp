#include "app/pimora/pimora_class.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include "app/pimora/qv_progress_bar.h"

void PimoraClass::setupUi(QDialog* dialog) {
  dialog->setObjectName(QStringLiteral("PimoraClass"));
  dialog->resize(522, 170);
  dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  dialog->setAutoFillBackground(true);

  verticalLayout = new QVBoxLayout(dialog);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(11, 11, 11, 11);

  horizontalLayout_3 = new QHBoxLayout();
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  horizontalLayout_3->setSpacing(6);
  horizontalLayout_3->addItem(new QSpacerItem(17, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  lblStatus = new QLabel(dialog);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->setWordWrap(true);
  horizontalLayout_3->addWidget(lblStatus);
  horizontalLayout_3->addItem(new QSpacerItem(17, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
  verticalLayout->addLayout(horizontalLayout_3);

  frmAnswers = new QFrame(dialog);
  frmAnswers->setObjectName(QStringLiteral("frmAnswers"));
  frmAnswers->setFrameShape(QFrame::NoFrame);
  frmAnswers->setFrameShadow(QFrame::Raised);
  frmAnswers->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  horizontalLayout_2 = new QHBoxLayout(frmAnswers);
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setSpacing(6);
  horizontalLayout_2->setContentsMargins(11, 11, 11, 11);
  horizontalLayout_2->addItem(new QSpacerItem(169, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  btnYes = new QPushButton(frmAnswers);
  btnYes->setObjectName(QStringLiteral("btnYes"));
  horizontalLayout_2->addWidget(btnYes);
  horizontalLayout_2->addItem(new QSpacerItem(30, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  btnNo = new QPushButton(frmAnswers);
  btnNo->setObjectName(QStringLiteral("btnNo"));
  horizontalLayout_2->addWidget(btnNo);
  horizontalLayout_2->addItem(new QSpacerItem(168, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout->addWidget(frmAnswers);

  frmProgress = new QFrame(dialog);
  frmProgress->setObjectName(QStringLiteral("frmProgress"));
  frmProgress->setFrameShape(QFrame::NoFrame);
  frmProgress->setFrameShadow(QFrame::Raised);
  gridLayout = new QGridLayout(frmProgress);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->setSpacing(6);
  gridLayout->setContentsMargins(11, 11, 11, 11);
  btnPause = new QPushButton(frmProgress);
  btnPause->setObjectName(QStringLiteral("btnPause"));
  btnPause->setMinimumSize(23, 18);
  btnPause->setMaximumSize(23, 18);
  btnPause->setBaseSize(23, 18);
  btnPause->setIconSize(QSize(24, 24));
  btnPause->setProperty("pauseState", true);
  gridLayout->addWidget(btnPause, 0, 0);
  progressBar = new QVProgressBar(frmProgress);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setValue(0);
  progressBar->setTextVisible(true);
  progressBar->setInvertedAppearance(false);
  gridLayout->addWidget(progressBar, 0, 1);
  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(6);
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  btnCancel = new QPushButton(frmProgress);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  horizontalLayout->addWidget(btnCancel);
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  gridLayout->addLayout(horizontalLayout, 1, 0, 1, 2);
  verticalLayout->addWidget(frmProgress);

  retranslateUi(dialog);
}

void PimoraClass::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(QString());
  lblStatus->setText(QCoreApplication::translate("PimoraClass", "status_connecting"));
  btnYes->setText(QCoreApplication::translate("PimoraClass", "yes"));
  btnNo->setText(QCoreApplication::translate("PimoraClass", "no"));
  btnCancel->setText(QCoreApplication::translate("PimoraClass", "cancel"));
}
