// The source open dialog: its filters, the threaded preview of the highlighted file with a
// frame strip for multi-frame files, and the frame a choice gives.

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeView>
#include <QThreadPool>
#include <QTimer>

#include "ui/image_view.h"
#include "ui/open_image_dialog.h"
#include "ui_test_support.h"

namespace quodra {
namespace {

using test::Child;

class OpenDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir;
    // Three frames of different colours, each 40 x 30; and a large plain picture, small on
    // disk, whose reading takes a while.
    const std::string program =
        "import sys\n"
        "from PIL import Image\n"
        "frames = [Image.new('RGB', (40, 30), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]\n"
        "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=100)\n"
        "Image.new('RGB', (4000, 3000), (90, 120, 200)).save(sys.argv[2])\n";
    std::string output;
    ASSERT_EQ(test::RunPython(program, {*dir / "three.gif", *dir / "slow.png"}, &output), 0) << output;
    test::WritePicture(*dir, "single.png", 24, 16);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static QString File(const char* name) { return QString::fromStdString(*dir / name); }

  // Highlights a file as the dialog's list does, and waits for the threaded read to show it.
  static void Highlight(ui::TOpenImageDialog& d, const QString& file, bool frames) {
    QSignalSpy shown(&d, &ui::TOpenImageDialog::previewShown);
    QSignalSpy strip(&d, &ui::TOpenImageDialog::framesShown);
    Q_EMIT d.currentChanged(file);
    ASSERT_TRUE(shown.count() > 0 || shown.wait(5000));
    if (frames) {
      ASSERT_TRUE(strip.count() > 0 || strip.wait(5000));
    }
  }
  static void PickFrame(ui::TOpenImageDialog& d, int frame) {
    auto* strip = Child<QListWidget>(d, "ListFrames");
    QListWidgetItem* item = strip->item(frame);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualItemRect(item).center());
  }
  // Types the names into the dialog's file name field, as a multiple choice is written.
  static void Choose(ui::TOpenImageDialog& d, const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
    d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(QLatin1Char(' ')));
    QPushButton* open = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    ASSERT_TRUE(open->isEnabled());
    open->click();
  }

  static test::TempDir* dir;
};
test::TempDir* OpenDialog::dir = nullptr;

TEST_F(OpenDialog, FiltersOfferEveryReadableFormatButNoVideo) {
  const auto patterns = [](const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    return filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '));
  };
  const QStringList filters = ui::TOpenImageDialog::pictureFilters();
  ASSERT_GT(filters.size(), 5);
  const QStringList all = patterns(filters.first());
  for (const char* p : {"*.jpg", "*.jpeg", "*.png", "*.gif", "*.tif", "*.heic", "*.webp", "*.nef", "*.pcx", "*.dcx"})
    EXPECT_TRUE(all.contains(QLatin1String(p))) << p;
  for (const QString& f : filters) {
    for (const char* p : {"*.avi", "*.wmv", "*.mpg", "*.mpeg", "*.pdf", "*.svg"})
      EXPECT_FALSE(patterns(f).contains(QLatin1String(p))) << p;
    for (const QString& p : patterns(f)) EXPECT_TRUE(all.contains(p)) << p.toStdString();
  }
  EXPECT_TRUE(filters.contains(QStringLiteral("JPEG Image (*.jpg *.jpeg *.jpe *.jif)")));
}

TEST_F(OpenDialog, PreviewFollowsTheHighlightAndDropsStaleReads) {
  ui::TOpenImageDialog d(nullptr, QString::fromStdString(dir->Path().string()));
  d.show();
  EXPECT_EQ(d.windowTitle(), QStringLiteral("选择图片文件"));
  auto* view = Child<ui::TImageView>(d, "ImagePreview");
  auto* size = Child<QLabel>(d, "LabelSize");
  auto* strip = Child<QListWidget>(d, "ListFrames");

  Highlight(d, File("three.gif"), true);
  EXPECT_EQ(d.previewedFile(), File("three.gif"));
  EXPECT_TRUE(view->hasPicture());
  EXPECT_TRUE(size->text().startsWith(QStringLiteral("40x30  "))) << size->text().toStdString();
  ASSERT_EQ(strip->count(), 3);
  EXPECT_TRUE(strip->isVisibleTo(&d));
  // The third frame's thumbnail is the blue one.
  const QImage third = strip->item(2)->icon().pixmap(64, 64).toImage();
  const QColor centre = third.pixelColor(third.width() / 2, third.height() / 2);
  EXPECT_GT(centre.blue(), 200);
  EXPECT_LT(centre.red(), 50);
  // Picking a frame shows it in the large view.
  PickFrame(d, 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->picture().pixelColor(20, 15).blue() > 200; }, 5000));

  // Highlights that move on before their reads end (a large picture takes longest): only
  // the newest file is shown, whichever read ends last.
  Q_EMIT d.currentChanged(File("three.gif"));
  Q_EMIT d.currentChanged(File("slow.png"));
  Highlight(d, File("single.png"), false);
  QThreadPool::globalInstance()->waitForDone(10000);
  QApplication::processEvents();
  EXPECT_EQ(size->text().toStdString(), "24x16  24bit");
  EXPECT_EQ(view->picture().size(), QSize(24, 16));
  EXPECT_FALSE(strip->isVisibleTo(&d));
  EXPECT_EQ(strip->count(), 0);
}

TEST_F(OpenDialog, ChosenFrameCountsOnlyForOneFile) {
  // Through the convenience call, as the add command uses it: the dialog runs modally.
  QStringList files;
  int frame = -1;
  QTimer::singleShot(0, [] {
    // A failed step below still ends the modal dialog, so the test fails instead of waiting.
    const auto closeLeftOpen = qScopeGuard([] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    auto* d = qobject_cast<ui::TOpenImageDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    Highlight(*d, File("three.gif"), true);
    PickFrame(*d, 2);
    Choose(*d, {QStringLiteral("three.gif")});
  });
  ASSERT_TRUE(ui::TOpenImageDialog::getFiles(nullptr, QString::fromStdString(dir->Path().string()), &files, &frame));
  EXPECT_EQ(files, QStringList({File("three.gif")}));
  EXPECT_EQ(frame, 2);

  ui::TOpenImageDialog d(nullptr, QString::fromStdString(dir->Path().string()));
  d.show();
  Highlight(d, File("three.gif"), true);
  EXPECT_EQ(d.selectedFrame(), 0);  // nothing picked yet
  PickFrame(d, 1);
  Choose(d, {QStringLiteral("three.gif"), QStringLiteral("single.png")});
  EXPECT_EQ(d.selectedFiles().size(), 2);
  EXPECT_EQ(d.selectedFrame(), 0);

  // Cancelling gives nothing.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  EXPECT_FALSE(ui::TOpenImageDialog::getFiles(nullptr, QString(), &files, &frame));
}

// The add command (here by its Insert key on the list) puts the chosen frame into the list.
TEST_F(OpenDialog, AddCommandAddsTheChosenFrame) {
  test::WindowFixture f;
  f.Open();
  QTimer::singleShot(0, [] {
    const auto closeLeftOpen = qScopeGuard([] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    auto* d = qobject_cast<ui::TOpenImageDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->setDirectory(QString::fromStdString(dir->Path().string()));
    Highlight(*d, File("three.gif"), true);
    PickFrame(*d, 2);
    Choose(*d, {QStringLiteral("three.gif")});
  });
  auto* list = Child<QTreeView>(*f.window, "ListViewFiles");
  QTest::keyClick(list, Qt::Key_Insert);
  f.window->sourceAdder().waitIdle();
  ASSERT_EQ(f.window->sourceModel().rowCount(), 1);
  const auto& row = f.window->sourceModel().rows()[0];
  EXPECT_EQ(row.Info.Name, "three.gif");
  EXPECT_EQ(row.Info.FrameIndex, 2);
  EXPECT_EQ(row.SizeText.rfind("40x30", 0), 0u) << row.SizeText;
  EXPECT_EQ(f.window->currentSettings().LastSourceFolder, dir->Path().string() + "/");
  f.Close();
}

}  // namespace
}  // namespace quodra
