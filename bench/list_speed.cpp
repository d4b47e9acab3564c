// The source list and the preview at scale: adding 10,000 small JPEG files by a drop (rows
// per second, the longest stall of the window's event loop), the first view of a
// 24-megapixel JPEG, the converted view's redraw after a setting change, and the memory the
// cached previews take.
//
//   list_speed SMALL_DIR BIG_JPEG       (bench/list_speed.sh makes both)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/stall_meter.h"
#include "ui/frm_convert.h"
#include "ui/message_box.h"
#include "ui/previewer.h"
#include "ui/source_list.h"

namespace {

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: list_speed SMALL_DIR BIG_JPEG\n");
    return 2;
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString config = QDir::tempPath() + QStringLiteral("/quodra-list-speed/");
  QDir(config).removeRecursively();
  QDir().mkpath(config);
  quodra::ui::SetBoxResponder([](const quodra::ui::TBoxRequest&) { return true; });
  quodra::ui::TFrmConvert window(config.toStdString(), config.toStdString());
  window.show();
  auto* list = window.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));

  // 1. A drop of every file of the folder, one address each, as a file manager sends it.
  QList<QUrl> urls;
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (const QString& f : QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
    urls << QUrl::fromLocalFile(dir + QLatin1Char('/') + f);
  QMimeData mime;
  mime.setUrls(urls);
  const long rssBefore = RssKb();
  {
    StallMeter stall;
    QElapsedTimer t;
    t.start();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    window.sourceAdder().waitIdle();
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("drop of %lld files: %d rows in %.2f s = %.0f rows/s, longest event-loop stall %.1f ms\n",
                static_cast<long long>(urls.size()), window.sourceModel().rowCount(), s,
                window.sourceModel().rowCount() / s, stall.worstMs());
  }

  // 2. The first view of a 24-megapixel JPEG (a reduced read), then redraws of its converted
  //    view after a setting change.
  window.addSourceFiles({QString::fromLocal8Bit(argv[2])});
  window.sourceAdder().waitIdle();
  const int big = window.sourceModel().rowCount() - 1;
  QSignalSpy shown(&window.previewer(), &quodra::ui::TPreviewer::shown);
  {
    QElapsedTimer t;
    t.start();
    list->setCurrentIndex(window.sourceModel().index(big, 0));
    shown.wait(20000);
    std::printf("first view of the 24-megapixel JPEG: %.0f ms\n", t.nsecsElapsed() / 1e6);
  }
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))->setCurrentIndex(1);
  shown.wait(5000);
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxResize"))->setChecked(true);
  shown.wait(5000);
  auto* scale = window.findChild<QSpinBox*>(QStringLiteral("RzSpinEditScale"));
  double worst = 0, total = 0;
  const int redraws = 20;
  for (int i = 0; i < redraws; ++i) {
    QElapsedTimer t;
    t.start();
    scale->setValue(50 + 5 * (i % 10));
    shown.wait(5000);
    const double ms = t.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    total += ms;
  }
  std::printf("converted view redraw after a setting change: mean %.1f ms, worst %.1f ms\n", total / redraws, worst);

  // 3. Memory: preview a few hundred rows; only reduced pictures stay in the rows.
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))->setCurrentIndex(0);
  const int previewed = std::min(300, big);
  const long rssRows = RssKb();
  for (int i = 0; i < previewed; ++i) {
    list->setCurrentIndex(window.sourceModel().index(i, 0));
    window.previewer().waitIdle();
  }
  size_t bytes = 0, largest = 0;
  for (const auto& r : window.sourceModel().rows())
    if (r.Preview && !r.Preview->IsEmpty()) {
      bytes += size_t(r.Preview->RowLen()) * size_t(r.Preview->Height());
      largest = std::max<size_t>(largest, size_t(std::max(r.Preview->Width(), r.Preview->Height())));
    }
  std::printf("rows %d: list memory %.1f MB; %d previews cached: %.1f MB of pixels, largest side %zu px, "
              "resident growth %.1f MB\n",
              window.sourceModel().rowCount(), (rssRows - rssBefore) / 1024.0, previewed, bytes / 1048576.0, largest,
              (RssKb() - rssRows) / 1024.0);
  window.close();
  return 0;
}
