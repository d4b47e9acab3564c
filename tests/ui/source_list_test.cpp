// The source list and the preview through the real window: adding by drop, the header box,
// sorting, removal and keys; the preview's modes, size label, cache and stale results.

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "ui/image_view.h"
#include "ui/previewer.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace quodra {
namespace {

using test::Child;
namespace fs = std::filesystem;

class SourceList : public ::testing::Test, public test::WindowFixture {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    if (window) Close();
  }
  void Drop(const std::vector<std::string>& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    mime->setUrls(urls);
    QWidget* viewport = List()->viewport();
    // As a file manager's drop comes: entering first, then the drop.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    window->sourceAdder().waitIdle();
    delete mime;
  }
  QTreeView* List() { return Child<QTreeView>(*window, "ListViewFiles"); }
  QCheckBox* Box() { return Child<QCheckBox>(*window, "RzCheckBoxSelAll"); }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& r : window->sourceModel().rows()) out.push_back(r.Info.Name);
    return out;
  }
  void Select(int row) {
    List()->selectionModel()->select(window->sourceModel().index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  ui::TImageView* Preview() { return Child<ui::TImageView>(*window, "ImagePrev"); }
  QString SizeLabel() { return Child<QLabel>(*window, "LabelOutputSize")->text(); }
  void Settle() {
    window->previewer().waitIdle();
    QApplication::processEvents();
  }
};

TEST_F(SourceList, DropAddsPicturesAndFoldersOnly) {
  test::TempDir src;
  const std::string a = test::WritePicture(src, "a.bmp", 8, 6);
  const std::string upper = test::WritePicture(src, "B.JPG", 6, 4);
  test::WriteFileBytes(src / "clip.wmv", {'R', 'I', 'F', 'F'});
  test::WriteFileBytes(src / "notes.png", {'t', 'e', 'x', 't'});  // a text file with a picture's name
  fs::create_directories(src / "album/2023");
  test::WritePicture(src, "album/z.png", 4, 4);
  test::WritePicture(src, "album/2023/m.bmp", 4, 4);
  test::WriteFileBytes(src / "album/readme.txt", {'x'});

  Drop({src / "clip.wmv", a, upper, src / "notes.png"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.bmp", "B.JPG"}));
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "无法读取而跳过的文件: 1");
  EXPECT_EQ(Box()->checkState(), Qt::Checked) << "adding to an empty list";
  EXPECT_EQ(window->sourceModel().rows()[0].SizeText, "8x6  24bit");
  EXPECT_EQ(window->sourceModel().rows()[0].Info.Folder, src.Path().string() + "/");

  // A folder adds the pictures inside it and below it, in name order; the list had rows, so
  // the header box shows mixed although every row is checked.
  Box()->click();
  EXPECT_EQ(Box()->checkState(), Qt::Unchecked);
  Drop({src / "album"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.bmp", "B.JPG", "m.bmp", "z.png"}));
  EXPECT_EQ(Box()->checkState(), Qt::PartiallyChecked);
  // The same file twice is two rows.
  Drop({a});
  EXPECT_EQ(window->sourceModel().rowCount(), 5);
}

TEST_F(SourceList, HeaderBoxSortingRemovalAndKeys) {
  test::TempDir src;
  Add({test::WritePicture(src, "wide.bmp", 1024, 8), test::WritePicture(src, "b.bmp", 640, 480),
       test::WritePicture(src, "C.bmp", 8, 8)});
  // The user's clicks go between checked and unchecked; a mixed box becomes checked.
  window->sourceModel().setData(window->sourceModel().index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(Box()->checkState(), Qt::PartiallyChecked);
  Box()->click();
  EXPECT_EQ(Box()->checkState(), Qt::Checked);
  EXPECT_TRUE(window->sourceModel().rows()[1].Info.Checked);
  Box()->click();
  EXPECT_FALSE(window->sourceModel().hasChecked());

  // Sorting: the size column as text (1024... before 640...), a second click reverses,
  // another column starts ascending; names ignore case.
  QHeaderView* header = List()->header();
  Q_EMIT header->sectionClicked(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"wide.bmp", "b.bmp", "C.bmp"}));
  Q_EMIT header->sectionClicked(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"C.bmp", "b.bmp", "wide.bmp"}));
  Q_EMIT header->sectionClicked(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.bmp", "C.bmp", "wide.bmp"}));

  // Delete asks MS_Del1 and removes the checked rows only, whatever is highlighted.
  window->sourceModel().setChecked(1, true);
  Select(0);
  boxes.answers = {false};
  QTest::keyClick(List(), Qt::Key_Delete);
  EXPECT_EQ(boxes.LastText(), "从列表中移除选择的源文件，确定吗？");
  EXPECT_EQ(window->sourceModel().rowCount(), 3);
  QTest::keyClick(List(), Qt::Key_Delete);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.bmp", "wide.bmp"}));
  EXPECT_EQ(Box()->checkState(), Qt::Unchecked);
  // With nothing checked the question comes and nothing goes.
  QTest::keyClick(List(), Qt::Key_Delete);
  EXPECT_EQ(window->sourceModel().rowCount(), 2);
  Child<QAction>(*window, "M_DeleteAll")->setEnabled(true);
  Child<QAction>(*window, "M_DeleteAll")->trigger();
  EXPECT_EQ(boxes.LastText(), "从列表中移除所有源文件，确定吗？");
  EXPECT_EQ(window->sourceModel().rowCount(), 0);
}

TEST_F(SourceList, PreviewModesSizesCacheAndStaleResults) {
  test::TempDir src;
  Add({test::WritePicture(src, "big.bmp", 2000, 1500, 1), test::WritePicture(src, "small.bmp", 60, 40, 2)});
  auto* mode = Child<QComboBox>(*window, "ComboBoxView");
  EXPECT_EQ(SizeLabel(), "尺寸: N/A");

  // Source mode: the original size, a picture reduced to 500 pixels, cached in the row.
  Select(0);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 2000x1500");
  EXPECT_EQ(Preview()->picture().size(), QSize(500, 375));
  const TIEBitmap* cached = window->sourceModel().rows()[0].Preview.get();
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->Width(), 500);

  // Converted mode follows every setting change.
  mode->setCurrentIndex(1);
  Child<QCheckBox>(*window, "CheckBoxResize")->setChecked(true);
  Child<QSpinBox>(*window, "RzSpinEditScale")->setValue(50);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 1000x750");
  EXPECT_EQ(Preview()->picture().size(), QSize(500, 375));
  Child<QCheckBox>(*window, "CheckBoxResize")->setChecked(false);
  Child<QCheckBox>(*window, "CheckBoxRotate")->setChecked(true);  // a quarter turn
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 1500x2000");
  EXPECT_EQ(Preview()->picture().size(), QSize(375, 500));
  // Fit without fill: the label gives the size the file gets, not the box.
  Child<QCheckBox>(*window, "CheckBoxRotate")->setChecked(false);
  Child<QCheckBox>(*window, "CheckBoxResize")->setChecked(true);
  Child<ui::TRadioGroup>(*window, "RadioGroupResize")->setItemIndex(1);
  Child<ui::TRadioGroup>(*window, "RadioGroupSize")->setItemIndex(2);
  Child<QSpinBox>(*window, "SpinEditWidth")->setValue(640);
  Child<QSpinBox>(*window, "SpinEditHeight")->setValue(640);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 640x480");
  Child<QCheckBox>(*window, "CheckBoxFill")->setChecked(true);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 640x640");

  // Source mode does not redraw for a setting; converted mode does.
  QSignalSpy shown(&window->previewer(), &ui::TPreviewer::shown);
  mode->setCurrentIndex(0);
  Settle();
  const int afterSwitch = shown.count();
  Child<ui::TRadioGroup>(*window, "RadioGroupBright")->setItemIndex(0);
  Child<QSpinBox>(*window, "SpinEditBrightValue")->setValue(20);
  Settle();
  EXPECT_EQ(shown.count(), afterSwitch);

  // "None" clears; highlighting another row then does nothing, and going back to the
  // source mode shows the row highlighted before.
  mode->setCurrentIndex(2);
  EXPECT_FALSE(Preview()->hasPicture());
  EXPECT_EQ(SizeLabel(), "尺寸: N/A");
  Select(1);
  Settle();
  EXPECT_FALSE(Preview()->hasPicture());
  mode->setCurrentIndex(0);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 2000x1500");

  // A row is read once: its picture is shown from the cache at once.
  Select(0);
  Select(1);
  Settle();
  EXPECT_EQ(Preview()->picture().size(), QSize(60, 40));
  Select(0);
  EXPECT_EQ(Preview()->picture().size(), QSize(500, 375)) << "no read needed";
  EXPECT_EQ(window->sourceModel().rows()[0].Preview.get(), cached);

  // A result overtaken by a newer highlight is dropped: the big file's first read finishes
  // after the small one was chosen, and the small one stays.
  Drop({src / "big.bmp"});
  Select(2);
  Select(1);
  Settle();
  EXPECT_EQ(SizeLabel(), "尺寸: 60x40");
  EXPECT_EQ(Preview()->picture().size(), QSize(60, 40));
  EXPECT_EQ(window->sourceModel().rows()[2].Preview->Width(), 500) << "the row keeps what was read";

  // Removing the shown row clears the preview.
  Child<QAction>(*window, "M_SelNone")->setEnabled(true);
  Child<QAction>(*window, "M_SelNone")->trigger();
  window->sourceModel().setChecked(1, true);
  Child<QAction>(*window, "M_DeleteSelected")->setEnabled(true);
  Child<QAction>(*window, "M_DeleteSelected")->trigger();
  EXPECT_FALSE(Preview()->hasPicture());
  EXPECT_EQ(SizeLabel(), "尺寸: N/A");
}

}  // namespace
}  // namespace quodra
