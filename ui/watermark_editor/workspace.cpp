/*
 * Turns the editor's workspace into the JSON layout and back, and saves or loads it as a file.
 * WorkspaceToJson writes the four canvas fields and all thirteen fields of each text object.
 * WorkspaceFromJson checks, in order, the format name, the version, the canvas and then each
 * object. It fills a fresh TWorkspace and hands it to the caller only when every check passes.
 * Field checks go through TReader, so each record needs one run of reads and one test of Ok. The
 * file functions wrap this conversion with QSaveFile, or with QFile and a size cap.
 */
#include "ui/watermark_editor/workspace.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace quodra::ui {

namespace {

// Written as "format" and required exactly on reading; any other value refuses the file.
constexpr const char* kFormatName = "quodra-text-watermark";

// HexRgb drops alpha, so Qt::white becomes "#ffffff" and any alpha in a colour is lost; the
// seven-character form is what TReader::Color demands back.
QString ColorName(const QColor& c) { return c.name(QColor::HexRgb); }

/// Field reading that remembers the first fault, so one pass over a record gives either
/// every value or the reason it cannot be used.
class TReader {
 public:
  explicit TReader(QString where) : m_where(std::move(where)) {}
  bool Ok() const { return m_reason.isEmpty(); }
  const QString& Reason() const { return m_reason; }

  // Bounds are inclusive, and lo is returned on any fault, including one recorded earlier. A value
  // of 12.0 gives 12, while 12.5 fails. A canvas width of 600 gives: canvas: "width" must be a
  // whole number from 10 to 500.
  int Int(const QJsonObject& o, const char* key, int lo, int hi) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!Ok()) return lo;
    if (!v.isDouble()) return Fail(key, "is missing or not a number"), lo;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < lo || d > hi)
      return Fail(key, QString("must be a whole number from %1 to %2").arg(lo).arg(hi)), lo;
    return int(d);
  }
  // A fault is recorded only if none is held yet; a non-boolean value yields false.
  bool Bool(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (Ok() && !v.isBool()) Fail(key, "is missing or not true/false");
    return v.toBool();
  }
  QString Text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (Ok() && !v.isString()) Fail(key, "is missing or not a text");
    return v.toString();
  }
  // Faults from Text come first. The length and '#' tests then refuse names such as "red" and the
  // #rgb or #aarrggbb forms that isValidColorName would accept.
  QColor Color(const QJsonObject& o, const char* key) {
    const QString s = Text(o, key);
    if (!Ok()) return {};
    if (s.size() != 7 || !s.startsWith('#') || !QColor::isValidColorName(s))
      return Fail(key, "is not a colour of the form #rrggbb"), QColor();
    return QColor::fromString(s);
  }
  // Only the first fault is kept, prefixed by m_where, for example: object 2: "size" is missing or
  // not a number.
  void Fail(const char* key, const QString& what) {
    if (Ok()) m_reason = QString("%1 \"%2\" %3").arg(m_where, QLatin1String(key), what);
  }

 private:
  QString m_where;
  QString m_reason;
};

}  // namespace

// Scales by 96/72 and rounds half away from zero, so 9 points gives 12 pixels and 10 points gives
// 13.333, rounded to 13.
int FontPointsToPixels(int points) { return int(std::lround(points * 96.0 / 72.0)); }

QByteArray WorkspaceToJson(const TWorkspace& w) {
  QJsonObject canvas{{"width", w.Width},
                     {"height", w.Height},
                     {"color", ColorName(w.Background)},
                     {"opacity", w.Opacity}};
  QJsonArray objects;
  for (const TTextObject& t : w.Objects) {
    objects.append(QJsonObject{{"text", t.Text},
                               {"left", t.Left},
                               {"top", t.Top},
                               {"width", t.Width},
                               {"height", t.Height},
                               {"font", t.FontName},
                               {"size", t.FontSize},
                               {"bold", t.Bold},
                               {"italic", t.Italic},
                               {"underline", t.Underline},
                               {"color", ColorName(t.Color)},
                               {"angle", t.AngleTenths},
                               {"shadow", t.Shadow}});
  }
  const QJsonObject root{{"format", kFormatName},
                         {"version", kWorkspaceVersion},
                         {"canvas", canvas},
                         {"objects", objects}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool WorkspaceFromJson(const QByteArray& json, TWorkspace& workspace, QString* reason) {
  auto fail = [&](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return fail(QString("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
  // For a top-level array, doc.object() is empty, and the isObject test below refuses it.
  const QJsonObject root = doc.object();
  if (!doc.isObject() || root.value("format").toString() != QLatin1String(kFormatName))
    return fail("not a text watermark workspace");
  const QJsonValue version = root.value("version");
  // The version is compared as a double, so 0.5 counts as missing and 1.5 counts as newer.
  if (!version.isDouble() || version.toDouble() < 1) return fail("the layout version is missing");
  if (version.toDouble() > kWorkspaceVersion)
    return fail(QString("written by a newer version of the program (layout %1, this one reads %2)")
                    .arg(version.toDouble())
                    .arg(kWorkspaceVersion));

  TWorkspace w;
  TReader canvasReader("canvas:");
  const QJsonObject canvas = root.value("canvas").toObject();
  // toObject on a non-object gives an empty object, so this test is what catches a missing canvas.
  if (!root.value("canvas").isObject()) return fail("the canvas is missing");
  w.Width = canvasReader.Int(canvas, "width", kMinCanvasSide, kMaxCanvasSide);
  w.Height = canvasReader.Int(canvas, "height", kMinCanvasSide, kMaxCanvasSide);
  w.Background = canvasReader.Color(canvas, "color");
  w.Opacity = canvasReader.Int(canvas, "opacity", 0, 255);
  if (!canvasReader.Ok()) return fail(canvasReader.Reason());

  if (!root.value("objects").isArray()) return fail("the list of objects is missing");
  const QJsonArray objects = root.value("objects").toArray();
  for (qsizetype i = 0; i < objects.size(); ++i) {
    // Objects are numbered from 1 in messages.
    TReader r(QString("object %1:").arg(i + 1));
    if (!objects[i].isObject()) return fail(QString("object %1 is not a record").arg(i + 1));
    const QJsonObject o = objects[i].toObject();
    TTextObject t;
    constexpr int kFar = 100000;  // positions may lie off the canvas, but not absurdly
    t.Text = r.Text(o, "text");
    t.Left = r.Int(o, "left", -kFar, kFar);
    t.Top = r.Int(o, "top", -kFar, kFar);
    t.Width = r.Int(o, "width", 1, kFar);
    t.Height = r.Int(o, "height", 1, kFar);
    t.FontName = r.Text(o, "font");
    t.FontSize = r.Int(o, "size", kMinFontSize, kMaxFontSize);
    t.Bold = r.Bool(o, "bold");
    t.Italic = r.Bool(o, "italic");
    t.Underline = r.Bool(o, "underline");
    t.Color = r.Color(o, "color");
    t.AngleTenths = r.Int(o, "angle", -kMaxAngleTenths, kMaxAngleTenths);
    t.Shadow = r.Bool(o, "shadow");
    // The first bad object ends the load, and the objects gathered so far are dropped with w.
    if (!r.Ok()) return fail(r.Reason());
    w.Objects.push_back(std::move(t));
  }
  // The caller's workspace is changed only here, after every check has passed.
  workspace = std::move(w);
  return true;
}

bool SaveWorkspaceFile(const QString& path, const TWorkspace& workspace, QString* reason) {
  QSaveFile file(path);
  // commit renames the temporary file over path. If open, write or commit fails, the reason comes
  // from the same QSaveFile.
  if (file.open(QIODevice::WriteOnly) && file.write(WorkspaceToJson(workspace)) >= 0 && file.commit())
    return true;
  if (reason) *reason = file.errorString();
  return false;
}

TWorkspaceLoad LoadWorkspaceFile(const QString& path, TWorkspace& workspace, QString* reason) {
  QFile file(path);
  // Missing leaves reason untouched, since a missing file is not treated as an error.
  if (!file.exists()) return TWorkspaceLoad::Missing;
  if (!file.open(QIODevice::ReadOnly)) {
    if (reason) *reason = file.errorString();
    return TWorkspaceLoad::Unreadable;
  }
  // A workspace is a few kilobytes; anything far larger is not one of ours.
  constexpr qint64 kMaxBytes = 16 << 20;
  // 16 << 20 is 16,777,216 bytes.
  if (file.size() > kMaxBytes) {
    if (reason) *reason = "the file is far too large for a workspace";
    return TWorkspaceLoad::Unreadable;
  }
  // A parse failure also reports Unreadable, carrying the reason set by WorkspaceFromJson.
  return WorkspaceFromJson(file.readAll(), workspace, reason) ? TWorkspaceLoad::Loaded
                                                              : TWorkspaceLoad::Unreadable;
}

}  // namespace quodra::ui
