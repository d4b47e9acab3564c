/*
 * Opens a URL through QDesktopServices, unless SetDesktopOpener has installed a function, which
 * then receives the URL and supplies the result.
 */
#include "ui/desktop.h"

#include <QDesktopServices>

namespace quodra::ui {

namespace {
std::function<bool(const QUrl&)>& Opener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}
}  // namespace

void SetDesktopOpener(std::function<bool(const QUrl&)> opener) { Opener() = std::move(opener); }

bool OpenWithDesktop(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

}  // namespace quodra::ui
