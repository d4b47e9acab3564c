// The window stays responsive during a run: the longest stall of the window's event loop
// while it converts a corpus of JPEG files to PNG.
//
//   window_stall CORPUS_DIR [OUT_DIR]      (bench/window_stall.sh makes the corpus)
//

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

#include "bench/stall_meter.h"
#include "ui/frm_convert.h"
#include "ui/message_box.h"
#include "ui/source_list.h"

// Converts every .jpg in the corpus folder to PNG through the conversion window, driven by its own
// widgets, while a StallMeter watches the event loop, then prints the counts, the run time and the
// longest stall. The output and config folders are emptied first, so the written count covers only
// this run. Exit status 0 needs the run to finish within 30 minutes with one PNG per source; 2 is
// a usage error.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_stall CORPUS_DIR [OUT_DIR]\n");
    return 2;
  }
  // The offscreen platform is used so the run needs no display; a platform already set in the
  // environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const QString corpus = QString::fromLocal8Bit(argv[1]);
  const QString out = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath() + QStringLiteral("/quodra-stall-out");
  QDir(out).removeRecursively();
  QDir().mkpath(out);
  const QString config = QDir::tempPath() + QStringLiteral("/quodra-stall-config/");
  QDir(config).removeRecursively();
  QDir().mkpath(config);

  // Every message box is answered with true at once, so no box waits for a user during the run.
  quodra::ui::SetBoxResponder([](const quodra::ui::TBoxRequest&) { return true; });
  quodra::ui::TFrmConvert window(config.toStdString(), config.toStdString());
  window.show();
  QStringList files;
  for (const QString& f : QDir(corpus).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
    files << corpus + QLatin1Char('/') + f;
  window.addSourceFiles(files);
  // Waits until the added files are in the list, so the run starts with all of them.
  window.sourceAdder().waitIdle();
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxPath"))->setEditText(out);
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(3);  // PNG

  QSignalSpy done(&window, &quodra::ui::TFrmConvert::runFinished);
  // The meter starts only after setup, just before the click, so loading the list is not counted
  // as a stall.
  StallMeter stall;
  window.findChild<QToolButton*>(QStringLiteral("BtnStartConvert"))->click();
  const bool finished = done.wait(30 * 60 * 1000);
  const double seconds = stall.seconds();
  stall.stop();
  const int written = int(QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files).size());
  std::printf("files %lld, written %d, run %.2f s, event loop ticks %lld, longest stall %.1f ms\n",
              static_cast<long long>(files.size()), written, seconds, stall.ticks(), stall.worstMs());
  window.close();
  return finished && written == files.size() ? 0 : 1;
}
