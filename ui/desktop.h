#pragma once
/// Handing addresses, documents and folders to the desktop (its file manager and browser).

#include <QUrl>
#include <functional>

namespace quodra::ui {

/// Asks the desktop to open `url`; false when it could not.
bool OpenWithDesktop(const QUrl& url);
/// Tests see the addresses here instead of the desktop opening them.
void SetDesktopOpener(std::function<bool(const QUrl&)> opener);

}  // namespace quodra::ui
