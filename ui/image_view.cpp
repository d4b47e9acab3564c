/*
 * Draws a picture fitted into the widget and scaled by a zoom factor, and tells screen readers its
 * pixel size. setPicture resets the zoom to 1.0, and setZoom clamps it to 0.1–32 and repaints. The
 * wheel and key handlers change the zoom only while zooming is allowed and a picture is set.
 * paintEvent takes the placement from pictureRect alone.
 */
#include "ui/image_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace quodra::ui {

namespace {

// Built once on first use: a 16x16 white tile whose top-left and bottom-right 8x8 quarters are
// grey, so the brush repeats as 8-pixel squares.
const QBrush& Chessboard() {
  static const QBrush brush = [] {
    QPixmap tile(16, 16);
    tile.fill(QColor(0xFF, 0xFF, 0xFF));
    QPainter p(&tile);
    p.fillRect(0, 0, 8, 8, QColor(0xCC, 0xCC, 0xCC));
    p.fillRect(8, 8, 8, 8, QColor(0xCC, 0xCC, 0xCC));
    return QBrush(tile);
  }();
  return brush;
}

class ImageViewAccessible : public QAccessibleWidget {
 public:
  explicit ImageViewAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      const auto* view = static_cast<const TImageView*>(widget());
      if (!view->hasPicture()) return QString();
      return QStringLiteral("%1 x %2").arg(view->picture().width()).arg(view->picture().height());
    }
    return QAccessibleWidget::text(t);
  }
};

// Qt asks this factory about every accessible object; it answers only for TImageView widgets and
// returns nullptr otherwise, so other classes keep their usual interfaces.
QAccessibleInterface* ImageViewFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("quodra::ui::TImageView") && object && object->isWidgetType())
    return new ImageViewAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void InstallImageViewAccessibility() {
  static bool installed = false;
  if (!installed) QAccessible::installFactory(ImageViewFactory);
  installed = true;
}

TImageView::TImageView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(40, 30);
}

void TImageView::setPicture(const QImage& picture) {
  m_picture = picture;
  m_zoom = 1.0;
  update();
}

void TImageView::setZoom(double zoom) {
  m_zoom = std::clamp(zoom, 0.1, 32.0);
  update();
}

QRectF TImageView::pictureRect() const {
  const QSizeF box = size();
  const QSizeF pic = m_picture.size();
  // Shrunk to fit, never enlarged; zoom works from there.
  double fit = std::min({1.0, box.width() / pic.width(), box.height() / pic.height()});
  // Example: an 800x600 picture in a 400x400 view gives fit = min(1, 0.5, 0.667) = 0.5. With zoom
  // 2, f = 1.0 and the picture is shown 800x600 at (-200, -100), centred with its edges cut off.
  const double f = fit * m_zoom;
  const QSizeF shown(std::max(1.0, pic.width() * f), std::max(1.0, pic.height() * f));
  return QRectF(QPointF((box.width() - shown.width()) / 2, (box.height() - shown.height()) / 2), shown);
}

void TImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The whole area is filled first because WA_OpaquePaintEvent, set in the constructor, tells Qt
  // not to erase the background.
  p.fillRect(rect(), palette().button());
  if (!m_picture.isNull()) {
    const QRectF r = pictureRect();
    if (m_picture.hasAlphaChannel()) {
      p.setBrushOrigin(r.topLeft());
      p.fillRect(r, Chessboard());
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, r.width() < m_picture.width());
    p.drawImage(r, m_picture);
  }
  if (hasFocus()) {
    QPen pen(palette().highlight().color());
    pen.setWidth(1);
    p.setPen(pen);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TImageView::wheelEvent(QWheelEvent* event) {
  if (!m_zoomable || m_picture.isNull()) {
    event->ignore();
    return;
  }
  // A usual wheel notch is 120, so integer division rounds smaller touchpad deltas to 0 steps. Two
  // notches up give 1.25^2 = 1.5625 times the zoom.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) setZoom(m_zoom * std::pow(1.25, steps));
  event->accept();
}

void TImageView::keyPressEvent(QKeyEvent* event) {
  if (m_zoomable && !m_picture.isNull()) {
    switch (event->key()) {
      case Qt::Key_Plus:
      case Qt::Key_Equal: setZoom(m_zoom * 1.25); return;
      case Qt::Key_Minus: setZoom(m_zoom / 1.25); return;
      case Qt::Key_0: setZoom(1.0); return;
      default: break;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quodra::ui
