// The widgets of the monitor dialog, with the object names the style sheet
// and the by-name slot connections rely on. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_PIMORA_CLASS_H_
#define ZANVIL_APP_PIMORA_PIMORA_CLASS_H_

class QDialog;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QVProgressBar;

struct PimoraClass {
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QLabel* lblStatus = nullptr;
  QFrame* frmAnswers = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* btnYes = nullptr;
  QPushButton* btnNo = nullptr;
  QFrame* frmProgress = nullptr;
  QGridLayout* gridLayout = nullptr;
  QPushButton* btnPause = nullptr;
  QVProgressBar* progressBar = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* btnCancel = nullptr;

  // Builds the widgets into the dialog; the texts go through the installed
  // translator. The dialog's slots are connected by object name afterwards.
  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

#endif  // ZANVIL_APP_PIMORA_PIMORA_CLASS_H_
