// Renders the text watermark editor with a sample workspace (two styled text objects, one
// of them turned) into a PNG, for the documentation pictures.
//
//   quodra_wm_editor_screenshot editor.png [--picture watermark.png] [--workspace DIR]
//
// --picture also writes the watermark that OK would give, as a PNG with its alpha channel
// (what the main window keeps in Wpng.w); --workspace writes DIR/Wobj.w so that the real
// editor opens on the same workspace. Runs on any platform plugin (offscreen included);
// QT_SCALE_FACTOR=2 gives the picture at 200 %.

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "ui/watermark_editor/frm_text_watermark.h"

using namespace quodra;
using namespace quodra::ui;

namespace {

TWorkspace SampleWorkspace() {
  TWorkspace w;
  w.Width = 300;
  w.Height = 100;
  w.Background = QColor(0xff, 0xe6, 0x99);
  w.Opacity = 110;
  TTextObject title;
  title.Text = "Quodra 水印";
  title.Left = 12;
  title.Top = 8;
  title.Width = 170;
  title.Height = 40;
  title.FontName = "宋体";
  title.FontSize = 20;
  title.Bold = true;
  title.Color = QColor(0xc0, 0x1c, 0x28);
  title.Shadow = true;
  TTextObject note;
  note.Text = "© 2026 Quodra";
  note.Left = 150;
  note.Top = 46;
  note.Width = 130;
  note.Height = 30;
  note.FontName = "DejaVu Serif";
  note.FontSize = 12;
  note.Italic = true;
  note.Underline = true;
  note.Color = QColor(0x1a, 0x5f, 0xb4);
  note.AngleTenths = 150;
  w.Objects = {title, note};
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString output, picturePath, workspaceDir;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--picture" && i + 1 < argc)
      picturePath = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--workspace" && i + 1 < argc)
      workspaceDir = QString::fromLocal8Bit(argv[++i]);
    else if (output.isEmpty() && !arg.startsWith("--"))
      output = arg;
    else
      output = QString(), i = argc;  // anything else: show the usage
  }
  if (output.isEmpty()) {
    std::fprintf(stderr, "usage: %s editor.png [--picture watermark.png] [--workspace DIR]\n", argv[0]);
    return 2;
  }

  const TWorkspace sample = SampleWorkspace();
  if (!workspaceDir.isEmpty()) {
    QString reason;
    if (!SaveWorkspaceFile(workspaceDir + "/Wobj.w", sample, &reason)) {
      std::fprintf(stderr, "cannot write the workspace: %s\n", qPrintable(reason));
      return 1;
    }
  }

  TFrmTextWatermark form;
  form.SetWorkspace(sample);
  form.show();
  form.activateWindow();
  (void)QTest::qWaitForWindowExposed(&form);
  // The turned object, the last, comes up selected: the property bar shows it.
  QApplication::processEvents();
  if (!form.grab().save(output)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
    return 1;
  }
  if (!picturePath.isEmpty() && !form.Scene()->Render().save(picturePath)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(picturePath));
    return 1;
  }
  return 0;
}
