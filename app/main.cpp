// quodra: the window.

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/app_dirs.h"
#include "platform/fs.h"
#include "ui/frm_convert.h"

namespace {

// Printed verbatim to stdout by --help; it is written before Qt is set up, so it works with no
// display.
const char kUsage[] =
    "Usage: quodra [FILE...]\n"
    "Quodra Image Converter: collect pictures in a list, choose an output format and\n"
    "processing, and convert them all into a destination folder.\n"
    "\n"
    "FILE...     pictures to put into the list at start (as if dropped onto it)\n"
    "--help      show this text\n"
    "--version   show the version\n"
    "\n"
    "Settings live in Convert.ini beside the program when its folder is writable,\n"
    "else in $XDG_CONFIG_HOME/quodra (~/.config/quodra). quodra-cli converts from a terminal.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  QStringList files;
  // Once "--" has been seen, every later argument is taken as a file, even one starting with '-'.
  // For example, `quodra -- -x.png` adds "-x.png" to the list.
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!endOfOptions && std::strcmp(a, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!endOfOptions && std::strcmp(a, "--version") == 0) {
      std::printf("quodra %s\n", QUODRA_VERSION);
      return 0;
    }
    if (!endOfOptions && std::strcmp(a, "--") == 0) {
      endOfOptions = true;
      continue;
    }
    // A lone "-" has a[1] == '\0', so it is not treated as an option and falls through as a file
    // name. Any other unrecognised dash argument exits with status 2 before a window exists.
    if (!endOfOptions && a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "quodra: unknown option %s\nTry 'quodra --help'.\n", a);
      return 2;
    }
    // fromLocal8Bit decodes the argument with the locale's encoding.
    files << QString::fromLocal8Bit(a);
  }

  // Qt takes the rounding policy only before the QApplication is constructed. PassThrough keeps
  // fractional scale factors such as 1.25 instead of rounding them to whole numbers.
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quodra"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quodra图片转换器"));
  QApplication::setApplicationVersion(QStringLiteral(QUODRA_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("quodra"));
  QApplication::setStyle(QStringLiteral("Fusion"));

  const quodra::platform::TAppFolders& folders = quodra::platform::AppFolders();
  quodra::ui::TFrmConvert window(folders.Config, folders.Data,
                                 quodra::platform::LanguagesFolder(quodra::platform::AppDir()));
  window.show();
  // Files are handed over after show(), and only when there are any; an empty list skips the call.
  if (!files.isEmpty()) window.addSourceFiles(files);
  // The value exec() returns when the event loop ends becomes the process exit status.
  return app.exec();
}
