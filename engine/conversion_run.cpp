/*
 * Converts each checked source row into an output file and reports the outcome to a host. Start
 * runs the checks and the question in Confirm and then RunConversion. RunConversion builds a Plan
 * once, with the output type, extension, folder and whether pages merge into one document.
 * PrepareRow then reads, processes and encodes each row into a RowWork, either inline or ahead of
 * time on RowPool workers that each have their own reader and writer. A single ordered loop takes
 * the RowWork results in list order, names and commits the outputs, adds merged pages and fills
 * the report, so the output names come out the same for any number of jobs.
 */
#include "engine/conversion_run.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <new>

#include "engine/pipeline.h"
#include "engine/watermark.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "platform/output_file.h"
#include "platform/fs.h"

namespace quodra {

namespace {

// Each checked row gets 200 progress parts: the reader's percent fills the first 100 and the
// writer's the second 100. For example, the third checked row (checked = 2) at 40% of its read
// reports 440.
constexpr int64_t kPartsPerRow = 200;

TRunMessage Message(TRunMessage::Kind kind, TMsgKey caption, TMsgKey text, std::string arg = {}) {
  TRunMessage m;
  m.Type = kind;
  m.Caption = caption;
  m.Text = text;
  m.Argument = std::move(arg);
  return m;
}

}  // namespace

// In original mode a source whose own type is not listed here is written as JPEG.
bool IsOutputFormat(int t) {
  switch (t) {
    case ioTIFF: case ioGIF: case ioJPEG: case ioPCX: case ioBMP: case ioPNG: case ioTGA:
    case ioJP2: case ioJ2K: case ioWBMP: case ioPS: case ioPDF: case ioDCX: case ioPSD:
      return true;
    default:
      return false;
  }
}

// Example: for "BMP (*.bmp)" the star is at 5, and the length 11 - 5 - 2 = 4 from index 6 gives
// ".bmp". A caption with no "*" or nothing after it gives "".
std::string OutputExtension(const std::string& caption) {
  const auto star = caption.find('*');
  if (star == std::string::npos || caption.size() < star + 2) return "";
  return caption.substr(star + 1, caption.size() - star - 2);
}

// "photo.tar.gz" gives "photo.tar", but "a.b/c" is returned whole because the last of ".", "/" and
// ":" is the slash.
std::string StripExtension(const std::string& name) {
  const auto cut = name.find_last_of("./:");
  if (cut == std::string::npos || name[cut] != '.') return name;
  return name.substr(0, cut);
}

std::string WithTrailingBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// If "a.jpg" exists, "a_1.jpg" and then "a_2.jpg" are tried, and so on. The name can still be
// taken after this check, so the ordered loop also passes a callback that calls this again.
std::string MakeOutputName(const std::string& folder, const std::string& base, const std::string& ext) {
  std::string candidate = folder + base + ext;
  // Anything at the name blocks it, not only files: the final link would fail there anyway.
  for (int n = 1; platform::PathExists(candidate); ++n)
    candidate = folder + base + "_" + std::to_string(n) + ext;
  return candidate;
}

std::string OutputFolderFor(const std::string& destination, const TSourceFileInfo& row, bool keepFolders,
                            std::string* why) {
  // A file added on its own, or a run without KeepFolders, goes straight into the destination and
  // no folder is made.
  if (!keepFolders || row.Base.empty()) return destination;
  const auto refuse = [why](const std::string& reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (row.Folder.compare(0, row.Base.size(), row.Base) != 0)
    return refuse("the file is not inside its added folder " + row.Base);
  std::string folder = destination;
  // Example: with Base "/src/" and Folder "/src/pics/2020/", rel is "pics/2020/", and destination
  // + "pics/" and then destination + "pics/2020/" are checked and made in turn. Empty parts from
  // doubled or trailing slashes are skipped.
  const std::string rel = row.Folder.substr(row.Base.size());
  for (size_t start = 0; start < rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return refuse("the path " + row.Folder + " leads out of its folder");
    const std::string here = folder + part;  // without the slash, which would follow a link
    folder = here + "/";
    // A link standing in the destination could send the output anywhere: none is entered.
    struct stat st {};
    // When lstat fails, for instance because nothing exists there yet, the code goes on to mkdir.
    if (::lstat(here.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return refuse("the folder " + here + " is a link and leads out of the destination");
    // Several processes may make the same folder at once: one that exists is fine.
    if (::mkdir(here.c_str(), 0777) != 0 && errno != EEXIST)
      return refuse("cannot make the folder " + here + ": " + platform::ErrorText(errno));
  }
  // The resolved paths are compared with a trailing slash on both, so "/out2/" is not taken as
  // lying inside "/out/". This also catches links that sit above the parts checked one by one.
  char outer[PATH_MAX], inner[PATH_MAX];
  if (!::realpath(destination.c_str(), outer) || !::realpath(folder.c_str(), inner))
    return refuse("cannot resolve the folder " + folder + ": " + platform::ErrorText(errno));
  const std::string top = WithTrailingBackslash(outer), resolved = WithTrailingBackslash(inner);
  if (resolved.compare(0, top.size(), top) != 0) return refuse("the folder " + folder + " leads out of the destination");
  return folder;
}

// Directories are found with lstat, so a link to a folder is never entered, while a link to an
// existing file is kept. Names that start with "." are skipped, which also drops "." and "..".
// Each folder's names are sorted before its subfolders are expanded in place. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> PicturesBelow(const std::string& folder) {
  std::vector<std::string> out;
  const std::string dir = WithTrailingBackslash(folder);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const auto below = PicturesBelow(path);
      out.insert(out.end(), below.begin(), below.end());
    } else if ((S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && platform::FileExists(path))) &&
               IsKnownFormat(name, false)) {
      out.push_back(path);
    }
  }
  return out;
}

// For MS_NotExists the quoted argument comes before the text. For MS_Fail the text is followed by
// a colon and then one failed path per line. Every other key gives its plain text.
std::string ComposeMessage(const TRunMessage& m, const TMessageTable& table) {
  switch (m.Text) {
    case TMsgKey::MS_NotExists:
      return "\"" + m.Argument + "\"" + table.Text(TMsgKey::MS_NotExists);
    case TMsgKey::MS_Fail: {
      std::string text = table.Text(TMsgKey::MS_Fail) + ":";
      for (const auto& f : m.Failures) text += "\n" + f.Path;
      return text;
    }
    default:
      return table.Text(m.Text);
  }
}

// The run keeps references to the host, the settings, the rows and the watermark, so all of them
// must outlive it.
TConversionRun::TConversionRun(IRunHost& host, const TConversionSettings& settings,
                               const std::vector<TSourceFileInfo>& rows, const TIEBitmap* watermark)
    : m_host(host), m_settings(settings), m_rows(rows), m_watermark(watermark), m_streamBudget(kStreamBudgetBytes) {}

int TConversionRun::CountCheckedSources() const {
  int n = 0;
  for (const auto& r : m_rows) n += r.Checked ? 1 : 0;
  return n;
}

// The host hears of each failure at once, and the report keeps it for the summary at the end.
void TConversionRun::Fail(const std::string& path, const std::string& reason) {
  TRunFailure f{path, reason};
  m_host.RowFailed(f);
  m_report.Failures.push_back(std::move(f));
}

// Returns false only when Confirm refuses. A run in which rows failed still returns true.
bool TConversionRun::Start() {
  if (!Confirm()) return false;
  m_host.ProcessPendingEvents();
  RunConversion();
  m_host.RememberDestination(m_settings.Destination);
  return true;
}

// The checks run in this order: no rows, no checked row, a missing destination, and then the
// question. The cancel flag is cleared only once the run may begin, so an earlier request does not
// stop the new run.
bool TConversionRun::Confirm() {
  using K = TRunMessage::Kind;
  if (m_rows.empty()) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_AddSource));
    return false;
  }
  if (CountCheckedSources() == 0) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_SelSource));
    return false;
  }
  if (!platform::DirectoryExists(m_settings.Destination)) {
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_NotExists, m_settings.Destination));
    return false;
  }
  if (!m_host.Ask(Message(K::Question, TMsgKey::MS_Confirm, TMsgKey::MS_Convert))) return false;
  m_host.SetCancelRequested(false);
  return true;
}

// What the work on one row leaves for the ordered part of the run.
struct TConversionRun::RowWork {
  std::string Failure;                            // the row failed before its output was named
  // This is the row's own type in original mode and the plan's type otherwise. Ext includes its
  // dot.
  int Type = ioUnknown;
  std::string Ext;
  std::string Folder;                             // where the output goes
  std::unique_ptr<TIEBitmap> Image;               // kept for the pages of a merged document
  std::unique_ptr<TIOParams> WriterParams;        // likewise
  std::unique_ptr<platform::TOutputFile> Pending; // a finished single output, not yet named
  std::unique_ptr<TIOParams> Source;              // the source's params when its EXIF goes along
  bool Streamed = false;                          // converted band by band
};

// Built once per run and only read afterwards, including by the worker threads.
struct TConversionRun::Plan {
  bool Original = false;
  std::string Caption;
  bool Merged = false;
  // Stays ioUnknown in original mode, where each row picks its own type.
  int OutType = ioUnknown;
  std::string OutExt;
  std::string Folder;
};

void TConversionRun::PrepareRow(const Plan& plan, const TSourceFileInfo& row, RowWork& work,
                                TImageIO& reader, TImageIO& writer, TWatermark& watermark,
                                const std::function<void()>& beforeWrite) {
  const std::string path = row.Folder + row.Name;
  try {
    if (!platform::FileExists(path)) {
      work.Failure = "file not found";
      return;
    }
    work.Type = plan.OutType;
    work.Ext = plan.OutExt;
    // A merged document is one file: the tree does not apply to it.
    work.Folder = OutputFolderFor(plan.Folder, row, m_settings.KeepFolders && !plan.Merged, &work.Failure);
    if (work.Folder.empty()) return;
    // In original mode each source keeps its own extension and type, falling back to JPEG when
    // that type cannot be written.
    if (plan.Original) {
      const std::string own = ExtractFileExt(row.Name);
      work.Type = FormatFromExtension(own);
      work.Ext = "." + own;
      if (!IsOutputFormat(work.Type)) {
        work.Type = ioJPEG;
        work.Ext = ".jpg";
      }
    }
    // Band-by-band conversion is tried first. If it answers "whole picture", the code falls
    // through to the path below. Merged pages always take the whole path, because their bitmaps
    // are kept for the ordered loop.
    if (m_streaming && !plan.Merged && StreamRow(plan, row, work, reader, writer, watermark, beforeWrite)) return;
    work.Image = std::make_unique<TIEBitmap>();
    TIEBitmap& image = *work.Image;
    // The reader and writer are reused from row to row, so they are detached and cleared first so
    // that nothing of the previous row's metadata carries over.
    reader.AttachedBitmap(nullptr);
    reader.Params().ClearMetadata(0);
    const TLoadResult load = LoadSourceImage(path, image, &reader, false, row.FrameIndex);
    if (!load.Ok) {
      work.Failure = load.Error;
      work.Image.reset();
      return;
    }
    ProcessImage(m_settings, image, &watermark, load.OriginalWidth, load.OriginalHeight, false);
    // In a run of one job this moves the progress tag to the writing half of the row's parts.
    if (beforeWrite) beforeWrite();
    writer.AttachedBitmap(nullptr);
    writer.Params().ClearMetadata(0);
    writer.AttachedBitmap(&image);
    // The writer's params are derived from the reader's params for this source, which is why the
    // reader is not reset before this point.
    ApplyWriterSettings(m_settings, writer.Params(), reader.Params(), work.Type, plan.Original);
    // A copy of the source params is kept because the EXIF is copied only after the ordered loop
    // has named the output.
    if (ExifWanted(m_settings, reader.Params(), work.Type)) work.Source = std::make_unique<TIOParams>(reader.Params());
    FlattenAlphaForFormat(image, work.Type);
    if (plan.Merged) {
      work.WriterParams = std::make_unique<TIOParams>(writer.Params());
    } else {
      const std::string intended = work.Folder + StripExtension(row.Name) + work.Ext;
      const int type = plan.Caption == "WBMP (*.wbmp)" ? int(ioWBMP) : SaveFormatFromName(intended);
      // The picture is encoded into a temporary, unnamed output. The ordered loop gives it its
      // final name, so numbering follows list order and not the order in which workers finish.
      work.Pending = writer.SaveToTemporary(intended, type);
      if (!work.Pending) work.Failure = writer.LastError().empty() ? "cannot write " + intended : writer.LastError();
      // Once a single output is encoded its bitmap is freed. Only merged pages keep theirs.
      work.Image.reset();
    }
    writer.AttachedBitmap(nullptr);
  } catch (const std::bad_alloc&) {
    // After an exception the whole RowWork is reset, so a half-made image or pending file is
    // dropped and only the reason remains.
    work = RowWork{};
    work.Failure = "out of memory";
  } catch (const std::exception& e) {
    work = RowWork{};
    work.Failure = e.what();
  }
  // Both are detached on every path, including after an exception, so neither keeps a pointer to
  // work.Image.
  reader.AttachedBitmap(nullptr);
  writer.AttachedBitmap(nullptr);
}

bool TConversionRun::StreamRow(const Plan& plan, const TSourceFileInfo& row, RowWork& work, TImageIO& reader,
                               TImageIO& writer, TWatermark& watermark, const std::function<void()>& beforeWrite) {
  TStreamJob job;
  job.Settings = &m_settings;
  job.Path = row.Folder + row.Name;
  job.SourceType = FormatFromExtension(ExtractFileExt(row.Name));
  job.FrameIndex = row.FrameIndex;
  job.Watermark = m_settings.Watermark && !watermark.Empty();
  job.Merged = plan.Merged;
  job.SettingsType = work.Type;
  job.Original = plan.Original;
  job.IntendedName = work.Folder + StripExtension(row.Name) + work.Ext;
  job.OutputType = plan.Caption == "WBMP (*.wbmp)" ? int(ioWBMP) : SaveFormatFromName(job.IntendedName);
  // The budget is shared by all workers and limits the memory that the band-by-band conversions
  // hold together.
  job.Budget = m_budget;
  job.Tuning = m_streamTuning;
  // This goes through the reader's OnProgress. Workers' readers have none, so their rows report
  // nothing.
  job.Progress = [&reader](int percent) {
    if (reader.OnProgress) reader.OnProgress(&reader, percent);
  };
  // The params start as a whole-picture read and write would find them.
  reader.AttachedBitmap(nullptr);
  TIOParams& source = reader.Params();
  source.ClearMetadata(0);
  source.IsNativePixelFormat = reader.NativePixelFormat;
  source.SetImageIndex(row.FrameIndex);
  writer.AttachedBitmap(nullptr);
  writer.Params().ClearMetadata(0);
  TStreamResult result = StreamConvert(job, source, writer.Params());
  switch (result.Outcome) {
    case TStreamResult::Kind::Whole:
      return false;
    // Returns true so that the caller does not try the row again as a whole picture.
    case TStreamResult::Kind::Failed:
      work.Failure = result.Error;
      return true;
    case TStreamResult::Kind::Written:
      break;
  }
  // Here the output already exists, and the call only moves the progress tag.
  if (beforeWrite) beforeWrite();
  if (ExifWanted(m_settings, source, work.Type)) work.Source = std::make_unique<TIOParams>(source);
  work.Pending = std::move(result.Output);
  work.Streamed = true;
  return true;
}

namespace {

// Runs the per-row work of the checked rows on worker threads, a bounded number of rows
// ahead of the ordered part, which takes the results one by one in list order.
class RowPool {
 public:
  using Work = std::function<void(size_t row, size_t worker)>;

  // The worker threads start at once. With m_ahead = jobs, at most that many queue positions
  // beyond the last consumed one are taken. Example with 4 jobs: positions 0 to 3 start, and
  // position 4 waits until Consumed(0) sets m_consumed to 1.
  RowPool(std::vector<size_t> rows, int jobs, Work work) : m_rows(std::move(rows)), m_work(std::move(work)) {
    m_done.assign(m_rows.size(), false);
    m_ahead = size_t(jobs);
    for (int w = 0; w < jobs; ++w) m_threads.emplace_back([this, w] { Loop(size_t(w)); });
  }
  ~RowPool() { Stop(); }

  /// Waits for the k-th queued row; `idle` runs while waiting.
  void Wait(size_t k, const std::function<void()>& idle) {
    // The wait wakes every 50 ms, so `idle`, which lets the host handle its events such as a
    // cancel button, keeps running while this side is blocked.
    std::unique_lock lock(m_mutex);
    while (!m_done[k]) {
      m_cv.wait_for(lock, std::chrono::milliseconds(50));
      if (!m_done[k] && idle) {
        lock.unlock();
        idle();
        lock.lock();
      }
    }
  }
  /// The ordered part is through with the k-th row: one more may start.
  void Consumed(size_t k) {
    std::lock_guard lock(m_mutex);
    // Counts queue positions in m_rows, not row indices.
    m_consumed = k + 1;
    m_cv.notify_all();
  }
  // Workers finish the row they hold, and positions not yet taken are never prepared. The
  // destructor calls this again, and joinable skips threads that were already joined.
  void Stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
      m_cv.notify_all();
    }
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
  }

 private:
  void Loop(size_t worker) {
    for (;;) {
      size_t k;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stop || m_next >= m_rows.size() || m_next < m_consumed + m_ahead; });
        if (m_stop || m_next >= m_rows.size()) return;
        k = m_next++;
      }
      // The work runs outside the lock so the workers run in parallel. Each worker writes only the
      // RowWork of its own row.
      m_work(m_rows[k], worker);
      std::lock_guard lock(m_mutex);
      m_done[k] = true;
      m_cv.notify_all();
    }
  }

  std::vector<size_t> m_rows;
  Work m_work;
  std::vector<bool> m_done;
  // m_next is the next queue position to hand out.
  size_t m_next = 0, m_consumed = 0, m_ahead = 1;
  bool m_stop = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::thread> m_threads;
};

}  // namespace

void TConversionRun::RunConversion() {
  using K = TRunMessage::Kind;
  m_report = TRunReport{};
  m_host.ShowRunState(int64_t(CountCheckedSources()) * kPartsPerRow);

  Plan plan;
  const int formatIndex = m_settings.OutputFormat;
  // With an index outside the table the loop below is skipped, and no row is converted.
  const bool haveFormat = formatIndex >= 0 && formatIndex < kOutputFormatCount;
  // Index 0 is the original-format choice.
  plan.Original = formatIndex == 0;
  plan.Caption = OutputFormatCaption(formatIndex);
  const bool merge = m_settings.MergeOutput;
  const bool mergePDF = merge && plan.Caption == "PDF (*.pdf)";
  const bool mergePS = merge && plan.Caption == "PS (*.ps)";
  const bool mergeTIFF = merge && plan.Caption == "TIFF (*.tif)";
  const bool mergeDCX = merge && plan.Caption == "DCX (*.dcx)";
  plan.Merged = mergePDF || mergePS || mergeTIFF || mergeDCX;
  if (formatIndex > 0 && haveFormat) {
    plan.OutExt = OutputExtension(plan.Caption);
    plan.OutType = FormatFromExtension(plan.OutExt);
  }
  plan.Folder = WithTrailingBackslash(m_settings.Destination);

  // The budget lives only for this call, and m_budget is reset to null once the pool has stopped.
  TStreamBudget budget(m_streamBudget);
  m_budget = &budget;
  TWatermark watermark(m_watermark);
  // Made once here, so that workers only read it.
  if (m_settings.Watermark && !watermark.Empty()) watermark.Prepared(m_settings, false);

  // The base of the current row's parts, to which the reader's and writer's percent is added.
  int64_t tag = 0;
  auto progress = [this, &tag](void*, int percent) { m_host.UpdateRunProgress("", tag + percent); };
  TImageIO writer;  // the ordered part's writer: names outputs and holds merged documents
  TImageIO reader;
  reader.OnProgress = progress;
  writer.OnProgress = progress;

  // Parallel work needs a reader and writer per worker, and reports no progress from them.
  std::vector<size_t> checkedRows;
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].Checked) checkedRows.push_back(i);
  // Never more workers than checked rows, and none when the format is invalid.
  const int jobs = haveFormat ? std::min<int>(m_jobs, int(checkedRows.size())) : 0;
  std::vector<RowWork> results(m_rows.size());
  std::vector<std::unique_ptr<TImageIO>> workerIO;
  std::unique_ptr<RowPool> pool;
  if (jobs > 1) {
    // Worker w uses entry 2w as its reader and entry 2w+1 as its writer. These vectors and
    // `results`, which is indexed by row, are not resized while the pool runs, so the references
    // handed to workers stay valid.
    for (int w = 0; w < 2 * jobs; ++w) workerIO.push_back(std::make_unique<TImageIO>());
    pool = std::make_unique<RowPool>(checkedRows, jobs, [&](size_t row, size_t w) {
      PrepareRow(plan, m_rows[row], results[row], *workerIO[2 * w], *workerIO[2 * w + 1], watermark, {});
    });
  }

  int page = 1;
  int64_t checked = 0;
  std::string firstPageName, documentName;
  // Unchecked rows still pass through here for the progress display and the cancel check.
  // `checked` counts only checked rows, so it matches the queue position in the pool.
  for (size_t i = 0; haveFormat && i < m_rows.size(); ++i) {
    const TSourceFileInfo& row = m_rows[i];
    if (m_host.CancelRequested()) {
      // A "yes" leaves the loop and skips every later row. A "no" clears the flag and goes on.
      if (m_host.Ask(Message(K::Question, TMsgKey::MS_Confirm, TMsgKey::MS_StopConvert))) break;
      m_host.SetCancelRequested(false);
    }
    tag = checked * kPartsPerRow;
    m_host.UpdateRunProgress(row.Name, checked * kPartsPerRow);
    if (!row.Checked) continue;

    const std::string path = row.Folder + row.Name;
    RowWork& work = results[i];
    if (pool) {
      pool->Wait(size_t(checked), [this] { m_host.ProcessPendingEvents(); });
    } else {
      // Reading reports into the first half of the row's parts, writing into the second.
      PrepareRow(plan, row, work, reader, writer, watermark, [&] { tag = checked * kPartsPerRow + 100; });
    }
    tag = checked * kPartsPerRow + 100;

    if (!work.Failure.empty()) {
      Fail(path, work.Failure);
    } else {
      const std::string base = StripExtension(row.Name);
      const std::string ext = work.Ext;
      const std::string folder = work.Folder;
      // The name is chosen here, in list order, with the numbering of MakeOutputName.
      const std::string outPath = MakeOutputName(folder, base, ext);
      auto nextName = [&folder, &base, &ext] { return MakeOutputName(folder, base, ext); };
      std::string written, error;
      bool ok = true;
      // PDF and PS pages go into a document that stays open until after the loop. For TIFF and DCX
      // the first page writes the file, and later pages are inserted into the file under the name
      // it got.
      if (plan.Merged) {
        writer.AttachedBitmap(work.Image.get());
        writer.Params().Assign(*work.WriterParams);
        writer.OnNameTaken = nextName;
        if (mergePDF) {
          // The document is written when it is closed; its name is reported then.
          if (page == 1) {
            writer.BeginPDFDocument(outPath);
            documentName = outPath;
          }
          if (!writer.Aborting) writer.AddPDFPage();
        } else if (mergePS) {
          if (page == 1) {
            writer.BeginPSDocument(outPath);
            documentName = outPath;
          }
          if (!writer.Aborting) writer.AddPSPage();
        } else if (page == 1) {
          if (mergeTIFF) writer.WriteTIFFFile(outPath);
          else writer.WriteDCXFile(outPath);
          // The name the writer ended with, which later pages are inserted into.
          firstPageName = written = writer.Params().FileName;
        } else {
          // Zero-based: page 2 goes in at image index 1.
          writer.Params().SetImageIndex(page - 1);
          if (mergeTIFF) writer.InsertTIFFPage(firstPageName);
          else writer.InsertDCXPage(firstPageName);
        }
        writer.AttachedBitmap(nullptr);
        ok = !writer.Aborting;
        if (!ok) error = writer.LastError();
      } else {
        // Commit returns the final name, or an empty string on failure.
        written = work.Pending->Commit(outPath, nextName);
        ok = !written.empty();
        if (!ok) error = work.Pending->Error();
      }
      std::string exifError;
      // When the EXIF copy fails, the output is still counted as written, the row is reported as
      // failed as well, and `written` is cleared so the output is not counted twice.
      if (ok && !plan.Merged && work.Source && !CopyExifIfWanted(m_settings, *work.Source, work.Type, written, &exifError)) {
        // The picture is there; only its EXIF block is missing, and the user is told so.
        m_report.Written.push_back(written);
        m_host.OutputWritten(written);
        Fail(path, "EXIF not copied to " + written + ": " + exifError);
        written.clear();
      }
      if (!ok) {
        // A failed write counts like a failed read; the page counter stays, so a merged
        // document simply has no page for this row.
        Fail(path, error.empty() ? "cannot write " + outPath : error);
      } else {
        if (!written.empty()) {
          m_report.Written.push_back(written);
          m_host.OutputWritten(written);
        }
        if (work.Streamed) m_report.Streamed.push_back(path);
        // Only successful rows advance the page count. So if the first checked row fails, the
        // second one becomes page 1 and opens the document.
        ++page;
      }
    }
    // The row's image and pending output are freed as soon as they have been used.
    work = RowWork{};
    // Frees a slot so that a worker may take one more row.
    if (pool) pool->Consumed(size_t(checked));
    ++checked;
  }
  // After a cancel, workers still busy finish their rows, and those results are dropped along with
  // `results`.
  if (pool) pool->Stop();
  m_budget = nullptr;

  // page > 1 means at least one page was added. PDF and PS documents are written only when they
  // are ended.
  if (page > 1 && (mergePDF || mergePS)) {
    if (mergePDF) writer.EndPDFDocument();
    if (mergePS) writer.EndPSDocument();
    if (writer.Aborting) {
      Fail(documentName, writer.LastError().empty() ? "cannot write the document" : writer.LastError());
    } else {
      m_report.Written.push_back(writer.Params().FileName);
      m_host.OutputWritten(writer.Params().FileName);
    }
  }
  m_host.HideRunState();

  // Any failure decides the outcome ahead of a cancel, so a cancelled run with failed rows is
  // reported as Failed.
  if (!m_report.Failures.empty()) {
    TRunMessage m = Message(K::Error, TMsgKey::MS_Error, TMsgKey::MS_Fail);
    m.Failures = m_report.Failures;
    m_report.Outcome = TRunOutcome::Failed;
    m_host.ShowMessage(m);
  } else if (m_host.CancelRequested()) {
    m_report.Outcome = TRunOutcome::Cancelled;
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_Canceled));
  } else {
    m_report.Outcome = TRunOutcome::Succeeded;
    m_host.ShowMessage(Message(K::Info, TMsgKey::MS_Info, TMsgKey::MS_Succeed));
  }
}

}  // namespace quodra
