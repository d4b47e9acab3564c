// quodra-dialog-screenshots: shows the custom selection window with all its criteria open
// and the source open dialog on a multi-frame file with its frame strip, on the current
// display (Xvfb in scripts/screenshots.sh), and saves a picture of each.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "ui/frm_cus_sel.h"
#include "ui/open_image_dialog.h"
#include "ui/source_list.h"

#include "tools/screen_grab.h"

using quodra::tools::Settle;

namespace {

// Soft bands with a disc that moves from frame to frame, so that the strip tells them apart.
void MakeFrame(quodra::TIEBitmap& b, int w, int h, int frame) {
  // Each pixel takes three bytes, so p advances by 3 per column; the channels are written as p[0],
  // p[1], p[2] without assuming a colour order.
  b.Allocate(w, h, quodra::ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // The channel values stay within 0..255: p[0] falls from 200 to 121 down the frame, p[1]
      // lies between 150+30·frame−39 and 150+30·frame, and p[2] reaches at most 190 at frame 2.
      p[0] = uint8_t(200 - y * 80 / h);
      p[1] = uint8_t(150 + frame * 30 - x * 40 / w);
      p[2] = uint8_t(90 + frame * 50);
      // The disc centre moves right by a fifth of the width per frame; at 640×480 it sits at x =
      // 128, 256 and 384 for frames 0, 1 and 2, with y = 240.
      const int dx = x - w * (1 + frame) / 5, dy = y - h / 2;
      // The disc radius is h/5, which is 96 pixels at 480 high; the comma expression overwrites
      // all three channels together.
      if (dx * dx + dy * dy < (h / 5) * (h / 5)) p[0] = 40, p[1] = 190, p[2] = 250;
    }
  }
}

// The short settle lets the window repaint after the last change, so the grab shows the new state.
void Save(const QWidget& window, const QString& outDir, const QString& name, const QString& suffix) {
  Settle(250);
  quodra::tools::SaveScreenOf(window, outDir, name, suffix);
}

// Only the name and the size text are filled; every other field of the row keeps its default
// value.
quodra::ui::TSourceRow Row(const char* name, const char* size) {
  quodra::ui::TSourceRow r;
  r.Info.Name = name;
  r.SizeText = size;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Both OUTDIR and SUFFIX are required; without them the program exits with status 2 before any
  // window is created.
  if (argc < 3) {
    std::fprintf(stderr, "usage: quodra-dialog-screenshots OUTDIR SUFFIX\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString suffix = QString::fromLocal8Bit(argv[2]);
  // The work folder is emptied before use, so files left by an earlier run with the same suffix
  // don't appear in the open dialog's listing.
  const QString work = outDir + QStringLiteral("/work-dialogs-") + suffix;
  QDir(work).removeRecursively();
  QDir().mkpath(work);

  // The custom selection window with its three criteria open.
  quodra::ui::TSourceListModel model;
  model.appendRows({Row("harbour.jpg", "1600x1200  24bit"), Row("logo.gif", "320x240  8bit")});
  quodra::ui::TFrmCusSel select(model, [] {});
  select.show();
  // click() is used rather than setChecked() because click() also emits clicked(), so any slot
  // connected to that signal runs too.
  for (const char* box : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"})
    select.findChild<QCheckBox*>(QLatin1String(box))->click();
  auto* unsel = select.findChild<QListWidget*>(QStringLiteral("ListBoxUnSel"));
  for (const char* p : {"*.jpg", "*.jpeg", "*.png", "*.heic"})
    unsel->findItems(QLatin1String(p), Qt::MatchExactly).value(0)->setSelected(true);
  select.findChild<QToolButton*>(QStringLiteral("BtnSel"))->click();
  select.findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"))->setCurrentIndex(2);
  select.findChild<QSpinBox*>(QStringLiteral("RzNumericEdit1"))->setValue(640);
  select.findChild<QSpinBox*>(QStringLiteral("RzNumericEdit2"))->setValue(4000);
  select.findChild<QComboBox*>(QStringLiteral("ComboBoxHeight"))->setCurrentIndex(0);
  select.findChild<QSpinBox*>(QStringLiteral("RzNumericEdit3"))->setValue(1200);
  Save(select, outDir, QStringLiteral("custom-select"), suffix);
  select.hide();

  // The open dialog on a three-page TIFF with its third frame picked.
  quodra::TImageIO io;
  quodra::TIEBitmap page;
  // The bitmap stays attached to io, so each refill of page changes what the following save or
  // insert writes.
  io.AttachedBitmap(&page);
  const QString tiff = work + QStringLiteral("/scan-pages.tif");
  // The first frame creates the file and the next two are inserted at indices 1 and 2, which gives
  // a three-page TIFF with the disc in a different place on each page.
  for (int i = 0; i < 3; ++i) {
    MakeFrame(page, 640, 480, i);
    if (i == 0) {
      io.SaveToFile(tiff.toStdString());
    } else {
      io.Params().SetImageIndex(i);
      io.InsertTIFFPage(tiff.toStdString());
    }
  }
  // page is reallocated at new sizes, so the folder also lists files that are not TIFFs.
  MakeFrame(page, 800, 600, 1);
  io.SaveToFile((work + QStringLiteral("/meadow.png")).toStdString());
  MakeFrame(page, 1024, 768, 2);
  io.SaveToFile((work + QStringLiteral("/harbour.jpg")).toStdString());

  quodra::ui::TOpenImageDialog dialog(nullptr, work);
  dialog.resize(900, 520);
  dialog.show();
  Settle(400);
  // The quit connections are made before the file is selected, so a framesShown that arrives early
  // is still caught; after 10 s the loop quits anyway.
  QEventLoop framesRead;
  QObject::connect(&dialog, &quodra::ui::TOpenImageDialog::framesShown, &framesRead, &QEventLoop::quit);
  QTimer::singleShot(10000, &framesRead, &QEventLoop::quit);
  dialog.selectFile(tiff);
  // The dialog's currentChanged is emitted directly, as a user's highlight would do, so the dialog
  // reacts to the TIFF being current.
  Q_EMIT dialog.currentChanged(tiff);
  framesRead.exec();
  // Row 2 is the third frame of the strip.
  dialog.findChild<QListWidget*>(QStringLiteral("ListFrames"))->setCurrentRow(2);
  Save(dialog, outDir, QStringLiteral("open-dialog"), suffix);
  // Only the work folder is removed; the saved picture stays in OUTDIR.
  QDir(work).removeRecursively();
  return 0;
}
