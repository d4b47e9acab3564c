#pragma once
/// The editing surface of the text watermark editor: a scene whose background is the
/// canvas, one editable text item per text object, and the view that places and moves them.

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <functional>
#include <vector>

#include "ui/watermark_editor/workspace.h"

namespace quodra::ui {

/// One text object: a box of at least its creation size that grows with its text, turned
/// about the centre of that creation size, edited in place after a double click.
class TTextObjectItem : public QGraphicsTextItem {
  Q_OBJECT
 public:
  explicit TTextObjectItem(const TTextObject& properties);

  /// The object as it stands (text, position and box included).
  TTextObject Properties() const;
  /// Takes every property; the text only when it differs, so a cursor inside stays put.
  void SetProperties(const TTextObject& properties);

  bool Editing() const;
  void BeginEditing();
  /// Leaves in-place editing, keeping what was typed.
  void EndEditing();

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 protected:
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  void ApplyLook();
  void KeepPlain(int position, int added);
  TTextObject m_props;  // everything but the text and position, which the item holds
  bool m_keepingPlain = false;
};

/// The canvas: size, background colour and opacity, drawn over a chessboard so that the
/// opacity can be seen; the area outside it is drawn as a neutral surround.
class TWatermarkScene : public QGraphicsScene {
  Q_OBJECT
 public:
  explicit TWatermarkScene(QObject* parent = nullptr);
  ~TWatermarkScene() override;

  int CanvasWidth() const { return m_width; }
  int CanvasHeight() const { return m_height; }
  const QColor& Background() const { return m_background; }
  int Opacity() const { return m_opacity; }
  void SetCanvas(int width, int height, const QColor& background, int opacity);

  /// Objects in drawing order (the last on top).
  std::vector<TTextObjectItem*> Objects() const;
  TTextObjectItem* AddObject(const TTextObject& properties);
  void RemoveObject(TTextObjectItem* item);
  void Clear();

  TWorkspace Workspace() const;
  void SetWorkspace(const TWorkspace& workspace);

  /// Selected objects in the order they were selected; the first fills the property bar.
  const std::vector<TTextObjectItem*>& Selection() const { return m_selection; }

  /// The canvas flattened: background pixels carry the opacity in their alpha, text drawn
  /// anti-aliased with its shadow, as the surface shows it at 100 %.
  QImage Render();
  /// True while Render draws, so that nothing of the editing (frames, chessboard) shows.
  bool Rendering() const { return m_rendering; }

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;

 private:
  void TrackSelection();
  std::vector<TTextObjectItem*> m_objects;
  int m_width = 200;
  int m_height = 50;
  QColor m_background = Qt::white;
  int m_opacity = 0;
  bool m_rendering = false;
  std::vector<TTextObjectItem*> m_selection;
};

enum class TInteraction { SelectObjects, PutText };

/// The view of the surface: rubber-band selection and moving in object mode, one click
/// places a text object in text mode; keys and placing are reported to the window.
class TWatermarkView : public QGraphicsView {
  Q_OBJECT
 public:
  explicit TWatermarkView(TWatermarkScene* scene, QWidget* parent = nullptr);

  TInteraction Interaction() const { return m_interaction; }
  void SetInteraction(TInteraction interaction);

  double Zoom() const;
  void SetZoom(double zoom);
  /// 100 % when the canvas fits, otherwise the largest zoom that shows it whole.
  void ZoomToFit();

  /// A click in text mode at this canvas point; the window makes the object.
  std::function<void(QPointF)> OnPutText;
  /// A key that no object in editing took; true when the window used it.
  std::function<bool(QKeyEvent*)> OnKeyDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TInteraction m_interaction = TInteraction::SelectObjects;
};

}  // namespace quodra::ui
