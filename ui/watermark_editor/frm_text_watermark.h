#pragma once
/// The text watermark editor window. Every control carries the component name that language
/// files address ("FrmTextWatermark" section), so a translation can be applied by name.
///
/// Controls (objectName): instructions Label1, Label2, Label3; property bar
/// FontComboBoxName, SpinEditFontSize, ColorComboBoxFont, BtnBold, BtnItalic,
/// BtnfsUnderline, SpinEditAngle, CheckBoxShadow; left bar BtnAdd, LabelWidth +
/// SpinEditWidth, LabelHeight + SpinEditHeight, LabelColor + PanelColor, LabelTran +
/// SpinEditTran; the surface ImageVect1 with BtnFit, BtnReal, BtnZoomIn, BtnZoomOut beside
/// it; BtnOk, BtnCancel. The property controls carry their property number in the dynamic
/// property "Tag" (name 0, size 1, colour 2, style 3, angle 4, shadow 5).

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/watermark_editor/watermark_scene.h"
#include "ui/watermark_editor/workspace.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace quodra {
class TIEBitmap;
}

namespace quodra::ui {

class TFrmTextWatermark : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmTextWatermark(QWidget* parent = nullptr);
  ~TFrmTextWatermark() override;

  /// Applies a language file to a window by component name; called on every opening with
  /// the current language file ("" for the designed texts) when set. A control's Hint is
  /// its tool tip; accessible names follow the translated captions and hints afterwards.
  static std::function<void(QWidget* window, const std::string& languageFile)> LanguageApplier;
  /// Shows a message (caption, text); a message box unless replaced (tests answer here).
  static std::function<void(QWidget* parent, const QString& caption, const QString& text)> MessageResponder;
  /// Asks for a colour starting at `initial`; an invalid colour means cancelled. The colour
  /// dialog unless replaced.
  static std::function<QColor(QWidget* parent, const QColor& initial)> ColorChooser;

  /// True while the program fills controls itself: the change handlers then do nothing.
  bool Updating = false;

  // Opening, closing, rendering.
  /// Reads a workspace; a missing file gives false silently, an unreadable one shows its
  /// reason once and gives false (the file is left as it is).
  bool LoadWorkspace(const QString& file);
  void NewWorkspace(int width, int height);
  /// Shows a workspace as loading one does: canvas fields filled, the last object selected.
  void SetWorkspace(const TWorkspace& workspace);
  /// Where an OK that renders keeps the workspace ("" keeps it nowhere).
  void SetWorkspaceFile(const QString& file) { m_workspaceFile = file; }
  /// Flattens the canvas into `target` (24-bit with alpha) and keeps the workspace; false,
  /// with `target` untouched, when there is nothing to show.
  bool RenderWatermark(TIEBitmap& target);
  /// Accessible names from the captions and hints as they stand (after a translation).
  void RefreshAccessibleNames();

  TWatermarkScene* Scene() const { return m_scene; }
  TWatermarkView* Surface() const { return m_view; }

  // The window's handlers, public so that the window can be driven as its buttons do.
  void BtnAddClick(bool down);
  void ImageVect1NewObject(QPointF at);
  void ImageVect1SelectObject();
  /// Keys on the surface outside in-place editing: Delete and the arrows act on the
  /// selected objects; Enter or Space places the object while "添加文本" is down (at the
  /// canvas centre) and Escape gives the placing up; F2 edits the first selected object;
  /// Ctrl+A selects every object. True when the key was used.
  bool ImageVect1KeyDown(int key, Qt::KeyboardModifiers modifiers = {});
  void FontComboBoxNameChange(int tag);
  void SpinEditWidthChange();
  void PanelColorClick();
  void BtnFitClick();
  void BtnRealClick();
  void BtnZoomInClick();
  void BtnZoomOutClick();
  void BtnOkClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void ShowCanvasSettings();
  void PrepareNewText();
  void ApplyTextSetting(TTextObjectItem* item, int tag);
  TTextObject TemplateFromBar() const;
  void ShowFontName(const QString& name);
  QColor FontColor() const;
  void ShowFontColor(const QColor& color);
  void FontColorChosen(int index);
  void ShowPanelColor(const QColor& color);

  TWatermarkScene* m_scene = nullptr;
  TWatermarkView* m_view = nullptr;
  QString m_workspaceFile;
  TTextObject m_template;
  QColor m_panelColor = Qt::white;
  int m_lastColorIndex = 0;

  QFontComboBox* FontComboBoxName = nullptr;
  QSpinBox* SpinEditFontSize = nullptr;
  QComboBox* ColorComboBoxFont = nullptr;
  QToolButton* BtnBold = nullptr;
  QToolButton* BtnItalic = nullptr;
  QToolButton* BtnfsUnderline = nullptr;
  QSpinBox* SpinEditAngle = nullptr;
  QCheckBox* CheckBoxShadow = nullptr;
  QToolButton* BtnAdd = nullptr;
  QSpinBox* SpinEditWidth = nullptr;
  QSpinBox* SpinEditHeight = nullptr;
  QPushButton* PanelColor = nullptr;
  QSpinBox* SpinEditTran = nullptr;
  QToolButton* BtnFit = nullptr;
  QToolButton* BtnReal = nullptr;
  QToolButton* BtnZoomIn = nullptr;
  QToolButton* BtnZoomOut = nullptr;
  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;
};

}  // namespace quodra::ui
