#pragma once
/// The streaming path of a run. A file whose whole pipeline works on rows is read a band at a
/// time, processed on bands and written row by row, so that the run holds a few bands and not
/// the picture; the bytes are the whole-picture path's, the same steps on another schedule.
/// Which files stream is decided in PlanStream, and only there.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "formats/row_io.h"

namespace quodra {

class TIOParams;
namespace platform {
class TOutputFile;
}

/// How one file is converted.
struct TStreamPlan {
  bool Streams = false;
  /// Why the file takes the whole-picture path, when it does.
  std::string WholeBecause;
  TRowLayout Source;
  /// The size the picture is resampled to; 0 x 0 when it keeps its size.
  int32_t ResampledWidth = 0;
  int32_t ResampledHeight = 0;
  /// The resampled rows (the source's when the size stays).
  TRowLayout Resized;
  /// The size modes that fit or crop to a size bring the rows onto a canvas of `Middle`'s
  /// size, centred, the rest filled with `CanvasFill` (one pixel's bytes).
  bool Canvas = false;
  std::vector<uint8_t> CanvasFill;
  /// The rows the tone steps work on.
  TRowLayout Middle;
  /// The rows the writer gets.
  TRowLayout Output;
  /// The grey step leaves colour rows whose three channels are equal; a writer that would
  /// look at every pixel to find that out gets them as grey rows instead.
  bool GreyRows = false;
  /// Contrast needs the mean colour of the processed picture before its first row: a small
  /// output is held whole (HoldOutput), a big one costs a first pass over the source.
  bool NeedsMean = false;
  bool HoldOutput = false;
  /// Rows of a source band, and of an output band (a multiple of 8, the period of the
  /// ordered dither, so that every band starts in step with the whole picture).
  int32_t SourceBand = 0;
  int32_t OutputBand = 0;
  /// Source bands in flight between the reading thread and the processing one.
  int32_t BandsInFlight = 0;
  /// The most bytes the conversion holds: bands, the resampler's window, the reader's
  /// buffers, a held output.
  int64_t HeldBytes = 0;
};

/// Band sizes of the streaming path; tests make them tiny to put band edges everywhere.
struct TStreamTuning {
  /// Bytes a band aims at (a source band holds whole units of its reader).
  int64_t BandBytes = int64_t(2) << 20;
  /// A processed picture up to this size is held whole when contrast needs its mean:
  /// cheaper than reading the source twice.
  int64_t HoldOutputBytes = int64_t(64) << 20;
};

/// Whether the processing steps of the settings work on rows at all: no quarter turns or
/// flips, no reduction to a palette, no watermark, no merged document. False with the reason.
bool SettingsStream(const TConversionSettings& settings, bool merged, bool watermark, std::string* why);

/// The decision for one file whose settings stream, once its header is known: the source's
/// rows (`naturalBand`, `readerHeld` from its row reader), the written type and the writer's
/// params as ApplyWriterSettings left them.
TStreamPlan PlanStream(const TConversionSettings& settings, const TRowLayout& source, int32_t naturalBand,
                       int64_t readerHeld, int outputType, const TIOParams& writerParams,
                       const TStreamTuning& tuning = {});

/// The memory the streaming conversions of a run hold together. A conversion waits until its
/// share fits; one that is bigger than the whole budget runs when it holds it alone.
class TStreamBudget {
 public:
  explicit TStreamBudget(int64_t bytes) : m_limit(bytes) {}
  void Acquire(int64_t bytes);
  void Release(int64_t bytes);
  int64_t Limit() const { return m_limit; }
  /// The most bytes held at once so far.
  int64_t Peak() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  int64_t m_limit;
  int64_t m_used = 0;
  int64_t m_peak = 0;
};

/// What the budget of a run's streaming conversions is by default.
inline constexpr int64_t kStreamBudgetBytes = int64_t(256) << 20;

struct TStreamJob {
  const TConversionSettings* Settings = nullptr;
  std::string Path;
  int SourceType = 0;   // the source's format by its extension
  int FrameIndex = 0;
  bool Watermark = false;  // a watermark picture is set
  bool Merged = false;
  int SettingsType = 0;  // the type the writer's settings are made for
  int OutputType = 0;    // the type written
  bool Original = false;  // keep each file's format
  std::string IntendedName;
  TStreamBudget* Budget = nullptr;
  TStreamTuning Tuning;
  /// 0 .. 200 over the file.
  std::function<void(int)> Progress;
};

struct TStreamResult {
  enum class Kind { Whole, Written, Failed };
  Kind Outcome = Kind::Whole;
  std::string WholeBecause;
  std::string Error;
  std::unique_ptr<platform::TOutputFile> Output;
  TStreamPlan Plan;
};

/// Converts the job's file by streaming when PlanStream lets it: `readerParams` end as the
/// whole-picture read leaves them and `writerParams` (cleared of metadata by the caller) as
/// ApplyWriterSettings and the writer leave them. Kind::Whole when the file takes the
/// whole-picture path (nothing was written then), Kind::Failed with the reason when it
/// streamed and failed (no output is left behind), Kind::Written with the unnamed output.
TStreamResult StreamConvert(const TStreamJob& job, TIOParams& readerParams, TIOParams& writerParams);

}  // namespace quodra
