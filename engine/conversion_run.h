#pragma once
/// The batch run: walks the source rows, converts each checked one and reports the outcome.
/// The window and quodra-cli drive it through a small host interface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/streaming.h"
#include "i18n/messages.h"

namespace quodra {

class TIEBitmap;
class TImageIO;
class TWatermark;

/// The record behind a source row.
struct TSourceFileInfo {
  std::string Folder;  // with a trailing "/"
  std::string Name;
  /// For a file found in an added folder: the folder that its place in the output tree is
  /// taken relative to (the added folder's parent, so that the folder's own name is kept),
  /// with a trailing "/". Empty for a file added on its own.
  std::string Base;
  bool Checked = true;
  bool Loaded = false;
  int FrameIndex = 0;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
};

struct TRunFailure {
  std::string Path;
  std::string Reason;
};

/// A message box the run asks the host to show: caption and text keys, plus what goes
/// with the text (the quoted folder of MS_NotExists, the failed paths of MS_Fail).
struct TRunMessage {
  enum class Kind { Info, Error, Question };
  Kind Type = Kind::Info;
  TMsgKey Caption = TMsgKey::MS_Info;
  TMsgKey Text = TMsgKey::MS_Info;
  std::string Argument;
  std::vector<TRunFailure> Failures;
};

/// The message box text as the window shows it, from the given table.
std::string ComposeMessage(const TRunMessage& message, const TMessageTable& table);

class IRunHost {
 public:
  virtual ~IRunHost() = default;
  virtual void ShowMessage(const TRunMessage& message) = 0;
  /// A Yes/No question; true for Yes.
  virtual bool Ask(const TRunMessage& question) = 0;
  virtual void ShowRunState(int64_t totalParts) = 0;
  /// `text` is the row's file name, or empty for a progress report of the reader or writer.
  virtual void UpdateRunProgress(const std::string& text, int64_t parts) = 0;
  virtual void HideRunState() = 0;
  /// Lets pending window messages run (the cancel button reaches the run this way).
  virtual void ProcessPendingEvents() = 0;
  virtual bool CancelRequested() const = 0;
  virtual void SetCancelRequested(bool value) = 0;
  virtual void RememberDestination(const std::string& folder) { (void)folder; }
  virtual void OutputWritten(const std::string& path) { (void)path; }
  virtual void RowFailed(const TRunFailure& failure) { (void)failure; }
};

enum class TRunOutcome { NotStarted, Succeeded, Cancelled, Failed };

struct TRunReport {
  TRunOutcome Outcome = TRunOutcome::NotStarted;
  std::vector<TRunFailure> Failures;
  std::vector<std::string> Written;
  /// Sources that were converted band by band rather than as a whole picture.
  std::vector<std::string> Streamed;
};

class TConversionRun {
 public:
  TConversionRun(IRunHost& host, const TConversionSettings& settings,
                 const std::vector<TSourceFileInfo>& rows, const TIEBitmap* watermark = nullptr);

  /// Sources read and processed at once; outputs are still named and written in list
  /// order, so the result is that of a run of one job. 1 keeps everything on this thread.
  void SetJobs(int jobs) { m_jobs = jobs < 1 ? 1 : jobs; }

  /// Whether files whose steps all work on rows are converted band by band (the default);
  /// off, every file is read whole. Both give the same bytes.
  void SetStreaming(bool on) { m_streaming = on; }
  /// The memory the band-by-band conversions of the run may hold together.
  void SetStreamBudget(int64_t bytes) { m_streamBudget = bytes; }
  void SetStreamTuning(const TStreamTuning& tuning) { m_streamTuning = tuning; }

  /// The start command: checks, confirmation, run, path history. False when no run happened.
  bool Start();
  /// The start command's checks and confirmation alone (a window runs the rest elsewhere):
  /// true when the run may begin, the cancel flag then cleared.
  bool Confirm();
  /// The run itself.
  void RunConversion();
  const TRunReport& Report() const { return m_report; }

 private:
  struct RowWork;
  struct Plan;
  int CountCheckedSources() const;
  void Fail(const std::string& path, const std::string& reason);
  /// Reads, processes and (for single outputs) encodes one row; safe on a worker thread
  /// with its own reader and writer. `beforeWrite` runs between processing and encoding.
  void PrepareRow(const Plan& plan, const TSourceFileInfo& row, RowWork& work, TImageIO& reader,
                  TImageIO& writer, TWatermark& watermark, const std::function<void()>& beforeWrite);
  /// Converts the row band by band when its steps and its file allow it; false when it takes
  /// the whole-picture path (nothing was done then).
  bool StreamRow(const Plan& plan, const TSourceFileInfo& row, RowWork& work, TImageIO& reader, TImageIO& writer,
                 TWatermark& watermark, const std::function<void()>& beforeWrite);

  IRunHost& m_host;
  const TConversionSettings& m_settings;
  const std::vector<TSourceFileInfo>& m_rows;
  const TIEBitmap* m_watermark;
  int m_jobs = 1;
  bool m_streaming = true;
  int64_t m_streamBudget;
  TStreamTuning m_streamTuning;
  TStreamBudget* m_budget = nullptr;  // during a run
  TRunReport m_report;
};

/// File type codes the run can write.
bool IsOutputFormat(int fileType);
/// "BMP (*.bmp)" gives ".bmp": the text after the first "*" without the last character.
std::string OutputExtension(const std::string& caption);
/// The name without its extension: cut before the last ".", unless a "/" or ":" follows it.
std::string StripExtension(const std::string& name);
/// Appends "/" to a non-empty path that lacks one.
std::string WithTrailingBackslash(const std::string& path);
/// The folder a row's output goes into: `destination` (with a trailing "/"), or, when the
/// folder structure is kept and the row came from an added folder, `destination` + the row's
/// folder below its base, made when missing. Empty, with the reason in `why`, when that
/// place would lie outside the destination (".." in the path, a link leading out).
std::string OutputFolderFor(const std::string& destination, const TSourceFileInfo& row, bool keepFolders,
                            std::string* why);
/// The readable pictures in `folder` and below it, in name order (byte order of the names),
/// hidden files and links to folders left out (a link could lead back up into the tree).
std::vector<std::string> PicturesBelow(const std::string& folder);

/// folder + base + ext, or folder + base + "_n" + ext for the first n with no such file.
std::string MakeOutputName(const std::string& folder, const std::string& base, const std::string& ext);

}  // namespace quodra
