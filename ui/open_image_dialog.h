#pragma once
/// The open dialog of source pictures: Qt's file dialog with a side panel that previews the
/// highlighted file (read reduced, off the window's thread) and, for a file of several
/// frames, a strip of its frames from which one can be picked.

#include <QFileDialog>
#include <QImage>
#include <memory>

class QLabel;
class QListWidget;

namespace quodra::ui {

class TImageView;

class TOpenImageDialog : public QFileDialog {
  Q_OBJECT
 public:
  TOpenImageDialog(QWidget* parent, const QString& startFolder);
  ~TOpenImageDialog() override;

  /// The title a language gives the dialog.
  void setTitle(const QString& title) { setWindowTitle(title); }
  /// The frame picked in the strip when fewer than two files are chosen; 0 otherwise or
  /// when none was picked.
  int selectedFrame() const;
  /// The file whose picture the side panel shows ("" for none).
  QString previewedFile() const { return m_previewed; }

  /// Name filters for every readable picture format: all of them first, then one per format.
  static QStringList pictureFilters();

  /// Shows the dialog; on acceptance fills `files` and `frame` and gives true.
  static bool getFiles(QWidget* parent, const QString& startFolder, QStringList* files, int* frame);

 Q_SIGNALS:
  /// The highlighted file's picture (or the lack of one) has been shown.
  void previewShown(const QString& file);
  /// The frame strip holds every frame of the highlighted file.
  void framesShown(const QString& file, int count);

 private:
  struct TShared;
  void fitDetailColumns();
  void highlight(const QString& file);
  void showPreview(int generation, const QString& file, const QImage& picture, const QString& sizeText,
                   int frames);
  void showFrame(int generation, int frame, const QImage& thumbnail);
  void pickFrame(int frame);

  std::shared_ptr<TShared> m_shared;
  int m_generation = 0;  // of the highlight: results of an older one are dropped
  int m_pick = 0;        // of the picked frame, likewise
  QString m_previewed;
  int m_frameCount = 0;
  bool m_framePicked = false;

  QWidget* PanelPreview = nullptr;
  TImageView* ImagePreview = nullptr;
  QLabel* LabelSize = nullptr;
  QLabel* LabelFrames = nullptr;
  QListWidget* ListFrames = nullptr;
};

}  // namespace quodra::ui
