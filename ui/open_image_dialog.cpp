/*
 * Extends Qt's widget-based file dialog with a side panel that previews the highlighted file. Each
 * highlight bumps a generation, clears the panel and starts a pool task; the task reads the
 * picture, probes the file's frame count, then reads every frame as a thumbnail. Results come back
 * to the dialog's thread as queued calls through TShared. The tasks keep TShared alive by
 * shared_ptr, and the destructor nulls its Owner under the mutex. showPreview fills the strip with
 * blank items that showFrame then fills one by one. Picking a row reads that frame for the big
 * picture, and selectedFrame reports the pick once exec has returned.
 */
#include "ui/open_image_dialog.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QThreadPool>
#include <QTreeView>
#include <atomic>
#include <mutex>

#include "engine/pipeline.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "ui/bitmap_image.h"
#include "ui/image_view.h"
#include "ui/source_list.h"

namespace quodra::ui {

namespace {

// Side of a thumbnail in device-independent pixels; it is also the strip's icon size and, plus 44,
// its fixed height.
constexpr int kThumbSide = 64;
constexpr int kPanelWidth = 240;

// Video containers are not pictures, whatever a registry entry might say.
bool IsVideoExtension(const QString& ext) {
  // Matched case-insensitively, so "AVI" and "avi" both count as video.
  static const QStringList kVideo = {QStringLiteral("avi"), QStringLiteral("mpe"), QStringLiteral("mpg"),
                                     QStringLiteral("mpeg"), QStringLiteral("wmv")};
  return kVideo.contains(ext, Qt::CaseInsensitive);
}

// Every thumbnail is the same square, so the strip's items never change their size while
// the frames come in; they have as many pixels as the screen shows, so they stay sharp on
// a scaled screen.
QImage Thumbnail(const QImage& picture, qreal pixelRatio) {
  // Side in device pixels: at a ratio of 1.5 the side of 64 becomes 96.
  const int side = qRound(kThumbSide * pixelRatio);
  QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::transparent);
  // KeepAspectRatio: a 200x100 picture at side 64 scales to 64x32, which is then drawn centered at
  // y 16 on the transparent square.
  const QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&square);
  p.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
  p.end();
  // Set after painting, so the painter worked in device pixels while the image reports a logical
  // size of kThumbSide.
  square.setDevicePixelRatio(pixelRatio);
  return square;
}

}  // namespace

/// What the reading threads share with the dialog: they post results only while it lives,
/// and stop reading frames once a newer highlight has made their work stale.
struct TOpenImageDialog::TShared {
  // Guards Owner: Post checks it and queues the call while holding the lock, and the destructor
  // clears it under the same lock.
  std::mutex Mutex;
  TOpenImageDialog* Owner = nullptr;
  // Copied from m_generation by each highlight and read by the tasks without the mutex, hence
  // atomic; the destructor sets it to -1.
  std::atomic<int> Generation{0};

  template <class F>
  void Post(F&& f) {
    std::lock_guard<std::mutex> lock(Mutex);
    // The functor only runs later on the dialog's thread, so each posted functor checks Owner
    // again when it runs.
    if (Owner) QMetaObject::invokeMethod(Owner, std::forward<F>(f), Qt::QueuedConnection);
  }
  // True once a newer highlight or the destructor has changed Generation.
  bool Stale(int generation) const { return Generation.load() != generation; }
};

// Formats without a ReadFunction are skipped.
QStringList TOpenImageDialog::pictureFilters() {
  QStringList all, families;
  for (const TIEFileFormatInfo& f : IEFileFormats()) {
    if (!f.ReadFunction) continue;
    QStringList patterns;
    for (const QString& ext : QString::fromStdString(f.Extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      // "x." + ext makes a file name, so IsKnownFormat can judge the extension alone; video
      // extensions are dropped whatever it says.
      if (IsVideoExtension(ext) || !IsKnownFormat("x." + ext.toStdString(), false)) continue;
      const QString p = QStringLiteral("*.") + ext.toLower();
      // Patterns are lowercased and kept once, both per format and in the combined list;
      // Extensions "jpg;JPG;jpeg" gives "*.jpg *.jpeg", and a format left with none gets no
      // filter.
      if (!patterns.contains(p)) patterns << p;
      if (!all.contains(p)) all << p;
    }
    if (!patterns.isEmpty())
      families << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.FullName), patterns.join(QLatin1Char(' ')));
  }
  // The combined filter comes first, so it is the one the dialog starts with.
  return QStringList{QStringLiteral("所有图片 (%1)").arg(all.join(QLatin1Char(' ')))} + families;
}

TOpenImageDialog::TOpenImageDialog(QWidget* parent, const QString& startFolder)
    : QFileDialog(parent), m_shared(std::make_shared<TShared>()) {
  // Set before any highlight can start a task, so posted results find their owner.
  m_shared->Owner = this;
  setObjectName(QStringLiteral("OpenImageDialog1"));
  // The panel is put into the dialog's own layout and detail tree, which only the widget-based
  // dialog has.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle(QStringLiteral("选择图片文件"));
  setNameFilters(pictureFilters());
  setSizeGripEnabled(true);
  // A missing or non-folder start folder leaves the dialog's default directory.
  if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir()) setDirectory(startFolder);

  PanelPreview = new QWidget(this);
  PanelPreview->setObjectName(QStringLiteral("PanelPreview"));
  PanelPreview->setFixedWidth(kPanelWidth);
  auto* v = new QVBoxLayout(PanelPreview);
  v->setContentsMargins(6, 0, 0, 0);
  ImagePreview = new TImageView(PanelPreview);
  ImagePreview->setObjectName(QStringLiteral("ImagePreview"));
  ImagePreview->setAccessibleName(QStringLiteral("预览"));
  ImagePreview->setZoomable(false);
  ImagePreview->setMinimumHeight(180);
  LabelSize = new QLabel(PanelPreview);
  LabelSize->setObjectName(QStringLiteral("LabelSize"));
  LabelSize->setAlignment(Qt::AlignHCenter);
  LabelSize->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  LabelSize->setAccessibleName(QStringLiteral("尺寸"));
  ListFrames = new QListWidget(PanelPreview);
  ListFrames->setObjectName(QStringLiteral("ListFrames"));
  ListFrames->setAccessibleName(QStringLiteral("帧"));
  ListFrames->setViewMode(QListView::IconMode);
  ListFrames->setFlow(QListView::LeftToRight);
  ListFrames->setWrapping(false);
  ListFrames->setMovement(QListView::Static);
  ListFrames->setIconSize(QSize(kThumbSide, kThumbSide));
  ListFrames->setSelectionMode(QAbstractItemView::SingleSelection);
  ListFrames->setSpacing(2);
  ListFrames->setFixedHeight(kThumbSide + 44);
  // Hidden until showPreview learns that the file has more than one frame.
  ListFrames->hide();
  v->addWidget(ImagePreview, 1);
  v->addWidget(LabelSize);
  v->addWidget(ListFrames);

  // The non-native dialog lays itself out on a grid: the panel becomes its last column.
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(PanelPreview, 0, grid->columnCount(), grid->rowCount(), 1);
  else if (layout())
    layout()->addWidget(PanelPreview);

  // Finds the detail tree by its object name and does nothing when there is none.
  fitDetailColumns();
  connect(this, &QFileDialog::currentChanged, this, &TOpenImageDialog::highlight);
  // Clearing the strip also reports row -1, which is why highlight blocks the strip's signals
  // while it clears.
  connect(ListFrames, &QListWidget::currentRowChanged, this, &TOpenImageDialog::pickFrame);
}

// The detail view's size, type and date columns are as wide as their longest usual text in
// this font, so that they are not cut short at any scale; the name takes the rest.
void TOpenImageDialog::fitDetailColumns() {
  // "treeView" is the detail view inside Qt's widget-based dialog; without it the columns stay as
  // they are.
  auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!tree) return;
  QHeaderView* header = tree->header();
  const QFontMetrics fm(tree->font());
  // Three average characters of slack past the measured text.
  const int pad = 3 * fm.averageCharWidth();
  // Sample texts for the size, type and date columns; the date goes through the current locale, so
  // its width matches what the view prints.
  const QString widest[] = {QStringLiteral("999.99 MiB"), QStringLiteral("JPEG 2000 image"),
                            QLocale().toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59)), QLocale::ShortFormat)};
  // Otherwise the date column would stretch too; only the name column takes the spare width.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  // Columns 1 to 3 take widest[0] to widest[2]; c < count keeps a header with fewer sections in
  // range.
  for (int c = 1; c <= 3 && c < header->count(); ++c) {
    header->setSectionResizeMode(c, QHeaderView::Interactive);
    header->resizeSection(c, fm.horizontalAdvance(widest[c - 1]) + pad);
  }
}

TOpenImageDialog::~TOpenImageDialog() {
  // Under the mutex, no task can be between its Owner check and invokeMethod when the dialog goes
  // away.
  std::lock_guard<std::mutex> lock(m_shared->Mutex);
  m_shared->Owner = nullptr;
  // m_generation only counts up from 1, so -1 matches no task: each running one sees itself stale
  // and stops reading frames.
  m_shared->Generation = -1;
}

int TOpenImageDialog::selectedFrame() const {
  const QStringList files = selectedFiles();
  // Two or more files, no pick, or no current row all give frame 0.
  if (files.size() >= 2 || !m_framePicked || ListFrames->currentRow() < 0) return 0;
  // The strip belongs to the highlighted file; a different single choice has no pick.
  if (!files.isEmpty() && QFileInfo(files.first()) != QFileInfo(m_previewed)) return 0;
  return ListFrames->currentRow();
}

void TOpenImageDialog::highlight(const QString& file) {
  // The member counts highlights on the dialog's thread; the atomic copy is what the tasks compare
  // against.
  const int generation = ++m_generation;
  m_shared->Generation = generation;
  // Everything is reset before the early return, so an empty or non-file highlight leaves a blank
  // panel.
  m_previewed = QString();
  m_frameCount = 0;
  m_framePicked = false;
  ImagePreview->clear();
  LabelSize->clear();
  {
    // Blocked, so the clear does not reach pickFrame.
    const QSignalBlocker block(ListFrames);
    ListFrames->clear();
  }
  ListFrames->hide();
  // Folders and empty paths get no preview and start no task.
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  m_previewed = file;

  // The task holds its own reference, so TShared outlives the dialog while tasks still run.
  std::shared_ptr<TShared> shared = m_shared;
  const std::string path = file.toStdString();
  // Taken on the dialog's thread; the task sizes the thumbnails with it.
  const qreal pixelRatio = devicePixelRatioF();
  QThreadPool::globalInstance()->start([shared, generation, path, file, pixelRatio] {
    TIEBitmap bitmap;
    TImageIO reader;
    // Frame 0 for the big picture; the reader is kept, so its params give the bits per pixel for
    // the size text.
    const TLoadResult r = LoadSourceImage(path, bitmap, &reader, true, 0);
    QImage picture;
    QString sizeText;
    // On a failed read the picture stays null and the text empty; showPreview still runs, so
    // previewShown also comes for a failed read.
    if (r.Ok) {
      picture = ToQImage(bitmap);
      const TIOParams& p = reader.Params();
      sizeText = QString::fromStdString(
          MakeSizeText(r.OriginalWidth, r.OriginalHeight, p.BitsPerSample * p.SamplesPerPixel));
    }
    int frames = 0;
    // A separate probe reads only the params, and only while the highlight is current; a failed or
    // stale read reports 0 frames.
    if (r.Ok && !shared->Stale(generation)) {
      TImageIO probe;
      if (probe.ReadParamsFromFile(path, false)) frames = probe.Params().ImageCount;
    }
    // Posted even when stale, since showPreview drops it by generation; every capture is by value
    // because the task's locals are gone when it runs.
    shared->Post([shared, generation, file, picture, sizeText, frames] {
      if (shared->Owner) shared->Owner->showPreview(generation, file, picture, sizeText, frames);
    });
    // Frame after frame, until a newer highlight makes the strip stale.
    for (int i = 0; frames > 1 && i < frames && !shared->Stale(generation); ++i) {
      TIEBitmap frame;
      QImage thumb;
      if (LoadSourceImage(path, frame, nullptr, true, i).Ok) thumb = Thumbnail(ToQImage(frame), pixelRatio);
      shared->Post([shared, generation, i, thumb] {
        if (shared->Owner) shared->Owner->showFrame(generation, i, thumb);
      });
    }
  });
}

void TOpenImageDialog::pickFrame(int frame) {
  // Row -1, from a cleared strip, counts as no pick.
  m_framePicked = frame >= 0;
  if (frame < 0 || m_previewed.isEmpty()) return;
  // The big picture shows the picked frame; a later pick or highlight overtakes this read.
  const int generation = m_generation, pick = ++m_pick;
  std::shared_ptr<TShared> shared = m_shared;
  const std::string path = m_previewed.toStdString();
  QThreadPool::globalInstance()->start([shared, generation, pick, path, frame] {
    // Staleness is checked once, before the read.
    if (shared->Stale(generation)) return;
    TIEBitmap bitmap;
    QImage picture;
    if (LoadSourceImage(path, bitmap, nullptr, true, frame).Ok) picture = ToQImage(bitmap);
    shared->Post([shared, generation, pick, picture] {
      TOpenImageDialog* d = shared->Owner;
      // Both counters are compared on the dialog's thread; a failed read leaves the shown picture
      // as it is.
      if (d && generation == d->m_generation && pick == d->m_pick && !picture.isNull())
        d->ImagePreview->setPicture(picture);
    });
  });
}

void TOpenImageDialog::showPreview(int generation, const QString& file, const QImage& picture,
                                   const QString& sizeText, int frames) {
  // A result of an older highlight is dropped, since its file may no longer be m_previewed.
  if (generation != m_generation) return;
  ImagePreview->setPicture(picture);
  LabelSize->setText(sizeText);
  // One frame, or a failed probe, gives no strip.
  m_frameCount = frames > 1 ? frames : 0;
  if (m_frameCount > 0) {
    // Blocked, so adding items and setting the row to -1 do not count as a pick.
    const QSignalBlocker block(ListFrames);
    // The blank placeholders give every item the thumbnail's size before the frames arrive.
    QPixmap blank(kThumbSide, kThumbSide);
    blank.fill(Qt::transparent);
    for (int i = 0; i < m_frameCount; ++i) {
      new QListWidgetItem(QIcon(blank), QString::number(i + 1), ListFrames);
    }
    // No current row, so selectedFrame stays 0 until the user picks one.
    ListFrames->setCurrentRow(-1);
    ListFrames->show();
  }
  Q_EMIT previewShown(file);
}

void TOpenImageDialog::showFrame(int generation, int frame, const QImage& thumbnail) {
  // Also drops a frame whose item does not exist.
  if (generation != m_generation || frame >= ListFrames->count()) return;
  if (!thumbnail.isNull()) ListFrames->item(frame)->setIcon(QPixmap::fromImage(thumbnail));
  // One task reads and posts the frames in order, so the last frame's arrival means the strip is
  // complete.
  if (frame == m_frameCount - 1) Q_EMIT framesShown(m_previewed, m_frameCount);
}

// The dialog lives on the stack for the exec; null outputs are skipped.
bool TOpenImageDialog::getFiles(QWidget* parent, const QString& startFolder, QStringList* files, int* frame) {
  TOpenImageDialog dialog(parent, startFolder);
  // A rejected dialog leaves files and frame untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  if (files) *files = dialog.selectedFiles();
  if (frame) *frame = dialog.selectedFrame();
  return true;
}

}  // namespace quodra::ui
