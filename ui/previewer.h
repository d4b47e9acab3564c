#pragma once
/// The preview: reduced reads of the highlighted row and the converted view, both worked
/// out on threads of their own. A result that a newer selection or setting change has
/// overtaken is dropped, never shown.

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/settings.h"
#include "image/tiebitmap.h"

class QFrame;
class QLabel;
class QProgressBar;

namespace quodra::ui {

class TImageView;

class TPreviewer : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<TConversionSettings()> Settings;
    std::function<std::shared_ptr<const TIEBitmap>()> Watermark;
    std::function<bool()> Updating;
    std::function<QString(const QString& sizeText)> SizeLabel;  // "尺寸: " + text
  };

  TPreviewer(TImageView* view, QLabel* sizeLabel, QFrame* progressPanel, QProgressBar* bar, Hooks hooks,
             QObject* parent = nullptr);
  ~TPreviewer() override;

  /// The preview mode (0 source, 1 converted, 2 none).
  void setMode(int mode) { m_mode = mode; }
  int mode() const { return m_mode; }

  /// Shows a row: its cached picture when it has one, else reads it reduced first (once:
  /// `cache` is filled and kept by the row). `done` gets the original size of the read.
  void showRow(const std::string& path, int frameIndex, std::shared_ptr<TIEBitmap> cache, int width,
               int height, std::function<void(int width, int height)> done);
  /// Draws the current picture again in the current mode (ShowPreview).
  void redraw();
  /// ClearPreview: no picture, the label at "N/A"; the current row is forgotten.
  void clear();
  /// Whether the preview shows this row's picture.
  bool shows(const TIEBitmap* cache) const { return cache && m_source.get() == cache; }
  /// True while a read or a converted view is being worked out.
  bool busy() const { return m_pending > 0; }
  /// Waits for the work under way (tests).
  void waitIdle();

 Q_SIGNALS:
  void shown();

 private:
  void showSourceNow();
  void startConverted();
  void setLabel(int width, int height);
  void setLabelNA();

  TImageView* m_view;
  QLabel* m_label;
  QFrame* m_progressPanel;
  QProgressBar* m_bar;
  Hooks m_hooks;
  QThreadPool m_pool;
  QTimer m_progressTimer;
  std::shared_ptr<std::atomic<int>> m_percent = std::make_shared<std::atomic<int>>(0);
  int m_mode = 0;
  std::shared_ptr<TIEBitmap> m_source;
  int m_width = 0, m_height = 0;
  uint64_t m_generation = 0;   // changes with every new request; older results are dropped
  int m_pending = 0;
};

}  // namespace quodra::ui
