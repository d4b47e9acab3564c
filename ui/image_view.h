#pragma once
/// A picture view: the picture shrunk to fit (never enlarged) over a chessboard where it is
/// transparent; the mouse wheel (or Ctrl with +, - and 0) zooms when zooming is allowed.

#include <QImage>
#include <QWidget>

namespace quodra::ui {

class TImageView : public QWidget {
  Q_OBJECT
 public:
  explicit TImageView(QWidget* parent = nullptr);

  void setPicture(const QImage& picture);
  void clear() { setPicture(QImage()); }
  const QImage& picture() const { return m_picture; }
  bool hasPicture() const { return !m_picture.isNull(); }

  void setZoomable(bool zoomable) { m_zoomable = zoomable; }
  /// 1.0 shows the picture fitted into the view.
  double zoom() const { return m_zoom; }
  void setZoom(double zoom);

  QSize sizeHint() const override { return {160, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRectF pictureRect() const;

  QImage m_picture;
  bool m_zoomable = true;
  double m_zoom = 1.0;
};

/// Screen readers see a view as a picture with its name and a description of what it shows.
void InstallImageViewAccessibility();

}  // namespace quodra::ui
