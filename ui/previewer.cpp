/*
 * Shows a row's picture in a view, either as read or after conversion, with reads and conversions
 * run on a private pool of two threads. Every request bumps m_generation. The queued callback,
 * back on this object's thread, drops its result when the number has moved on. m_pending counts
 * tasks under way, which is what busy and waitIdle go by. The first show of a row reads the file
 * into the row's cache while a progress panel shows the read's percent; later shows with an empty
 * path reuse the cache.
 */
#include "ui/previewer.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QThread>

#include "engine/pipeline.h"
#include "engine/watermark.h"
#include "formats/timageio.h"
#include "ui/bitmap_image.h"
#include "ui/image_view.h"

namespace quodra::ui {

TPreviewer::TPreviewer(TImageView* view, QLabel* sizeLabel, QFrame* progressPanel, QProgressBar* bar, Hooks hooks,
                       QObject* parent)
    : QObject(parent), m_view(view), m_label(sizeLabel), m_progressPanel(progressPanel), m_bar(bar),
      m_hooks(std::move(hooks)) {
  // One read and one converted view at a time is all a preview needs; newer requests
  // overtake older ones by their generation.
  m_pool.setMaxThreadCount(2);
  // Every 40 ms the bar copies the percent that the reader stores from its thread.
  m_progressTimer.setInterval(40);
  connect(&m_progressTimer, &QTimer::timeout, this, [this] { m_bar->setValue(m_percent->load()); });
}

TPreviewer::~TPreviewer() {
  // clear drops tasks not yet started, and waitForDone then waits for those running.
  m_pool.clear();
  m_pool.waitForDone();
}

void TPreviewer::waitIdle() {
  // Events must be processed too, because m_pending only falls in queued callbacks that run on
  // this thread.
  while (m_pending > 0) {
    m_pool.waitForDone(5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void TPreviewer::setLabel(int width, int height) {
  m_label->setText(m_hooks.SizeLabel(QStringLiteral("%1x%2").arg(width).arg(height)));
}
void TPreviewer::setLabelNA() { m_label->setText(m_hooks.SizeLabel(QStringLiteral("N/A"))); }

void TPreviewer::clear() {
  // Bumped, so any result under way is dropped.
  ++m_generation;
  m_source.reset();
  m_view->clear();
  setLabelNA();
}

void TPreviewer::showRow(const std::string& path, int frameIndex, std::shared_ptr<TIEBitmap> cache, int width,
                         int height, std::function<void(int, int)> done) {
  const uint64_t generation = ++m_generation;
  m_source.reset();
  m_view->clear();
  setLabelNA();
  // Without a cache the view stays cleared and the label at N/A.
  if (!cache) return;
  m_width = width;
  m_height = height;
  // An empty path means the cache already holds the picture, which is then shown at once.
  if (!path.empty()) {
    // First highlight: read the picture reduced, keep it in the row, then show it.
    m_percent->store(0);
    m_bar->setValue(0);
    // Centered in its parent at every read, so the panel follows the parent's current size.
    const QWidget* parent = m_progressPanel->parentWidget();
    m_progressPanel->move((parent->width() - m_progressPanel->width()) / 2,
                          (parent->height() - m_progressPanel->height()) / 2);
    m_progressPanel->show();
    m_progressPanel->raise();
    m_progressTimer.start();
    ++m_pending;
    // The task holds its own reference to the counter that the reader's progress callback writes.
    auto percent = m_percent;
    QPointer<TPreviewer> self(this);
    m_pool.start([self, this, path, frameIndex, cache, generation, percent, done] {
      auto image = std::make_shared<TIEBitmap>();
      TImageIO reader;
      reader.OnProgress = [percent](void*, int p) { percent->store(p); };
      TLoadResult result;
      try {
        result = LoadSourceImage(path, *image, &reader, true, frameIndex);
      } catch (...) {
        result = TLoadResult{};
      }
      // A failed or throwing read leaves an empty bitmap, so the cache is not left half filled.
      if (!result.Ok) image->Clear();
      QMetaObject::invokeMethod(
          self.data(),
          [this, cache, image, result, generation, done] {
            --m_pending;
            // The row keeps what was read, also when its preview is no longer wanted.
            cache->TakeOver(*image);
            // While an older read finishes and a newer one is pending, the panel stays up for the
            // newer one.
            if (m_pending == 0 || generation == m_generation) {
              m_progressTimer.stop();
              m_progressPanel->hide();
            }
            // Reported even for an overtaken read, so the row still learns its original size.
            if (result.Ok && done) done(result.OriginalWidth, result.OriginalHeight);
            // Overtaken, unless the row was highlighted again while this read was going on.
            if (generation != m_generation && m_source != cache) return;
            if (result.Ok) {
              m_width = result.OriginalWidth;
              m_height = result.OriginalHeight;
            }
            m_source = cache;
            redraw();
          },
          Qt::QueuedConnection);
    });
    return;
  }
  m_source = cache;
  redraw();
}

void TPreviewer::redraw() {
  // Nothing is drawn while the hooks report updating, or when no row is shown.
  if (m_hooks.Updating() || !m_source) return;
  switch (m_mode) {
    case 0:
      // Bumped even for an immediate draw, so a conversion still under way is dropped.
      ++m_generation;
      showSourceNow();
      break;
    case 1:
      startConverted();
      break;
    // Any mode other than 0 and 1 shows nothing.
    default:
      ++m_generation;
      m_view->clear();
      setLabelNA();
      break;
  }
}

void TPreviewer::showSourceNow() {
  // The label gives the size recorded for the row, not the size of the bitmap shown.
  m_view->setPicture(ToQImage(*m_source));
  setLabel(m_width, m_height);
  Q_EMIT shown();
}

void TPreviewer::startConverted() {
  const uint64_t generation = ++m_generation;
  const TConversionSettings settings = m_hooks.Settings();
  // Worked out here from the row's size, so the label gives the size the conversion would write.
  const TSize written = ComputeWrittenSize(settings, m_width, m_height);
  // The task holds its own references, so a new row or a clear does not free the bitmaps it works
  // on.
  std::shared_ptr<const TIEBitmap> source = m_source;
  std::shared_ptr<const TIEBitmap> watermark = m_hooks.Watermark();
  const int width = m_width, height = m_height;
  ++m_pending;
  QPointer<TPreviewer> self(this);
  m_pool.start([self, this, settings, source, watermark, width, height, written, generation] {
    QImage picture;
    try {
      TIEBitmap work;
      // A copy is converted, so the row's cached picture stays as read.
      work.Assign(*source);
      if (!work.IsEmpty()) {
        TWatermark mark(watermark.get());
        ProcessImage(settings, work, &mark, width, height, true);
      }
      picture = ToQImage(work);
    } catch (...) {
      picture = QImage();
    }
    QMetaObject::invokeMethod(
        self.data(),
        [this, picture, written, generation] {
          --m_pending;
          // m_pending falls before the check, so dropped results still count as finished.
          if (generation != m_generation) return;
          m_view->setPicture(picture);
          setLabel(written.Width, written.Height);
          Q_EMIT shown();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quodra::ui
