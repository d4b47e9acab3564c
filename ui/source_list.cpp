/*
 * Holds the table of source files that the window lists, and reads the headers of added files on a
 * low-priority thread. TSourceAdder queues requests of paths and a frame, expands folders into the
 * pictures below them and reads each file's params. It emits the rows in batches through rowsRead
 * and ends each request with requestDone. The model answers views with name, size text, folder,
 * check state and icon, and its sort moves the rows while keeping persistent indexes on the same
 * rows.
 */
#include "ui/source_list.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmap>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::ui {

bool IsDroppablePicture(const QString& path) {
  static const QStringList video{QStringLiteral("avi"), QStringLiteral("mpe"), QStringLiteral("mpg"),
                                 QStringLiteral("mpeg"), QStringLiteral("wmv")};
  const QString ext = QFileInfo(path).suffix().toLower();
  // Video suffixes are refused after lowercasing; anything else must be a format that
  // IsKnownFormat accepts.
  return !video.contains(ext) && IsKnownFormat(path.toStdString(), false);
}

std::string MakeSizeText(int width, int height, int bitsPerPixel) {
  // Example: 640, 480, 24 gives "640x480  24bit"; ParseSizeText finds the height's end at the
  // first blank.
  return std::to_string(width) + "x" + std::to_string(height) + "  " + std::to_string(bitsPerPixel) + "bit";
}

namespace {

// Decimal integer as the whole text, or -1.
int DecimalOrMinus(const std::string& text) {
  // Texts longer than ten characters are refused before strtol; strtol takes a leading sign or
  // blanks, so "+12" gives 12.
  if (text.empty() || text.size() > 10) return -1;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // end at the terminator means the whole text was a number, so "12a" gives -1.
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return -1;
  return int(v);
}

// Compares bytes with only ASCII letters folded to upper case; a text that is a prefix of the
// other sorts first.
int CompareFolded(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'a' && x <= 'z') x = x - 'a' + 'A';
    if (y >= 'a' && y <= 'z') y = y - 'a' + 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void ParseSizeText(const std::string& text, int& width, int& height) {
  // Both stay -1 when there is no 'x'.
  width = height = -1;
  const size_t x = text.find('x');
  if (x == std::string::npos) return;
  // The width is everything before the first 'x': "640x480  24bit" gives 640.
  width = DecimalOrMinus(text.substr(0, x));
  const size_t blank = text.find(' ');
  // The height runs from after the 'x' to the first blank, giving 480; with no blank at all, or a
  // blank before the 'x', it stays -1.
  if (blank != std::string::npos && blank > x) height = DecimalOrMinus(text.substr(x + 1, blank - x - 1));
  else if (blank != std::string::npos) height = -1;
}

TSourceListModel::TSourceListModel(QObject* parent) : QAbstractTableModel(parent) {
  m_captions[ColName] = QStringLiteral("    文件");
  m_captions[ColSize] = QStringLiteral("尺寸");
  m_captions[ColPath] = QStringLiteral("路径");
}

int TSourceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}
int TSourceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QIcon TSourceListModel::iconFor(const std::string& name) const {
  auto it = m_icons.find(name);
  if (it != m_icons.end()) return it->second;
  QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("image-x-generic"));
  if (icon.isNull()) icon = QIcon(QStringLiteral(":/icons/picture.svg"));
  // Resolved once per name, falling back to a generic theme icon and then a bundled one.
  return m_icons[name] = icon;
}

QVariant TSourceListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty variant.
  if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
  const TSourceRow& r = m_rows[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text.
    case Qt::ToolTipRole:
      switch (index.column()) {
        case ColName: return QString::fromStdString(r.Info.Name);
        case ColSize: return QString::fromStdString(r.SizeText);
        case ColPath: return QString::fromStdString(r.Info.Folder);
        default: return {};
      }
    case Qt::CheckStateRole:
      if (index.column() == ColName) return r.Info.Checked ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::DecorationRole:
      if (index.column() == ColName) return iconFor(r.MimeIcon);
      return {};
    default:
      return {};
  }
}

bool TSourceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the name column's check box can be edited; setChecked emits the change signals.
  if (!index.isValid() || index.column() != ColName || role != Qt::CheckStateRole) return false;
  // Anything but Qt::Checked, partially checked included, unchecks the row.
  setChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags TSourceListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == ColName) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TSourceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return m_captions[section];
  if (role == Qt::DecorationRole && section == ColName) {
    // Room for the check-all box that sits over the header, left of the caption.
    static const QIcon room = [] {
      QPixmap blank(14, 14);
      blank.fill(Qt::transparent);
      return QIcon(blank);
    }();
    return room;
  }
  return {};
}

bool TSourceListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount || role != Qt::EditRole) return false;
  m_captions[section] = value.toString();
  // Emitted so the header repaints the new caption.
  Q_EMIT headerDataChanged(orientation, section, section);
  return true;
}

void TSourceListModel::appendRows(std::vector<TSourceRow> rows) {
  if (rows.empty()) return;
  const int first = int(m_rows.size());
  // The announced range is first to first plus count minus one, exactly the rows pushed next.
  beginInsertRows({}, first, first + int(rows.size()) - 1);
  for (auto& r : rows) m_rows.push_back(std::move(r));
  endInsertRows();
  // Appended rows can change the check-all state.
  Q_EMIT checksChanged();
}

void TSourceListModel::removeSourceRow(int i) {
  if (i < 0 || i >= int(m_rows.size())) return;
  beginRemoveRows({}, i, i);
  m_rows.erase(m_rows.begin() + i);
  endRemoveRows();
}

void TSourceListModel::clearRows() {
  if (m_rows.empty()) return;
  beginResetModel();
  m_rows.clear();
  endResetModel();
  Q_EMIT checksChanged();
}

void TSourceListModel::setChecked(int i, bool checked) {
  // Out-of-range rows and unchanged states emit nothing.
  if (i < 0 || i >= int(m_rows.size()) || m_rows[size_t(i)].Info.Checked == checked) return;
  m_rows[size_t(i)].Info.Checked = checked;
  const QModelIndex at = index(i, ColName);
  Q_EMIT dataChanged(at, at, {Qt::CheckStateRole});
  Q_EMIT checksChanged();
}

void TSourceListModel::notifyChecks() {
  // One range over the whole name column tells views that any row's check may have changed.
  if (!m_rows.empty()) Q_EMIT dataChanged(index(0, ColName), index(int(m_rows.size()) - 1, ColName), {Qt::CheckStateRole});
  Q_EMIT checksChanged();
}

bool TSourceListModel::hasChecked() const {
  return std::any_of(m_rows.begin(), m_rows.end(), [](const TSourceRow& r) { return r.Info.Checked; });
}

TSourceListModel::CheckState TSourceListModel::listCheckState() const {
  size_t checked = 0;
  for (const auto& r : m_rows) checked += r.Info.Checked ? 1 : 0;
  // An empty list counts as unchecked.
  if (m_rows.empty() || checked == 0) return Unchecked;
  return checked == m_rows.size() ? Checked : Mixed;
}

void TSourceListModel::sortBy(int column, bool ascending) {
  const int sign = ascending ? 1 : -1;
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Views are told before rows move; persistent indexes are taken after this signal and remapped
  // at the end.
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<size_t> order(m_rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<QString> names;
  if (column == ColName) {
    names.reserve(m_rows.size());
    // Names are converted once, not in every comparison.
    for (const auto& r : m_rows) names.push_back(QString::fromStdString(r.Info.Name));
  }
  // stable_sort keeps rows with equal keys in their current order in either direction.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int c = 0;
    if (column == ColName) c = collator.compare(names[a], names[b]);
    else if (column == ColSize) c = CompareFolded(m_rows[a].SizeText, m_rows[b].SizeText);
    else c = CompareFolded(m_rows[a].Info.Folder, m_rows[b].Info.Folder);
    // Example: descending with c = 1 gives -1 < 0, so a is put before b.
    return sign * c < 0;
  });
  std::vector<TSourceRow> sorted;
  sorted.reserve(m_rows.size());
  std::vector<int> newPlace(m_rows.size());
  for (size_t k = 0; k < order.size(); ++k) {
    // order[k] is the old row that is now at k, so newPlace maps each old row to its new one.
    newPlace[order[k]] = int(k);
    sorted.push_back(std::move(m_rows[order[k]]));
  }
  m_rows = std::move(sorted);
  QModelIndexList after;
  // Each persistent index keeps its column and moves to its row's new place.
  for (const QModelIndex& i : before) after.push_back(index(newPlace[size_t(i.row())], i.column()));
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<TSourceFileInfo> TSourceListModel::records() const {
  std::vector<TSourceFileInfo> out;
  out.reserve(m_rows.size());
  for (const auto& r : m_rows) out.push_back(r.Info);
  return out;
}

// ---- header reading ----

TSourceAdder::TSourceAdder(QObject* parent) : QObject(parent) {
  // Registered so the vector can travel through queued rowsRead signals between threads.
  qRegisterMetaType<std::vector<quodra::ui::TSourceRow>>();
  m_thread.reset(QThread::create([this] { loop(); }));
  // Low priority, so header reading gives way to the window.
  m_thread->start(QThread::LowPriority);
}

TSourceAdder::~TSourceAdder() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    // Pending requests are dropped; the one under way stops at its next per-file check.
    m_queue.clear();
  }
  m_cv.notify_all();
  // Blocks until loop has returned.
  m_thread->wait();
}

void TSourceAdder::add(const QStringList& paths, int frameIndex) {
  if (paths.isEmpty()) return;
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({paths, frameIndex});
  }
  m_cv.notify_all();
}

bool TSourceAdder::busy() const {
  std::lock_guard lock(m_mutex);
  // m_working covers a request already taken off the queue, so an empty queue alone would report
  // idle too early.
  return m_working || !m_queue.empty();
}

void TSourceAdder::waitIdle() {
  while (busy()) {
    // Processing events delivers the queued rowsRead and requestDone signals; the last call after
    // the loop delivers those posted just before idle.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
}

void TSourceAdder::loop() {
  QMimeDatabase mimes;
  TImageIO io;
  for (;;) {
    Request req;
    {
      std::unique_lock lock(m_mutex);
      // Wakes on stop or on work; stop wins over a non-empty queue.
      m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      req = std::move(m_queue.front());
      m_queue.pop_front();
      m_working = true;
    }
    int added = 0, skipped = 0;
    // Each file with the base of its place in a kept folder tree: the parent of the folder
    // it was found in, so that the folder's own name is kept; none for a file on its own.
    std::vector<std::pair<QString, std::string>> paths;
    for (const QString& p : req.Paths) {
      const QFileInfo info(p);
      if (!info.isDir()) {
        paths.emplace_back(p, std::string());
        continue;
      }
      std::string base = info.absolutePath().toStdString();
      // Example: adding folder /a/b gives base "/a/" to every picture below it, so "b/" stays part
      // of each file's place.
      if (base.empty() || base.back() != '/') base += '/';
      for (const std::string& f : PicturesBelow(info.absoluteFilePath().toStdString()))
        paths.emplace_back(QString::fromStdString(f), base);
    }
    std::vector<TSourceRow> batch;
    auto last = std::chrono::steady_clock::now();
    auto flush = [&] {
      if (batch.empty()) return;
      // The moved-from vector is cleared, so it is empty and usable again.
      Q_EMIT rowsRead(std::move(batch));
      batch.clear();
      last = std::chrono::steady_clock::now();
    };
    for (const auto& [path, base] : paths) {
      {
        std::lock_guard lock(m_mutex);
        // Checked before every file, so the destructor's wait ends soon after stop.
        if (m_stop) return;
      }
      const std::string p = path.toStdString();
      // One reader serves every file, so the frame index is set again before each read.
      io.Params().SetImageIndex(req.Frame);
      bool ok = false;
      try {
        // A read that throws, fails or finds an unknown type counts as skipped.
        ok = io.ReadParamsFromFile(p, false) && io.Params().FileType != ioUnknown;
      } catch (...) {
        ok = false;
      }
      if (!ok) {
        ++skipped;
        continue;
      }
      const TIOParams& params = io.Params();
      TSourceRow row;
      const size_t slash = p.rfind('/');
      // A path without a slash gets "./" as folder and the whole path as name.
      row.Info.Folder = slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
      row.Info.Name = slash == std::string::npos ? p : p.substr(slash + 1);
      row.Info.Base = base;
      row.Info.Checked = true;
      row.Info.Loaded = true;
      row.Info.FrameIndex = req.Frame;
      row.Info.OriginalWidth = params.OriginalWidth;
      row.Info.OriginalHeight = params.OriginalHeight;
      // The size text uses Width and Height, while the record keeps the original size.
      row.SizeText = MakeSizeText(params.Width, params.Height, params.BitsPerSample * params.SamplesPerPixel);
      // Matched by extension only, so the icon needs no read of the file's contents.
      row.MimeIcon = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).iconName().toStdString();
      batch.push_back(std::move(row));
      ++added;
      // Rows reach the window in small batches, so that it repaints between them.
      if (batch.size() >= 2000 || std::chrono::steady_clock::now() - last > std::chrono::milliseconds(40)) flush();
    }
    // The rest of the batch goes out before requestDone.
    flush();
    // Posted before the request counts as done, so that waitIdle() delivers it.
    Q_EMIT requestDone(added, skipped);
    std::lock_guard lock(m_mutex);
    m_working = false;
  }
}

}  // namespace quodra::ui
