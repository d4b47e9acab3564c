#pragma once
// What the screenshot programs share: waiting for the screen to settle and saving what the
// screen shows of a window.

#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace quodra::tools {

/// Lets the event loop run for `ms` milliseconds (painting, threads' results).
inline void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

/// Saves the screen's picture of `window` and its frame as OUTDIR/NAME-SUFFIX.png and prints
/// the file's name. It takes the screen rather than the widget, so that pop-ups, message boxes
/// and the window frame show as a user sees them; it enters no event loop, so it can run
/// while a modal window's own loop is waiting.
inline void SaveScreenOf(const QWidget& window, const QString& outDir, const QString& name, const QString& suffix) {
  QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0);
  const QRect area = window.frameGeometry().adjusted(-2, -2, 2, 2);
  const qreal dpr = all.devicePixelRatio();
  all.copy(QRect(area.topLeft() * dpr, area.size() * dpr))
      .save(outDir + QLatin1Char('/') + name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
  std::printf("%s-%s.png\n", qPrintable(name), qPrintable(suffix));
}

}  // namespace quodra::tools
