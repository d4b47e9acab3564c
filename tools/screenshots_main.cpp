// quodra-screenshots: shows the real window on the current display (Xvfb in
// scripts/screenshots.sh), puts it into the states people see and saves a picture of the
// screen for each.

#include <QApplication>
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>
#include <functional>

#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "platform/app_dirs.h"
#include "platform/fs.h"
#include "ui/frm_convert.h"
#include "ui/frm_cus_sel.h"
#include "ui/source_list.h"

#include "tools/screen_grab.h"

using quodra::tools::SaveScreenOf;
using quodra::tools::Settle;

namespace {

// A picture with soft colours and a few shapes, so that the list and the preview look real.
void MakePicture(quodra::TIEBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, quodra::ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const int sky = y < h * 3 / 5;
      // A pixel below the sky counts as hill when it lies under a sawtooth edge that repeats every
      // w/2+7·seed columns; for 1600 wide and seed 0, at x = 600 the hill starts 100 rows below
      // the line at 3h/5.
      const int hill = (y - h * 3 / 5) > (x % (w / 2 + seed * 7)) / 6;
      p[0] = uint8_t(sky ? 230 - y * 60 / h : (hill ? 60 : 90));
      p[1] = uint8_t(sky ? 190 - y * 40 / h + seed * 5 : (hill ? 140 : 170) - x * 30 / w);
      p[2] = uint8_t(sky ? 120 + seed * 20 : (hill ? 70 : 110));
      // The sun's centre moves between 2/6, 3/6 and 4/6 of the width as seed cycles through
      // multiples of 3; at 1600×1200 with seed 0 it sits at (533, 300), radius 120.
      const int dx = x - w * (2 + seed % 3) / 6, dy = y - h / 4;
      if (dx * dx + dy * dy < (h / 10) * (h / 10)) p[0] = 60, p[1] = 210, p[2] = 250;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quodra-screenshots OUTDIR SUFFIX [LANGUAGE]\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString suffix = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(outDir);
  // The language is optional; without it no Convert.ini is written and the window gets an empty
  // languages folder.
  const QString language = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  const QString work = outDir + QStringLiteral("/work-") + suffix;
  // The configuration folder may hold a text watermark workspace made for the pictures.
  QDir(work + QStringLiteral("/pictures")).removeRecursively();
  QDir(work + QStringLiteral("/out")).removeRecursively();
  QDir().mkpath(work + QStringLiteral("/config"));
  if (!language.isEmpty()) {
    QFile ini(work + QStringLiteral("/config/Convert.ini"));
    // If the file can't be opened, the program continues silently without a language setting.
    if (ini.open(QIODevice::WriteOnly)) ini.write("[LANGUAGE]\nDefault=" + language.toUtf8() + "\n");
  }
  QDir().mkpath(work + QStringLiteral("/pictures"));
  QDir().mkpath(work + QStringLiteral("/out"));

  // A dozen pictures of mixed formats.
  const char* names[] = {"harbour.jpg", "meadow.png", "scan-0001.tif", "logo.gif",  "sunset.bmp", "poster.psd",
                         "tower.jp2",   "map.pcx",    "icon.tga",      "beach.jpg", "forest.png", "night.tif"};
  // Each size pair belongs to the name with the same index, and the index also serves as the
  // picture's seed.
  const int sizes[][2] = {{1600, 1200}, {1024, 768}, {1240, 1754}, {320, 240}, {800, 600},  {1080, 1350},
                          {640, 480},   {900, 600},  {256, 256},   {2048, 1536}, {1200, 800}, {1024, 1024}};
  QStringList files;
  for (int i = 0; i < 12; ++i) {
    quodra::TIEBitmap b;
    MakePicture(b, sizes[i][0], sizes[i][1], i);
    quodra::TImageIO io;
    io.AttachedBitmap(&b);
    const QString path = work + QStringLiteral("/pictures/") + QString::fromLatin1(names[i]);
    io.SaveToFile(path.toStdString());
    files << path;
  }

  const std::string config = (work + QStringLiteral("/config/")).toStdString();
  quodra::ui::TFrmConvert window(config, config,
                                 language.isEmpty() ? std::string() : quodra::platform::LanguagesFolder(quodra::platform::AppDir()));
  window.show();
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxPath"))->setEditText(work + QStringLiteral("/out"));
  // waitIdle blocks until the adder has finished with all twelve files, and the settle after it
  // lets the list repaint.
  window.addSourceFiles(files);
  window.sourceAdder().waitIdle();
  Settle(300);

  // A window of its own (the modal editor too: this enters no loop of its own).
  auto shotOf = [&](QWidget* w, const QString& name) {
    // processEvents flushes pending paints without waiting a fixed time, which suits calls made
    // from inside another loop.
    QApplication::processEvents();
    SaveScreenOf(*w, outDir, name, suffix);
  };
  auto shot = [&](const QString& name) {
    Settle(250);
    SaveScreenOf(window, outDir, name, suffix);
  };

  auto* list = window.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
  // Selecting the first row gives the preview a picture; the 600 ms settle leaves time for it to
  // load and paint.
  list->setCurrentIndex(window.sourceModel().index(0, 0));
  Settle(600);
  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"));
  const char* tabNames[] = {"main-general", "main-size", "main-effects", "main-watermark"};
  // These options are set before the tab loop, so the size and watermark tabs are shown with them
  // turned on.
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(2);
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxResize"))->setChecked(true);
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxShuiYin"))->setChecked(true);
  // The tab index and the entry of tabNames go together: tab i is saved as tabNames[i].
  for (int i = 0; i < 4; ++i) {
    tabs->setCurrentIndex(i);
    shot(QString::fromLatin1(tabNames[i]));
  }
  tabs->setCurrentIndex(0);
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))->setCurrentIndex(1);
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxShuiYin"))->setChecked(false);
  Settle(400);
  shot(QStringLiteral("main-converted"));

  // The custom selection window with its three criteria open.
  window.findChild<QAction*>(QStringLiteral("M_SelCus"))->setEnabled(true);
  window.findChild<QAction*>(QStringLiteral("M_SelCus"))->trigger();
  // If the window exposes no selection window, this part is skipped and no custom-select picture
  // is made.
  if (QWidget* select = window.customSelect()) {
    for (const char* box : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"})
      select->findChild<QCheckBox*>(QLatin1String(box))->click();
    auto* unsel = select->findChild<QListWidget*>(QStringLiteral("ListBoxUnSel"));
    for (const char* p : {"*.jpg", "*.png", "*.tif"})
      for (QListWidgetItem* item : unsel->findItems(QLatin1String(p), Qt::MatchExactly)) item->setSelected(true);
    select->findChild<QToolButton*>(QStringLiteral("BtnSel"))->click();
    select->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"))->setCurrentIndex(2);
    select->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit1"))->setValue(640);
    select->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit2"))->setValue(4000);
    select->findChild<QComboBox*>(QStringLiteral("ComboBoxHeight"))->setCurrentIndex(0);
    select->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit3"))->setValue(480);
    shotOf(select, QStringLiteral("custom-select"));
    select->hide();
  }

  // The text watermark editor on the workspace the script left in the configuration
  // folder, then OK: the watermark tab shows the result.
  tabs->setCurrentIndex(3);
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxShuiYin"))->setChecked(true);
  // The timer is queued before the click; if the editor runs modally, click() does not return
  // until the editor closes, and the timer fires inside the editor's loop to take the picture and
  // press OK.
  QTimer::singleShot(700, [&] {
    if (QWidget* editor = QApplication::activeModalWidget()) {
      shotOf(editor, QStringLiteral("text-editor"));
      if (auto* ok = editor->findChild<QAbstractButton*>(QStringLiteral("BtnOk"))) ok->click();
    }
  });
  window.findChild<QToolButton*>(QStringLiteral("BtnWriteText"))->click();
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))->setCurrentIndex(1);
  Settle(400);
  shot(QStringLiteral("main-watermark-text"));
  window.findChild<QCheckBox*>(QStringLiteral("CheckBoxShuiYin"))->setChecked(false);
  tabs->setCurrentIndex(0);

  // A run: the busy panel while it works, then the report. The watcher never waits in a
  // nested loop of its own: the report box runs one, and the two would wait for each other.
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(3);
  // Each flag makes its picture be taken once; each timer measures how long a state has been
  // visible before the picture is taken.
  bool shotBusy = false, shotReport = false;
  QElapsedTimer busySeen, reportSeen;
  auto grab = [&](const QString& name) { SaveScreenOf(window, outDir, name, suffix); };
  std::function<void()> watch;
  // watch is a std::function so it can queue itself again every 30 ms until the report has been
  // captured.
  watch = [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      // Any visible message box with a Yes button is taken as the confirmation and answered at
      // once.
      if (box->standardButtons() & QMessageBox::Yes) {
        box->button(QMessageBox::Yes)->click();  // the confirmation
      } else if (!reportSeen.isValid()) {
        reportSeen.start();
      } else if (reportSeen.elapsed() > 300) {
        grab(QStringLiteral("report"));
        shotReport = true;
        box->button(QMessageBox::Ok)->click();
      }
    }
    // The busy panel must stay visible for more than 150 ms before its picture is taken; a run
    // that ends sooner leaves no busy picture.
    if (!shotBusy && window.findChild<QWidget*>(QStringLiteral("PanelState"))->isVisible()) {
      if (!busySeen.isValid()) busySeen.start();
      else if (busySeen.elapsed() > 150) {
        grab(QStringLiteral("busy"));
        shotBusy = true;
      }
    }
    if (!shotReport) QTimer::singleShot(30, watch);
  };
  // Polling starts before the start button is clicked, so it is already running if the click
  // blocks in a dialog's loop.
  QTimer::singleShot(30, watch);
  window.findChild<QToolButton*>(QStringLiteral("BtnStartConvert"))->click();
  while (window.running() || !shotReport) Settle(50);
  window.close();
  return 0;
}
