// Frameless title bar: the window's title and, as its flags ask, minimise,
// maximise/restore and close buttons. Dragging it moves the top-level
// window. The style sheet paints its background. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_QV_TITLE_BAR_H_
#define ZANVIL_APP_PIMORA_QV_TITLE_BAR_H_

#include <QPixmap>
#include <QPoint>
#include <QStyle>
#include <QWidget>

class QLabel;
class QToolButton;

class QVTitleBar : public QWidget {
  Q_OBJECT

 public:
  enum Flag { kClose = 1, kMaxRestore = 2, kMinimize = 4, kEllipticalMasks = 8 };

  QVTitleBar(QWidget* parent, int flags);

  QLabel* titleLabel() const { return title_; }

 public slots:
  void showSmall();
  void showMaxRestore();
  void setText(const QString& title);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* MakeButton(const QString& name, QStyle::StandardPixmap fallback);

  QLabel* title_ = nullptr;
  QToolButton* minimize_ = nullptr;
  QToolButton* maximize_ = nullptr;
  QToolButton* close_ = nullptr;
  QPixmap restore_pixmap_;
  QPixmap maximize_pixmap_;
  bool maximized_ = false;
  QPoint press_position_;
  bool masks_ = false;
};

#endif  // ZANVIL_APP_PIMORA_QV_TITLE_BAR_H_
