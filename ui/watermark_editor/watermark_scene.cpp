#include "ui/watermark_editor/watermark_scene.h"

#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace quodra::ui {

namespace {

constexpr int kChessSquare = 8;
const QColor kSurround(0x9a, 0x9a, 0x9a);
const QColor kChessLight(0xff, 0xff, 0xff);
const QColor kChessDark(0xcc, 0xcc, 0xcc);

QGraphicsDropShadowEffect* MakeSoftShadow() {
  auto* shadow = new QGraphicsDropShadowEffect;
  shadow->setOffset(3, 3);
  shadow->setBlurRadius(6);
  shadow->setColor(QColor(0, 0, 0, 170));
  return shadow;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text objects

TTextObjectItem::TTextObjectItem(const TTextObject& properties) {
  setFlags(ItemIsSelectable | ItemIsMovable | ItemIsFocusable | ItemSendsGeometryChanges);
  setTextInteractionFlags(Qt::NoTextInteraction);
  document()->setDocumentMargin(2);
  connect(document(), &QTextDocument::contentsChange, this,
          [this](int position, int, int added) { KeepPlain(position, added); });
  SetProperties(properties);
}

void TTextObjectItem::KeepPlain(int position, int added) {
  // Pasted or dropped rich text would bring fonts and colours of its own, which neither the
  // property bar nor the workspace file knows: the object's text is plain, in its own look.
  if (added <= 0 || m_keepingPlain) return;
  m_keepingPlain = true;
  QTextCursor cursor(document());
  cursor.setPosition(position);
  cursor.setPosition(std::min(position + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
  cursor.setCharFormat(QTextCharFormat());
  cursor.setBlockFormat(QTextBlockFormat());
  m_keepingPlain = false;
}

TTextObject TTextObjectItem::Properties() const {
  TTextObject p = m_props;
  p.Text = toPlainText();
  p.Left = int(std::lround(pos().x()));
  p.Top = int(std::lround(pos().y()));
  return p;
}

void TTextObjectItem::SetProperties(const TTextObject& properties) {
  m_props = properties;
  if (toPlainText() != properties.Text) setPlainText(properties.Text);
  setPos(properties.Left, properties.Top);
  ApplyLook();
}

void TTextObjectItem::ApplyLook() {
  QFont font(m_props.FontName);
  font.setPixelSize(FontPointsToPixels(m_props.FontSize));
  font.setBold(m_props.Bold);
  font.setItalic(m_props.Italic);
  font.setUnderline(m_props.Underline);
  font.setStyleStrategy(QFont::PreferAntialias);
  setFont(font);
  setDefaultTextColor(m_props.Color);
  // The turn is about the centre of the box the object was made with, which typing does
  // not change, so the object does not wander while its text grows.
  setTransformOriginPoint(m_props.Width / 2.0, m_props.Height / 2.0);
  // Angles count counter-clockwise, as on a drawing; the scene's y axis points down.
  setRotation(-m_props.AngleTenths / 10.0);
  const bool hasShadow = graphicsEffect() != nullptr;
  if (m_props.Shadow != hasShadow) setGraphicsEffect(m_props.Shadow ? MakeSoftShadow() : nullptr);
  update();
}

bool TTextObjectItem::Editing() const {
  return textInteractionFlags() & Qt::TextEditable;
}

void TTextObjectItem::BeginEditing() {
  if (Editing()) return;
  // While the text is edited a drag selects text instead of moving the object.
  setFlag(ItemIsMovable, false);
  setTextInteractionFlags(Qt::TextEditorInteraction);
  setFocus(Qt::MouseFocusReason);
}

void TTextObjectItem::EndEditing() {
  if (!Editing()) return;
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFlag(ItemIsMovable, true);
  QTextCursor cursor = textCursor();
  cursor.clearSelection();
  setTextCursor(cursor);
  if (hasFocus()) clearFocus();
  update();
}

QRectF TTextObjectItem::boundingRect() const {
  const QSizeF text = document()->size();
  return QRectF(0, 0, std::max<qreal>(m_props.Width, text.width()),
                std::max<qreal>(m_props.Height, text.height()));
}

QPainterPath TTextObjectItem::shape() const {
  QPainterPath path;
  path.addRect(boundingRect());
  return path;
}

void TTextObjectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  // The base class would draw its own focus and selection frame; ours is drawn below, and
  // never into the rendered picture.
  QStyleOptionGraphicsItem plain(*option);
  plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
  QGraphicsTextItem::paint(painter, &plain, widget);
  const auto* canvas = qobject_cast<const TWatermarkScene*>(scene());
  if (!isSelected() || (canvas && canvas->Rendering())) return;
  QPen pen(Editing() ? QColor(0, 120, 215) : QColor(0, 0, 0), 0, Qt::DashLine);
  pen.setCosmetic(true);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(boundingRect());
}

void TTextObjectItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  BeginEditing();
  QGraphicsTextItem::mouseDoubleClickEvent(event);
}

void TTextObjectItem::focusOutEvent(QFocusEvent* event) {
  QGraphicsTextItem::focusOutEvent(event);
  // A dialog or another window coming up does not end the editing; going elsewhere in the
  // editor does.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    EndEditing();
}

QVariant TTextObjectItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  if (change == ItemPositionChange) {
    // Objects sit on whole pixels, as the picture is made of them.
    const QPointF p = value.toPointF();
    return QPointF(std::round(p.x()), std::round(p.y()));
  }
  if (change == ItemSelectedHasChanged && !value.toBool()) EndEditing();
  return QGraphicsTextItem::itemChange(change, value);
}

// ---------------------------------------------------------------------------------------
// The canvas

TWatermarkScene::TWatermarkScene(QObject* parent) : QGraphicsScene(parent) {
  setItemIndexMethod(NoIndex);
  setSceneRect(0, 0, m_width, m_height);
  connect(this, &QGraphicsScene::selectionChanged, this, &TWatermarkScene::TrackSelection);
}

TWatermarkScene::~TWatermarkScene() {
  // Items going away one by one would report selection changes to a half-destroyed window.
  blockSignals(true);
  Clear();
}

void TWatermarkScene::SetCanvas(int width, int height, const QColor& background, int opacity) {
  m_width = std::clamp(width, kMinCanvasSide, kMaxCanvasSide);
  m_height = std::clamp(height, kMinCanvasSide, kMaxCanvasSide);
  m_background = background;
  m_opacity = std::clamp(opacity, 0, 255);
  setSceneRect(0, 0, m_width, m_height);
  update();
}

std::vector<TTextObjectItem*> TWatermarkScene::Objects() const { return m_objects; }

TTextObjectItem* TWatermarkScene::AddObject(const TTextObject& properties) {
  auto* item = new TTextObjectItem(properties);
  addItem(item);
  m_objects.push_back(item);
  return item;
}

void TWatermarkScene::RemoveObject(TTextObjectItem* item) {
  std::erase(m_objects, item);
  std::erase(m_selection, item);
  removeItem(item);
  delete item;
}

void TWatermarkScene::Clear() {
  while (!m_objects.empty()) RemoveObject(m_objects.back());
}

TWorkspace TWatermarkScene::Workspace() const {
  TWorkspace w;
  w.Width = m_width;
  w.Height = m_height;
  w.Background = m_background;
  w.Opacity = m_opacity;
  for (const TTextObjectItem* item : m_objects) w.Objects.push_back(item->Properties());
  return w;
}

void TWatermarkScene::SetWorkspace(const TWorkspace& workspace) {
  Clear();
  SetCanvas(workspace.Width, workspace.Height, workspace.Background, workspace.Opacity);
  for (const TTextObject& t : workspace.Objects) AddObject(t);
}

void TWatermarkScene::TrackSelection() {
  const QList<QGraphicsItem*> now = selectedItems();
  std::erase_if(m_selection, [&](TTextObjectItem* item) { return !now.contains(item); });
  for (TTextObjectItem* item : m_objects)
    if (item->isSelected() && std::find(m_selection.begin(), m_selection.end(), item) == m_selection.end())
      m_selection.push_back(item);
}

void TWatermarkScene::drawBackground(QPainter* painter, const QRectF& rect) {
  if (m_rendering) return;  // Render lays the background itself, exactly
  painter->fillRect(rect, kSurround);
  const QRect canvas(0, 0, m_width, m_height);
  painter->fillRect(canvas, kChessLight);
  for (int y = 0; y < m_height; y += kChessSquare)
    for (int x = (y / kChessSquare) % 2 ? 0 : kChessSquare; x < m_width; x += 2 * kChessSquare)
      painter->fillRect(QRect(x, y, kChessSquare, kChessSquare) & canvas, kChessDark);
  QColor fill = m_background;
  fill.setAlpha(m_opacity);
  painter->fillRect(canvas, fill);
}

QImage TWatermarkScene::Render() {
  for (TTextObjectItem* item : m_objects) item->EndEditing();
  QImage text(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
  text.fill(Qt::transparent);
  m_rendering = true;
  {
    QPainter painter(&text);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    const QRectF area(0, 0, m_width, m_height);
    render(&painter, area, area, Qt::IgnoreAspectRatio);
  }
  m_rendering = false;

  // The text goes over the background by hand rather than by the painter, so that bare
  // background pixels keep their exact colour at any opacity (0 included) and covered
  // pixels reach 255.
  QImage out(m_width, m_height, QImage::Format_ARGB32);
  const int br = m_background.red(), bg = m_background.green(), bb = m_background.blue();
  const double ba = m_opacity;
  for (int y = 0; y < m_height; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(text.constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < m_width; ++x) {
      const int ta = qAlpha(src[x]);
      if (ta == 0) {
        dst[x] = qRgba(br, bg, bb, m_opacity);
        continue;
      }
      const double under = ba * (255 - ta) / 255.0;  // what shows of the background
      const double a = ta + under;
      auto channel = [&](int premultiplied, int background) {
        return std::clamp(int(std::lround((premultiplied + background * under / 255.0) * 255.0 / a)), 0, 255);
      };
      dst[x] = qRgba(channel(qRed(src[x]), br), channel(qGreen(src[x]), bg), channel(qBlue(src[x]), bb),
                     std::clamp(int(std::lround(a)), 0, 255));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The view

TWatermarkView::TWatermarkView(TWatermarkScene* scene, QWidget* parent) : QGraphicsView(scene, parent) {
  setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  setAlignment(Qt::AlignCenter);
  setTransformationAnchor(AnchorViewCenter);
  setViewportUpdateMode(FullViewportUpdate);
  setFocusPolicy(Qt::StrongFocus);
  SetInteraction(TInteraction::SelectObjects);
}

void TWatermarkView::SetInteraction(TInteraction interaction) {
  m_interaction = interaction;
  setDragMode(interaction == TInteraction::SelectObjects ? RubberBandDrag : NoDrag);
  viewport()->setCursor(interaction == TInteraction::PutText ? Qt::CrossCursor : Qt::ArrowCursor);
}

double TWatermarkView::Zoom() const { return transform().m11(); }

void TWatermarkView::SetZoom(double zoom) {
  zoom = std::clamp(zoom, 0.05, 32.0);
  setTransform(QTransform::fromScale(zoom, zoom));
}

void TWatermarkView::ZoomToFit() {
  const auto* canvas = static_cast<TWatermarkScene*>(scene());
  const QSize room = viewport()->size();
  const double w = canvas->CanvasWidth(), h = canvas->CanvasHeight();
  if (room.width() >= w && room.height() >= h) {
    SetZoom(1.0);
    return;
  }
  // A little short of the edge, so that no scroll bar comes up and takes room again.
  SetZoom(std::min((room.width() - 2) / w, (room.height() - 2) / h));
}

void TWatermarkView::mousePressEvent(QMouseEvent* event) {
  if (m_interaction == TInteraction::PutText && event->button() == Qt::LeftButton) {
    event->accept();
    if (OnPutText) OnPutText(mapToScene(event->position().toPoint()));
    return;
  }
  QGraphicsView::mousePressEvent(event);
}

void TWatermarkView::keyPressEvent(QKeyEvent* event) {
  auto* editing = dynamic_cast<TTextObjectItem*>(scene() ? scene()->focusItem() : nullptr);
  if (editing && editing->Editing() && event->key() == Qt::Key_Escape) {
    // Escape leaves the text, not the window.
    editing->EndEditing();
    event->accept();
    return;
  }
  if (!(editing && editing->Editing()) && OnKeyDown && OnKeyDown(event)) {
    event->accept();
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

void TWatermarkView::wheelEvent(QWheelEvent* event) {
  // The wheel neither scrolls nor zooms the surface.
  event->accept();
}

}  // namespace quodra::ui
