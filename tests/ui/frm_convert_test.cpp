// The main window driven through its real widgets: option controls per output format, the
// remembered list entries, menus, the watermark tab, runs, and what is kept between starts.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "ui/desktop.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace quodra {
namespace {

using test::Child;
namespace fs = std::filesystem;

class MainWindow : public ::testing::Test, public test::WindowFixture {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    // A test may reset `window` itself, for example after closing it during a run. Close is then
    // skipped.
    if (window) Close();
  }
  QComboBox* Type() { return Child<QComboBox>(*window, "ComboBoxType"); }
  QComboBox* Com() { return Child<QComboBox>(*window, "ComboBoxCom"); }
  bool Shown(const char* name) {
    QWidget* w = Child<QWidget>(*window, name);
    // Visibility is judged relative to the window, and a missing child counts as not shown.
    return w && w->isVisibleTo(window.get());
  }
  // Six pictures large enough that a run takes a moment, in the list, converting into `out`.
  void SlowList(const test::TempDir& src, const test::TempDir& out, int format) {
    std::vector<std::string> files;
    // Each picture is 900x700 with its own seed, named p0.png to p5.png.
    for (int i = 0; i < 6; ++i)
      files.push_back(test::WritePicture(src, "p" + std::to_string(i) + ".png", 900, 700, i + 1));
    Add(files);
    Destination(out.Path().string());
    Type()->setCurrentIndex(format);
  }
  // Runs `act` the first `times` times the run's bar moves.
  QMetaObject::Connection OnProgress(int times, std::function<void()> act) {
    // The counter lives in a shared_ptr so the copied lambda owns it after this returns. `v > 0`
    // ignores the bar's reset to zero. After `times` calls the slot stays connected but does
    // nothing, so callers disconnect it when the next run must not trigger it.
    auto count = std::make_shared<int>(0);
    return QObject::connect(Child<QProgressBar>(*window, "ProgressBarDo"), &QProgressBar::valueChanged,
                            [count, times, act](int v) {
                              if (v > 0 && *count < times) {
                                ++*count;
                                act();
                              }
                            });
  }
  std::string Destination(const std::string& folder) {
    // The folder is typed into the combo's edit text, as a person would type a path. It is
    // returned so a caller can reuse it.
    Child<QComboBox>(*window, "ComboBoxPath")->setEditText(QString::fromStdString(folder));
    return folder;
  }
};

// Which controls show for each output format, what the per-format list holds and which
// entry it shows, and the status text.
struct FormatCase {
  // The position in ComboBoxType's list.
  int index;
  const char* label;   // "品质:", "压缩:" or "" (no list)
  int entries;
  const char* selected;
  bool exif, merge, paper, margin;
  const char* status;  // message key text expected in the status bar
};

TEST_F(MainWindow, ControlsFollowTheOutputFormat) {
  const FormatCase cases[] = {
      {0, "", 0, "", true, false, false, false, "输出格式范围以外的文件将被转换为JPEG格式。"},
      {1, "", 0, "", false, false, false, false, "准备"},
      {2, "品质:", 19, "90", true, false, false, false, "准备"},
      {3, "压缩:", 10, "5", false, false, false, false, "准备"},
      {4, "", 0, "", false, false, false, false, "GIF输出为每个源文件写一帧；动画的其他帧可用 quodra-cli --frame N 转换。"},
      {5, "压缩:", 10, "TIFF_CCITT1D(B/W)", false, true, false, false, "准备"},
      {6, "", 0, "", false, false, false, false, "准备"},
      {7, "", 0, "", false, false, false, false, "准备"},
      {8, "", 0, "", false, false, false, false, "准备"},
      {9, "压缩:", 19, "7", false, false, false, false, "准备"},
      {10, "压缩:", 19, "7", false, false, false, false, "准备"},
      {11, "", 0, "", false, true, false, false, "准备"},
      {12, "", 0, "", false, false, false, false, "准备"},
      {13, "压缩:", 6, "PDF_LZW", false, true, true, true, "钩选“合并输出”可把所有图片合并为一个PDF文档；在终端中可用 quodra-cli --merge。"},
      {14, "压缩:", 4, "PS_JPEG", false, true, true, false, "准备"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.index);
    Type()->setCurrentIndex(c.index);
    // The list and its label show only when `label` is non-empty. Which label shows follows the
    // label text.
    const bool list = c.label[0] != '\0';
    EXPECT_EQ(Shown("ComboBoxCom"), list);
    EXPECT_EQ(Shown("LabelQuality"), list && QString::fromUtf8(c.label) == "品质:");
    EXPECT_EQ(Shown("LabelCompress"), list && QString::fromUtf8(c.label) == "压缩:");
    if (list) {
      EXPECT_EQ(Com()->count(), c.entries);
      // For example, JPEG (index 2) offers 19 quality entries with "90" current, and PNG (index 3)
      // offers 10 compression entries with "5" current.
      EXPECT_EQ(Com()->currentText(), QString::fromUtf8(c.selected));
    }
    EXPECT_EQ(Shown("CheckBoxExif"), c.exif);
    EXPECT_EQ(Shown("CheckBoxInOne"), c.merge);
    EXPECT_EQ(Shown("ComboBoxPaper"), c.paper);
    EXPECT_EQ(Shown("LabelPaper"), c.paper);
    EXPECT_EQ(Shown("SpinEditMargin"), c.margin);
    EXPECT_EQ(Shown("LabelCm"), c.margin);
    // The status bar text changes with the format: hints for original-format (index 0), GIF (index
    // 4) and PDF (index 13) output, and "准备" for the others.
    EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), QString::fromUtf8(c.status));
  }
  // The EXIF box takes the list's place where there is no list (original format).
  Type()->setCurrentIndex(0);
  const QPoint exifAtOriginal = Child<QWidget>(*window, "CheckBoxExif")->pos();
  Type()->setCurrentIndex(2);
  // Events are processed so the layout has moved the EXIF box before its position is read.
  QApplication::processEvents();
  // At JPEG the EXIF box sits no higher than it did at the original format, and below the list.
  EXPECT_GT(Child<QWidget>(*window, "CheckBoxExif")->pos().y(), exifAtOriginal.y() - 1);
  EXPECT_GT(Child<QWidget>(*window, "CheckBoxExif")->pos().y(), Com()->pos().y());
}

TEST_F(MainWindow, EachFormatFamilyRemembersItsEntry) {
  Type()->setCurrentIndex(2);  // JPEG
  Com()->setCurrentIndex(Com()->findText("75"));
  Type()->setCurrentIndex(3);  // PNG
  // Switching to PNG shows its own default entry, not JPEG's "75".
  EXPECT_EQ(Com()->currentText(), "5");
  Com()->setCurrentIndex(Com()->findText("9"));
  Type()->setCurrentIndex(2);
  EXPECT_EQ(Com()->currentText(), "75");
  Type()->setCurrentIndex(3);
  EXPECT_EQ(Com()->currentText(), "9");
  // Formats 9 and 10 share one remembered entry, so "20" set at 9 shows at 10.
  Type()->setCurrentIndex(9);  // JP2 and J2K share one entry
  Com()->setCurrentIndex(Com()->findText("20"));
  Type()->setCurrentIndex(10);
  EXPECT_EQ(Com()->currentText(), "20");
  EXPECT_EQ(window->currentSettings().CompressionEntry(), "20");
}

TEST_F(MainWindow, DpiBoxAndResizePages) {
  auto* dpi = Child<QCheckBox>(*window, "CheckBoxDPI");
  auto* dpiValue = Child<QSpinBox>(*window, "SpinEditDPI");
  // The DPI value is disabled until its box is checked. The click lands near the box's left edge.
  EXPECT_FALSE(dpiValue->isEnabled());
  QTest::mouseClick(dpi, Qt::LeftButton, {}, QPoint(5, dpi->height() / 2));
  EXPECT_TRUE(dpiValue->isEnabled());
  dpiValue->setValue(1000);
  // 500 is the upper bound of the DPI field.
  EXPECT_EQ(dpiValue->value(), 500) << "a value outside the box goes to the nearer bound";

  Child<QTabWidget>(*window, "RzPageControl1")->setCurrentIndex(1);
  EXPECT_FALSE(Shown("PanelOptinSize"));
  EXPECT_FALSE(Shown("ComboBoxRote"));
  Child<QCheckBox>(*window, "CheckBoxRotate")->setChecked(true);
  // The rotation choice and the resize panel each appear only when their box is checked.
  EXPECT_TRUE(Shown("ComboBoxRote"));
  Child<QCheckBox>(*window, "CheckBoxResize")->setChecked(true);
  EXPECT_TRUE(Shown("PanelOptinSize"));
  EXPECT_TRUE(Shown("RzSpinEditScale"));
  EXPECT_FALSE(Shown("SpinEditWidth"));
  auto* mode = Child<ui::TRadioGroup>(*window, "RadioGroupResize");
  // The window is activated so the key press goes to the focused radio button.
  window->activateWindow();
  mode->button(0)->setFocus();
  QTest::keyClick(mode->button(0), Qt::Key_Right);  // the keyboard moves to "指定尺寸"
  EXPECT_EQ(mode->itemIndex(), 1);
  EXPECT_TRUE(Shown("SpinEditWidth"));
  EXPECT_FALSE(Shown("RzSpinEditScale"));
  EXPECT_FALSE(Shown("CheckBoxFill"));
  // Only size mode 2 shows the fill option and the colour panel.
  Child<ui::TRadioGroup>(*window, "RadioGroupSize")->button(2)->click();
  EXPECT_TRUE(Shown("CheckBoxFill"));
  EXPECT_TRUE(Shown("PanelColor"));
  auto* scale = Child<QSpinBox>(*window, "RzSpinEditScale");
  scale->setValue(3);
  // 5 is the lower bound of the scale field, so 3 becomes 5.
  EXPECT_EQ(scale->value(), 5);

  Child<QTabWidget>(*window, "RzPageControl1")->setCurrentIndex(2);
  EXPECT_FALSE(Shown("SpinEditBrightValue"));
  // The brightness value and its label appear when item 0 is picked; the contrast value stays
  // hidden.
  Child<ui::TRadioGroup>(*window, "RadioGroupBright")->button(0)->click();
  EXPECT_TRUE(Shown("SpinEditBrightValue"));
  EXPECT_TRUE(Shown("LabelBrightValue"));
  EXPECT_FALSE(Shown("SpinEditContrastValue"));
}

TEST_F(MainWindow, MenuEntriesFollowTheList) {
  auto* menu = Child<QMenu>(*window, "M_Convert");
  auto enabled = [&](const char* name) {
    // The menu recomputes its entries' enabled states on aboutToShow, so the signal is emitted
    // before each read.
    Q_EMIT menu->aboutToShow();
    return Child<QAction>(*window, name)->isEnabled();
  };
  for (const char* name : {"M_DeleteSelected", "M_DeleteAll", "M_SelAll", "M_SelNone", "M_SelD", "M_SelWidth",
                           "M_SelHeight", "PM_Delete", "PM_DeleteAll", "PM_SelAll"})
    EXPECT_FALSE(enabled(name)) << name << " with an empty list";
  // Start stays enabled even with an empty list. The start checks then report what is missing.
  EXPECT_TRUE(enabled("M_Start"));

  test::TempDir src;
  Add({test::WritePicture(src, "a.bmp", 8, 6), test::WritePicture(src, "b.bmp", 6, 8)});
  ASSERT_EQ(window->sourceModel().rowCount(), 2);
  Child<QAction>(*window, "M_SelNone")->trigger();
  EXPECT_FALSE(enabled("M_DeleteSelected"));
  EXPECT_FALSE(enabled("PM_Delete"));
  // With rows but none checked, list-wide commands work but deleting the checked rows does not.
  for (const char* name : {"M_DeleteAll", "M_SelAll", "M_SelWidth", "PM_DeleteAll", "PM_SelHeight"})
    EXPECT_TRUE(enabled(name)) << name << " with rows none checked";
  window->sourceModel().setChecked(1, true);
  EXPECT_TRUE(enabled("M_DeleteSelected"));
  EXPECT_TRUE(enabled("PM_Delete"));
}

TEST_F(MainWindow, HidingTheOptionsKeepsTheTab) {
  auto* tabs = Child<QTabWidget>(*window, "RzPageControl1");
  auto* panel = Child<QWidget>(*window, "PanelOptions");
  tabs->setCurrentIndex(3);
  // The options panel is 225 pixels high with its tabs and 27 pixels folded.
  EXPECT_EQ(panel->height(), 225);
  Child<QToolButton>(*window, "BtnHideShow")->click();
  QApplication::processEvents();
  EXPECT_FALSE(tabs->isVisible());
  EXPECT_EQ(panel->height(), 27);
  Child<QToolButton>(*window, "BtnHideShow")->click();
  QApplication::processEvents();
  EXPECT_TRUE(tabs->isVisible());
  EXPECT_EQ(panel->height(), 225);
  // Folding and unfolding keeps the tab that was current.
  EXPECT_EQ(tabs->currentIndex(), 3);
}

TEST_F(MainWindow, WatermarkSwitchAndPositions) {
  Child<QTabWidget>(*window, "RzPageControl1")->setCurrentIndex(3);
  for (const char* name : {"BtnSelFile", "BtnWriteText", "BtnSaveWM", "GroupBoxPos", "RzSpinEditTrans", "ImageWM"})
    EXPECT_FALSE(Shown(name)) << name;
  Child<QCheckBox>(*window, "CheckBoxShuiYin")->setChecked(true);
  for (const char* name : {"BtnSelFile", "BtnWriteText", "BtnSaveWM", "GroupBoxPos", "RzSpinEditTrans", "ImageWM",
                           "LabelWmSize"})
    EXPECT_TRUE(Shown(name)) << name;
  EXPECT_EQ(Child<QLabel>(*window, "LabelWmSize")->text(), "尺寸: N/A");

  auto* x = Child<QSpinBox>(*window, "RzSpinEditLR");
  auto* y = Child<QSpinBox>(*window, "RzSpinEditTB");
  // Position 5, the centre, disables both offsets.
  EXPECT_TRUE(Child<QToolButton>(*window, "BtnPos5")->isChecked()) << "the centre at start";
  EXPECT_FALSE(x->isEnabled());
  EXPECT_FALSE(y->isEnabled());
  Child<QToolButton>(*window, "BtnPos1")->click();
  EXPECT_TRUE(x->isEnabled());
  EXPECT_TRUE(y->isEnabled());
  x->setValue(30);
  y->setValue(40);
  // Going back to the centre resets both offsets to 0, not just disables them.
  Child<QToolButton>(*window, "BtnPos5")->click();
  EXPECT_FALSE(x->isEnabled());
  EXPECT_FALSE(y->isEnabled());
  EXPECT_EQ(x->value(), 0);
  EXPECT_EQ(y->value(), 0);
  // Positions 2 and 8 keep only the vertical offset: the horizontal one is disabled and reset to
  // 0, while the vertical one keeps 25.
  for (const char* pos : {"BtnPos2", "BtnPos8"}) {
    Child<QToolButton>(*window, "BtnPos1")->click();
    x->setValue(15);
    y->setValue(25);
    Child<QToolButton>(*window, pos)->click();
    EXPECT_FALSE(x->isEnabled()) << pos;
    EXPECT_TRUE(y->isEnabled()) << pos;
    EXPECT_EQ(x->value(), 0) << pos;
    EXPECT_EQ(y->value(), 25) << pos;
  }
  EXPECT_EQ(window->currentSettings().WatermarkPosition, 8);
  // Position 4 enables only the horizontal offset.
  Child<QToolButton>(*window, "BtnPos4")->click();
  EXPECT_TRUE(x->isEnabled());
  EXPECT_FALSE(y->isEnabled());

  // A picture file becomes the watermark; an unreadable one removes it with a message.
  test::TempDir src;
  window->loadWatermarkFile(QString::fromStdString(test::WritePicture(src, "logo.png", 20, 10)));
  // wait() runs the event loop for up to ten seconds until watermarkLoaded is emitted. The second
  // wait needs a new emission.
  QSignalSpy loaded(window.get(), &ui::TFrmConvert::watermarkLoaded);
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(Child<QLabel>(*window, "LabelWmSize")->text(), "尺寸: 20x10");
  // Three bytes of text are not a picture. Loading them clears the watermark, resets the size
  // label and shows an error box.
  test::WriteFileBytes(src / "bad.png", {'n', 'o', 't'});
  window->loadWatermarkFile(QString::fromStdString(src / "bad.png"));
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(Child<QLabel>(*window, "LabelWmSize")->text(), "尺寸: N/A");
  EXPECT_TRUE(window->watermarkPicture().IsEmpty());
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().Caption, "错误");
  EXPECT_EQ(boxes.boxes.back().Text, "文件打开错误");
}

TEST_F(MainWindow, StartCommandChecks) {
  test::TempDir src;
  Destination(src.Path().string());
  // The checks are tried in order: an empty list, no checked row, a missing destination and then
  // the confirmation. Each check stops the start with one box.
  RunAndWait();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].Caption, "提示");
  EXPECT_EQ(boxes.boxes[0].Text, "请先添加需要转换的源文件");

  Add({test::WritePicture(src, "a.bmp", 8, 8)});
  Child<QAction>(*window, "M_SelNone")->trigger();
  RunAndWait();
  EXPECT_EQ(boxes.LastText(), "请钩选需要转换的源文件");

  Child<QAction>(*window, "M_SelAll")->trigger();
  Destination("");
  RunAndWait();
  // An empty destination is reported as missing, with an empty name between the quotes.
  EXPECT_EQ(boxes.LastText(), "\"\"不存在！");
  Destination("/no/such/folder");
  RunAndWait();
  EXPECT_EQ(boxes.LastText(), "\"/no/such/folder\"不存在！");

  // The confirmation answered No: nothing happens.
  Destination(src.Path().string());
  // `answers` holds the replies to questions in order; this one answers No to the confirmation.
  boxes.answers = {false};
  RunAndWait();
  EXPECT_EQ(boxes.LastText(), "将要进行文件转换，确实要这样执行吗？");
  EXPECT_FALSE(window->running());
  // The source sits in the destination folder, so a converted copy would have been named a_1.bmp.
  // Its absence shows that nothing was written.
  EXPECT_FALSE(fs::exists(src / "a_1.bmp"));
}

int PdfPages(const std::string& path) {
  std::string out;
  // Returns -1 when pdfinfo fails or prints no "Pages:" line. `rfind(..., 0) == 0` tests that the
  // line starts with it, and stoi skips the spaces after the colon.
  if (test::RunCommand("pdfinfo " + test::ShellQuote(path) + " 2>/dev/null", &out) != 0) return -1;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  return -1;
}

TEST_F(MainWindow, RunOverAMixedListToAMergedPdf) {
  if (!test::HaveCommand("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
  test::TempDir src, out;
  const std::string a = test::WritePicture(src, "scan.bmp", 40, 30, 1);
  // This file holds only the PNG signature and the start of a header chunk, so it is rejected when
  // added and counted as skipped.
  test::WriteFileBytes(src / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13});
  const std::string c = test::WritePicture(src, "c.png", 30, 40, 2);
  const std::string gone = test::WritePicture(src, "gone.bmp", 10, 10, 3);
  Add({a, src / "broken.png", c, gone});
  // A file that passed the header read but vanished before the run, and one that is damaged.
  ASSERT_EQ(window->sourceModel().rowCount(), 3) << "the damaged PNG is skipped when added";
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "无法读取而跳过的文件: 1");
  // gone.bmp passed the header read when added and is deleted before the run, so converting it
  // fails.
  fs::remove(gone);
  // scan.pdf already exists, so the merged document, named after the first row, becomes
  // scan_1.pdf.
  test::WriteFileBytes(out / "scan.pdf", {'x'});  // taken: the document becomes scan_1.pdf
  Destination(out.Path().string());
  Type()->setCurrentIndex(13);
  Child<QCheckBox>(*window, "CheckBoxInOne")->setChecked(true);

  std::vector<QString> states;
  boxes.onBox = [&](const ui::TBoxRequest&) {
    // Runs whenever a box is shown and records whether the busy panel was visible at that moment.
    states.push_back(Child<QWidget>(*window, "PanelState")->isVisible() ? "panel" : "hidden");
  };
  RunAndWait();
  // The run shows exactly two boxes: the confirmation and one error report that starts with the
  // vanished file's path.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].Text, "将要进行文件转换，确实要这样执行吗？");
  EXPECT_EQ(boxes.boxes[1].Kind, ui::TBoxKind::Error);
  EXPECT_EQ(boxes.boxes[1].Caption, "错误");
  EXPECT_TRUE(boxes.boxes[1].Text.startsWith("文件转换错误:\n" + QString::fromStdString(gone) + ": "))
      << boxes.boxes[1].Text.toStdString();
  EXPECT_EQ(states.back(), "hidden") << "the report comes after the busy panel is gone";
  // The two readable pictures become two pages.
  EXPECT_EQ(PdfPages(out / "scan_1.pdf"), 2);
  EXPECT_EQ(test::ReadFileBytes(out / "scan.pdf").size(), 1u) << "an existing file is never touched";
  EXPECT_TRUE(Child<QWidget>(*window, "PanelLeft")->isEnabled());
  // A successful run puts its destination at the front of the path history.
  EXPECT_EQ(window->pathHistory().Entries().front(), out.Path().string());
}

TEST_F(MainWindow, CancelQuestionPausesTheRun) {
  if (!test::HaveCommand("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
  test::TempDir src, out;
  SlowList(src, out, 13);
  Child<QCheckBox>(*window, "CheckBoxInOne")->setChecked(true);
  auto pressCancel = [this] { Child<QPushButton>(*window, "BtnCancel")->click(); };

  // No: the run goes on and converts every row.
  boxes.answers = {true, false};
  QMetaObject::Connection once = OnProgress(1, pressCancel);
  RunAndWait();
  // The connection is dropped so the next run is not cancelled by this one's slot.
  QObject::disconnect(once);
  ASSERT_GE(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[1].Text, "确实要取消转换吗？");
  EXPECT_EQ(boxes.boxes.back().Text, "文件转换成功");
  EXPECT_EQ(PdfPages(out / "p0.pdf"), 6);

  // Yes: the row in hand is finished, the rest untouched, the document closed and valid.
  boxes.boxes.clear();
  boxes.answers = {true, true};
  once = OnProgress(1, pressCancel);
  RunAndWait();
  QObject::disconnect(once);
  EXPECT_EQ(boxes.boxes[1].Text, "确实要取消转换吗？");
  EXPECT_EQ(boxes.boxes.back().Text, "转换被取消");
  // p0.pdf from the first run exists, so the document becomes p0_1.pdf. Cancelling mid-run leaves
  // between one and five pages.
  const int pages = PdfPages(out / "p0_1.pdf");
  EXPECT_GE(pages, 1);
  EXPECT_LT(pages, 6);
}

TEST_F(MainWindow, KeepFolderStructureOfAddedFolders) {
  test::TempDir src, out;
  for (const char* f : {"Photos/a.bmp", "Photos/2023/a.bmp", "Photos/2023/june/a.bmp"}) {
    fs::create_directories((src.Path() / f).parent_path());
    test::WritePicture(src, f, 6, 4);
  }
  test::WritePicture(src, "single.bmp", 6, 4);
  // Rows from an added folder keep their path below that folder. The single file goes to the top
  // of the destination.
  Add({src / "Photos", src / "single.bmp"});
  ASSERT_EQ(window->sourceModel().rowCount(), 4);
  Destination(out.Path().string());
  Type()->setCurrentIndex(3);
  auto* keep = Child<QCheckBox>(*window, "CheckBoxKeepFolders");
  EXPECT_FALSE(keep->isChecked()) << "off at start";
  keep->setChecked(true);
  RunAndWait();
  EXPECT_EQ(boxes.LastText(), "文件转换成功");
  for (const char* f : {"Photos/a.png", "Photos/2023/a.png", "Photos/2023/june/a.png", "single.png"})
    EXPECT_TRUE(fs::exists(out.Path() / f)) << f;
  // Merged output is one document: the status bar says the tree does not apply.
  Type()->setCurrentIndex(13);
  Child<QCheckBox>(*window, "CheckBoxInOne")->setChecked(true);
  // With merged PDF output, keeping folders brings a status note that the tree is not kept.
  // Unchecking the box brings back the merge hint.
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "合并输出写成一个文档，不保持文件夹结构。");
  keep->setChecked(false);
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "钩选“合并输出”可把所有图片合并为一个PDF文档；在终端中可用 quodra-cli --merge。");
}

TEST_F(MainWindow, ClosingDuringARunStopsItFirst) {
  test::TempDir src, out;
  SlowList(src, out, 3);
  // Answered No first: the window stays and the run goes on; then Yes.
  boxes.answers = {true, false, true};
  int closes = 0;
  // The first two bar movements each try to close the window.
  OnProgress(2, [&] {
    ++closes;
    window->close();
  });
  RunAndWait();
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(window->isVisible()) << "closed once the run had stopped";
  EXPECT_TRUE(fs::exists(config / "Convert.ini")) << "and its settings kept";
  size_t written = 0;
  // Counts the PNG files written. Stopping partway leaves at least one of the six and fewer than
  // all.
  for (const auto& e : fs::directory_iterator(out.Path())) written += e.path().extension() == ".png";
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, 6u);
  // The window is reset here so TearDown skips Close.
  window.reset();
}

// The test owns the fixture directly, so it can close and reopen the window over the same
// configuration folder.
TEST(MainWindowLife, SettingsHistoryAndWatermarkKeptBetweenStarts) {
  test::WindowFixture f;
  f.Open();
  // No files at all: start values.
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxType")->currentIndex(), 0);
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxColor")->currentText(), "24位真彩");
  EXPECT_EQ(Child<QSpinBox>(*f.window, "SpinEditDPI")->value(), 72);
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxPaper")->currentText(), "A4");
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxPath")->currentText(), "");
  EXPECT_EQ(Child<QLabel>(*f.window, "LabelOutputSize")->text(), "尺寸: N/A");

  test::TempDir src;
  const std::string pic = test::WritePicture(src, "a.bmp", 6, 4);
  Child<QComboBox>(*f.window, "ComboBoxType")->setCurrentIndex(2);
  Child<QComboBox>(*f.window, "ComboBoxCom")->setCurrentIndex(13);  // "75"
  Child<QComboBox>(*f.window, "ComboBoxColor")->setCurrentIndex(1);
  Child<QCheckBox>(*f.window, "CheckBoxResize")->setChecked(true);
  Child<ui::TRadioGroup>(*f.window, "RadioGroupResize")->setItemIndex(1);
  Child<QSpinBox>(*f.window, "SpinEditWidth")->setValue(800);
  Child<QToolButton>(*f.window, "BtnPos9")->click();
  Child<QSpinBox>(*f.window, "RzSpinEditLR")->setValue(10);
  // The brightness choice is set but not kept: after reopening it shows item 2.
  Child<ui::TRadioGroup>(*f.window, "RadioGroupBright")->setItemIndex(0);  // not kept
  f.window->loadWatermarkFile(QString::fromStdString(pic));
  QSignalSpy loaded(f.window.get(), &ui::TFrmConvert::watermarkLoaded);
  ASSERT_TRUE(loaded.wait(10000));
  // Eleven runs into eleven folders: the history keeps the ten newest, newest first.
  f.Add({pic});
  // TempDir cannot be copied, so each one is held through a pointer. All eleven folders exist
  // until the test ends.
  std::vector<std::unique_ptr<test::TempDir>> outs;
  for (int i = 0; i < 11; ++i) {
    outs.push_back(std::make_unique<test::TempDir>());
    Child<QComboBox>(*f.window, "ComboBoxPath")->setEditText(QString::fromStdString(outs.back()->Path().string()));
    f.RunAndWait();
  }
  // Eleven runs into eleven folders: the history keeps the ten newest, newest first, and outs[0]
  // is dropped.
  ASSERT_EQ(f.window->pathHistory().Entries().size(), 10u);
  EXPECT_EQ(f.window->pathHistory().Entries().front(), outs[10]->Path().string());
  EXPECT_EQ(f.window->pathHistory().Entries().back(), outs[1]->Path().string());
  f.Close();

  // Closing writes the settings, the watermark and the path history, whose first line is the
  // newest folder.
  EXPECT_TRUE(fs::exists(f.config / "Convert.ini"));
  EXPECT_TRUE(fs::exists(f.config / "Wpng.w"));
  std::ifstream his(f.config / "DPath.his");
  std::string first;
  std::getline(his, first);
  EXPECT_EQ(first, outs[10]->Path().string());

  f.Open();
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxType")->currentIndex(), 2);
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxCom")->currentText(), "75");
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxColor")->currentIndex(), 1);
  EXPECT_TRUE(Child<QCheckBox>(*f.window, "CheckBoxResize")->isChecked());
  EXPECT_EQ(Child<ui::TRadioGroup>(*f.window, "RadioGroupResize")->itemIndex(), 1);
  EXPECT_EQ(Child<QSpinBox>(*f.window, "SpinEditWidth")->value(), 800);
  EXPECT_TRUE(Child<QToolButton>(*f.window, "BtnPos9")->isChecked());
  EXPECT_EQ(Child<QSpinBox>(*f.window, "RzSpinEditLR")->value(), 10);
  EXPECT_EQ(Child<ui::TRadioGroup>(*f.window, "RadioGroupBright")->itemIndex(), 2);
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxPath")->currentText(), QString::fromStdString(outs[10]->Path().string()));
  EXPECT_EQ(Child<QComboBox>(*f.window, "ComboBoxPath")->count(), 10);
  // The watermark loaded from the 6x4 picture is restored at start.
  EXPECT_EQ(Child<QLabel>(*f.window, "LabelWmSize")->text(), "尺寸: 6x4");
  f.Close();
}

TEST_F(MainWindow, OpeningTheDestinationAndTheManual) {
  std::vector<QUrl> opened;
  // Replaces the desktop opener with a recorder that reports success. The last line resets it with
  // an empty function.
  ui::SetDesktopOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  test::TempDir out;
  Destination(out.Path().string());
  Child<QToolButton>(*window, "BtnOpenFolder")->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(out.Path().string())));
  Destination("/no/such");
  Child<QToolButton>(*window, "BtnOpenFolder")->click();
  // A missing folder opens nothing and shows a warning box instead.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(boxes.boxes.back().Kind, ui::TBoxKind::Warning);
  EXPECT_EQ(boxes.boxes.back().Caption, "警告");
  EXPECT_EQ(boxes.boxes.back().Text, "\"/no/such\" 不存在！");
  Child<QToolButton>(*window, "BtnHelp")->click();
  Child<QToolButton>(*window, "BtnHomePage")->click();
  ASSERT_EQ(opened.size(), 3u);
  // Help opens the local English manual, and the home page button opens a link whose fragment is
  // "about".
  EXPECT_TRUE(opened[1].toLocalFile().endsWith("docs/manual.en.html"));
  EXPECT_EQ(opened[2].fragment(), "about");
  ui::SetDesktopOpener({});
}

}  // namespace
}  // namespace quodra
