/*
 * Builds a title bar from flags and lets it act on the window around it. The constructor makes
 * only the requested buttons, so the other button pointers stay null and are tested before use. A
 * mouse press records where the bar was gripped, and later moves place the window from that point
 * unless showMaxRestore() has maximised it.
 */
#include "app/pimora/qv_title_bar.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

QVTitleBar::QVTitleBar(QWidget* parent, int flags)
    : QWidget(parent), masks_((flags & kEllipticalMasks) != 0) {
  auto* layout = new QHBoxLayout(this);
  title_ = new QLabel(this);
  layout->addWidget(title_);
  if (flags & kMinimize) {
    minimize_ = MakeButton(QStringLiteral("minimize"), QStyle::SP_TitleBarMinButton);
    layout->addWidget(minimize_);
    connect(minimize_, &QToolButton::clicked, this, &QVTitleBar::showSmall);
  }
  if (flags & kMaxRestore) {
    maximize_pixmap_ = style()->standardPixmap(QStyle::SP_TitleBarMaxButton);
    restore_pixmap_ = style()->standardPixmap(QStyle::SP_TitleBarNormalButton);
    maximize_ = MakeButton(QStringLiteral("maximize"), QStyle::SP_TitleBarMaxButton);
    layout->addWidget(maximize_);
    connect(maximize_, &QToolButton::clicked, this, &QVTitleBar::showMaxRestore);
  }
  if (flags & kClose) {
    close_ = MakeButton(QStringLiteral("close"), QStyle::SP_TitleBarCloseButton);
    layout->addWidget(close_);
    // Closes the direct parent, while the other buttons act on window().
    if (parent != nullptr) connect(close_, &QToolButton::clicked, parent, &QWidget::close);
  }
  // Index 1 is just behind the title, so the stretch pushes the buttons to the far end.
  layout->insertStretch(1, 500);
  layout->setSpacing(0);
  layout->setContentsMargins(2, 2, 2, 2);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAutoFillBackground(true);
}

QToolButton* QVTitleBar::MakeButton(const QString& name, QStyle::StandardPixmap fallback) {
  auto* button = new QToolButton(this);
  button->setMinimumHeight(10);
  const QString normal = QStringLiteral(":/Resources/%1_button.png").arg(name);
  const QString active = QStringLiteral(":/Resources/%1_active.png").arg(name);
  const QString hover = QStringLiteral(":/Resources/%1_hover.png").arg(name);
  // The images are used only if all three exist; otherwise the style's standard icon is set. The
  // pressed rule comes last because a pressed button is usually hovered too, and the later of two
  // equal rules wins.
  if (QFile::exists(normal) && QFile::exists(active) && QFile::exists(hover)) {
    button->setStyleSheet(QStringLiteral("* { border-image: url(%1); } \n:hover { border-image: url(%2); } \n"
                                         ":pressed { border-image: url(%3); }")
                              .arg(normal, hover, active));
  } else {
    button->setIcon(style()->standardPixmap(fallback));
  }
  return button;
}

void QVTitleBar::showSmall() { window()->showMinimized(); }

// The icon shows what the next click will do, so a maximised window gets the restore icon. The
// flag starts false and changes only here.
void QVTitleBar::showMaxRestore() {
  if (maximized_) {
    window()->showNormal();
    if (maximize_ != nullptr) maximize_->setIcon(maximize_pixmap_);
  } else {
    window()->showMaximized();
    if (maximize_ != nullptr) maximize_->setIcon(restore_pixmap_);
  }
  maximized_ = !maximized_;
}

void QVTitleBar::setText(const QString& title) {
  title_->setText(title);
  window()->setWindowTitle(title);
}

void QVTitleBar::mousePressEvent(QMouseEvent* event) {
  // Kept in the parent's coordinates, so that the bar's own offset is counted. With the bar 5
  // pixels down in a frameless parent window, a press at (10, 3) is stored as (10, 8), and a
  // pointer at (210, 108) then puts the window at (200, 100).
  press_position_ = parentWidget() != nullptr ? mapTo(parentWidget(), event->pos()) : event->pos();
}

void QVTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (!maximized_) window()->move(event->globalPos() - press_position_);
}

// A plain QWidget subclass has to draw PE_Widget itself for a style sheet background to appear.
void QVTitleBar::paintEvent(QPaintEvent* /*event*/) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void QVTitleBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!masks_) return;
  // A mask is a fixed pixel region, so it is made anew from each button's current size.
  for (QToolButton* button : {minimize_, maximize_, close_}) {
    if (button != nullptr)
      button->setMask(QRegion(0, 0, button->width(), button->height(), QRegion::Ellipse));
  }
  if (close_ != nullptr) qDebug() << close_->width() << close_->height();
}
