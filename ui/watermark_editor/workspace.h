#pragma once
/// The editor's workspace (the canvas and its text objects) and the file that keeps it
/// editable between openings.
///
/// The file is UTF-8 JSON, one object:
///
///   {
///     "format": "quodra-text-watermark",   always this text
///     "version": 1,                        layout version; a larger one is refused
///     "canvas": {
///       "width": 200, "height": 50,        pixels, 10 to 500
///       "color": "#ffffff",                background colour, #rrggbb
///       "opacity": 0                       background opacity, 0 (none) to 255 (opaque)
///     },
///     "objects": [                         in drawing order, the last on top
///       {
///         "text": "...",                   plain text, lines separated by "\n"
///         "left": 10, "top": 5,            top-left corner of the unrotated box, pixels
///         "width": 100, "height": 50,      the box, at least the text's own extent
///         "font": "宋体", "size": 9,       family and size in points (96 pixels per inch)
///         "bold": false, "italic": false, "underline": false,
///         "color": "#000000",              text colour
///         "angle": 150,                    tenths of a degree, counter-clockwise, -900 to 900
///         "shadow": true                   soft shadow behind the text
///       }
///     ]
///   }
///
/// Every field is required; a file that breaks any rule is refused as a whole with a reason.

#include <QColor>
#include <QString>
#include <vector>

namespace quodra::ui {

inline constexpr int kWorkspaceVersion = 1;
inline constexpr int kMinCanvasSide = 10;
inline constexpr int kMaxCanvasSide = 500;
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 300;
inline constexpr int kMaxAngleTenths = 900;
inline constexpr int kNewObjectWidth = 100;
inline constexpr int kNewObjectHeight = 50;

struct TTextObject {
  QString Text;
  int Left = 0;
  int Top = 0;
  int Width = kNewObjectWidth;
  int Height = kNewObjectHeight;
  QString FontName;
  int FontSize = 9;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  QColor Color = Qt::black;
  int AngleTenths = 0;
  bool Shadow = false;
  bool operator==(const TTextObject&) const = default;
};

struct TWorkspace {
  int Width = 200;
  int Height = 50;
  QColor Background = Qt::white;
  int Opacity = 0;
  std::vector<TTextObject> Objects;
  bool operator==(const TWorkspace&) const = default;
};

/// Pixel height of a font of `points` on the 96-per-inch grid that pictures are drawn on.
int FontPointsToPixels(int points);

QByteArray WorkspaceToJson(const TWorkspace& workspace);
/// False with a reason a person understands when the text is not a workspace this version
/// can read; `workspace` is then left as it was.
bool WorkspaceFromJson(const QByteArray& json, TWorkspace& workspace, QString* reason);

/// Writes beside the file and renames over it, so a failed write leaves the old file.
bool SaveWorkspaceFile(const QString& path, const TWorkspace& workspace, QString* reason);
enum class TWorkspaceLoad { Missing, Loaded, Unreadable };
TWorkspaceLoad LoadWorkspaceFile(const QString& path, TWorkspace& workspace, QString* reason);

}  // namespace quodra::ui
