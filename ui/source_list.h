#pragma once
/// The source rows: one record per file (or chosen frame), its size text, and its cached
/// preview picture; and the reading of file headers off the window's thread.

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/conversion_run.h"

namespace quodra {
class TIEBitmap;
}

namespace quodra::ui {

struct TSourceRow {
  TSourceFileInfo Info;
  std::string SizeText;  // "640x480  24bit"
  std::string MimeIcon;  // icon name of the file's type
  /// The picture reduced for the preview; empty until the row is first previewed.
  std::shared_ptr<TIEBitmap> Preview;
};

/// Whether a dropped name is a picture this program reads (not a video, whatever the
/// registry knows of it).
bool IsDroppablePicture(const QString& path);

/// "640x480  24bit".
std::string MakeSizeText(int width, int height, int bitsPerPixel);
/// Width and height read back from a size text; -1 where the text gives none.
void ParseSizeText(const std::string& text, int& width, int& height);

class TSourceListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ColName = 0, ColSize = 1, ColPath = 2, ColumnCount = 3 };
  enum CheckState { Unchecked, Checked, Mixed };

  explicit TSourceListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

  const std::vector<TSourceRow>& rows() const { return m_rows; }
  TSourceRow& row(int i) { return m_rows[size_t(i)]; }
  void appendRows(std::vector<TSourceRow> rows);
  void removeSourceRow(int i);
  void clearRows();
  void setChecked(int i, bool checked);
  /// Sets every row's check box through `rule` (row index -> checked) in one change.
  template <class Rule>
  void checkWhere(Rule rule) {
    for (size_t i = 0; i < m_rows.size(); ++i) m_rows[i].Info.Checked = rule(m_rows[i]);
    notifyChecks();
  }
  bool hasChecked() const;
  CheckState listCheckState() const;
  /// Sorts once by a column: names with a locale-aware comparison ignoring case, the other
  /// columns as text with ASCII letters folded.
  void sortBy(int column, bool ascending);
  /// The records in list order, for a run.
  std::vector<TSourceFileInfo> records() const;

 Q_SIGNALS:
  void checksChanged();

 private:
  void notifyChecks();
  QIcon iconFor(const std::string& name) const;

  std::vector<TSourceRow> m_rows;
  QString m_captions[ColumnCount];
  mutable std::map<std::string, QIcon> m_icons;
};

/// Reads file headers on a thread of its own, request after request, and hands the rows
/// back in the order of the names.
class TSourceAdder : public QObject {
  Q_OBJECT
 public:
  explicit TSourceAdder(QObject* parent = nullptr);
  ~TSourceAdder() override;

  /// Queues the names; `rowsRead` brings their rows in batches, `requestDone` ends each request.
  /// A folder among the names stands for the readable pictures inside it and its subfolders,
  /// in name order (worked out on the adding thread: a folder may hold a great many files).
  void add(const QStringList& paths, int frameIndex);
  bool busy() const;
  /// Waits until every queued request is through (tests, shutdown).
  void waitIdle();

 Q_SIGNALS:
  void rowsRead(std::vector<quodra::ui::TSourceRow> rows);
  void requestDone(int added, int skipped);

 private:
  struct Request {
    QStringList Paths;
    int Frame = 0;
  };
  void loop();

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Request> m_queue;
  bool m_working = false;
  bool m_stop = false;
  std::unique_ptr<QThread> m_thread;
};

}  // namespace quodra::ui

Q_DECLARE_METATYPE(std::vector<quodra::ui::TSourceRow>)
