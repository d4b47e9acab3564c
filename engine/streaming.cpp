#include "engine/streaming.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "engine/pipeline.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/bw_conversion.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "platform/fs.h"
#include "platform/output_file.h"
#include "processing/resample.h"
#include "processing/timageproc.h"

namespace quodra {

namespace {

constexpr int32_t kDitherPeriod = 8;

int64_t BitmapBytes(int32_t width, int32_t rows, TIEPixelFormat pf) {
  return TIEBitmap::StorageBytes(width, rows, pf);
}

int32_t RoundUp(int64_t v, int32_t unit) {
  unit = std::max(unit, 1);
  return int32_t(std::min<int64_t>((v + unit - 1) / unit * unit, int64_t(1) << 30));
}

void MakeBand(TIEBitmap& band, const TRowLayout& layout, int32_t rows) {
  if (!AllocateRows(band, layout, rows)) throw std::bad_alloc();
}

}  // namespace

bool SettingsStream(const TConversionSettings& s, bool merged, bool watermark, std::string* why) {
  const auto no = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (merged) return no("the pages go into one document");
  if (s.Rotate && s.Rotation >= 0 && s.Rotation <= 4) return no("the picture is turned or flipped");
  if (s.Color >= 2 && s.Color <= 6) return no("the colours are reduced to a palette");
  if (s.Watermark && watermark) return no("a watermark is drawn");
  return true;
}

TStreamPlan PlanStream(const TConversionSettings& s, const TRowLayout& source, int32_t naturalBand, int64_t readerHeld,
                       int outputType, const TIOParams& writerParams, const TStreamTuning& tuning) {
  TStreamPlan plan;
  plan.Source = source;
  const auto whole = [&plan](std::string reason) {
    plan.Streams = false;
    plan.WholeBecause = std::move(reason);
    return plan;
  };
  if (source.Width < 1 || source.Height < 1) return whole("the picture is empty");

  // Resampling, as ProcessImage asks for it.
  const TResizeSteps steps = ResizeStepsFor(s, source.Width, source.Height, false);
  plan.Middle = source;
  std::unique_ptr<TIEStreamResampler> resampler;
  if (steps.RequestWidth > 0 || steps.RequestHeight > 0) {
    int32_t w = 0, h = 0;
    IEResampleSize(source.Width, source.Height, steps.RequestWidth, steps.RequestHeight, false, &w, &h);
    if (w != source.Width || h != source.Height) {
      if (!TIEStreamResampler::Streams(source.PixelFormat, source.Width, source.Height, w, h, kRunFilter))
        return whole("the picture is resampled by copying pixels");
      const TIEGlobalSettings& g = IEGlobalSettings();
      // Beyond the limits the whole-picture path keeps the size; it is the one to follow.
      const int64_t bytes = TIEBitmap::StorageBytes(w, h, ie24RGB);
      if (w > g.MaxImageWidth || h > g.MaxImageHeight || bytes <= 0 || bytes > g.MaxPixelBytes)
        return whole("the resampled size is beyond the limits");
      resampler = std::make_unique<TIEStreamResampler>(source.PixelFormat, source.Width, source.Height, w, h,
                                                       kRunFilter);
      plan.ResampledWidth = w;
      plan.ResampledHeight = h;
      plan.Middle.Width = w;
      plan.Middle.Height = h;
      plan.Middle.PixelFormat = resampler->OutputFormat();
      plan.Middle.Palette.clear();
    }
  }
  plan.Resized = plan.Middle;

  // The canvas of the size modes, on whole bytes of pixels.
  if (steps.Canvas && TImageProc::CanvasChanges(plan.Resized.Width, plan.Resized.Height, steps.Target.Width,
                                                steps.Target.Height, plan.Resized.PixelFormat)) {
    const TIEPixelFormat pf = plan.Resized.PixelFormat;
    // A palette's fill is its nearest entry among those the picture uses, which the rows do
    // not tell.
    if (IEBitsPerPixel(pf) % 8 != 0 || pf == ie8p) return whole("the canvas of this pixel format");
    TIEBitmap pixel;
    MakeBand(pixel, plan.Resized, 1);
    plan.Canvas = true;
    plan.CanvasFill = IECanvasFillPixel(pixel, s.FillColor);
    plan.Middle.Width = steps.Target.Width;
    plan.Middle.Height = steps.Target.Height;
  }

  // The pixel format the tone steps leave: found by running them on a few rows, so that it
  // follows the steps themselves.
  {
    TIEBitmap probe;
    MakeBand(probe, plan.Middle, 1);
    const TRGB grey{128, 128, 128};
    ApplyToneSteps(s, probe, false, &grey, false);
    if (probe.IsEmpty() || probe.HasAlphaChannel()) return whole("the processing steps need the whole picture");
    plan.Output.Width = plan.Middle.Width;
    plan.Output.Height = plan.Middle.Height;
    plan.Output.PixelFormat = probe.PixelFormat();
    if (probe.PixelFormat() == ie8p) plan.Output.Palette.assign(probe.Palette(), probe.Palette() + 256);
  }
  plan.NeedsMean = (s.Contrast == 0 || s.Contrast == 1) && s.ContrastValue != 0;
  std::string why;
  if (!RowWriterAccepts(outputType, plan.Output, writerParams, &why)) {
    // After the grey step every pixel is grey (brightness and contrast change the three
    // channels alike), which a writer choosing between grey levels and a palette otherwise
    // finds out over the whole picture.
    TRowLayout grey = plan.Output;
    grey.PixelFormat = ie8g;
    if (!(s.Color == 1 && plan.Output.PixelFormat == ie24RGB && RowWriterAccepts(outputType, grey, writerParams, nullptr)))
      return whole(why);
    plan.Output = grey;
    plan.GreyRows = true;
  }

  // Bands of a few megabytes keep the threads' hand-overs rare and the cache warm: a source
  // band in whole units of the reader, an output band in whole dither periods.
  const int64_t sourceRow = std::max<int64_t>(BitmapBytes(source.Width, 1, source.PixelFormat), 1);
  plan.SourceBand = RoundUp(std::clamp<int64_t>(tuning.BandBytes / sourceRow, 1, source.Height), naturalBand);
  const int64_t outputRow = std::max<int64_t>(BitmapBytes(plan.Output.Width, 1, ie24RGB), 1);
  plan.OutputBand = RoundUp(std::clamp<int64_t>(tuning.BandBytes / outputRow, 1, plan.Output.Height), kDitherPeriod);
  // Bands waiting for the processing thread smooth out uneven work; a reader whose unit is
  // big (a row of large tiles) gets one band ahead only.
  const int64_t sourceBandBytes = BitmapBytes(source.Width, plan.SourceBand, source.PixelFormat);
  plan.BandsInFlight = sourceBandBytes > 4 * tuning.BandBytes ? 1 : 3;
  const int64_t outputBytes = BitmapBytes(plan.Output.Width, plan.Output.Height, ie24RGB);
  plan.HoldOutput = plan.NeedsMean && outputBytes <= tuning.HoldOutputBytes;
  // A band being read, those waiting, the one being worked on; the output band and the
  // copy a conversion step makes of it.
  plan.HeldBytes = (plan.BandsInFlight + 1) * sourceBandBytes +
                   2 * BitmapBytes(plan.Output.Width, plan.OutputBand, ie24RGB) + readerHeld +
                   (resampler ? resampler->PeakBytes() : 0) + (plan.HoldOutput ? outputBytes : 0);
  if (plan.HeldBytes > IEGlobalSettings().MaxPixelBytes)
    return whole("its bands need more memory than the limit");
  plan.Streams = true;
  return plan;
}

void TStreamBudget::Acquire(int64_t bytes) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_used == 0 || m_used + bytes <= m_limit; });
  m_used += bytes;
  m_peak = std::max(m_peak, m_used);
}

void TStreamBudget::Release(int64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_used -= bytes;
  m_cv.notify_all();
}

int64_t TStreamBudget::Peak() const {
  std::lock_guard lock(m_mutex);
  return m_peak;
}

namespace {

// Source bands go from the reading thread to the processing one through a fixed set of
// bitmaps: the reader waits for a free one, the processor for a full one.
class BandPipe {
 public:
  struct Band {
    TIEBitmap* bitmap = nullptr;
    int32_t rows = 0;
    bool failed = false;
  };

  BandPipe(const TRowLayout& layout, int32_t rows, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      m_bitmaps.push_back(std::make_unique<TIEBitmap>());
      MakeBand(*m_bitmaps.back(), layout, rows);
      m_free.push_back(m_bitmaps.back().get());
    }
  }

  TIEBitmap* TakeFree() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_closed || !m_free.empty(); });
    if (m_closed) return nullptr;
    TIEBitmap* b = m_free.front();
    m_free.pop_front();
    return b;
  }
  void PutFull(Band band) {
    std::lock_guard lock(m_mutex);
    m_full.push_back(band);
    m_cv.notify_all();
  }
  bool TakeFull(Band* band) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_closed || !m_full.empty(); });
    if (m_full.empty()) return false;
    *band = m_full.front();
    m_full.pop_front();
    return true;
  }
  void PutFree(TIEBitmap* b) {
    std::lock_guard lock(m_mutex);
    m_free.push_back(b);
    m_cv.notify_all();
  }
  void Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_cv.notify_all();
  }

 private:
  std::vector<std::unique_ptr<TIEBitmap>> m_bitmaps;
  std::deque<TIEBitmap*> m_free;
  std::deque<Band> m_full;
  bool m_closed = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

// One pass over the source: reads it on a thread of its own, resamples and runs the tone
// steps on the processing thread, and hands every finished output band to `sink`.
class StreamPass {
 public:
  using Sink = std::function<bool(TIEBitmap& band, int32_t rows)>;

  StreamPass(const TStreamPlan& plan, const TConversionSettings& s) : m_plan(plan), m_settings(s) {}

  // `mean`: contrast around it; `beforeContrast`: stop at the contrast step's conversion.
  bool Run(TRowReader& reader, ProgressOutcome& readOutcome, const TRGB* mean, bool beforeContrast, const Sink& sink,
           const std::function<void(int32_t rowsDone)>& progress) {
    const TStreamPlan& p = m_plan;
    std::unique_ptr<TIEStreamResampler> resampler;
    if (p.ResampledWidth > 0)
      resampler = std::make_unique<TIEStreamResampler>(p.Source.PixelFormat, p.Source.Width, p.Source.Height,
                                                       p.ResampledWidth, p.ResampledHeight, kRunFilter);
    BandPipe pipe(p.Source, p.SourceBand, p.BandsInFlight + 1);
    std::atomic<bool> stop{false};
    std::thread readerThread([&] {
      ProgressContext ctx = readOutcome.Context();
      for (int32_t y0 = 0; y0 < p.Source.Height && !stop; y0 += p.SourceBand) {
        TIEBitmap* band = pipe.TakeFree();
        if (!band) return;
        const int32_t n = std::min(p.SourceBand, p.Source.Height - y0);
        bool ok = false;
        try {
          ok = reader.ReadRows(band->ScanLine(0), band->RowStride(), n);
        } catch (const std::bad_alloc&) {
          ctx.Fail("out of memory");
        } catch (const std::exception& e) {
          ctx.Fail(e.what());
        }
        pipe.PutFull({band, n, !ok});
        if (!ok) return;
      }
    });
    struct Joiner {
      std::thread& t;
      BandPipe& pipe;
      std::atomic<bool>& stop;
      ~Joiner() {
        stop = true;
        pipe.Close();
        t.join();
      }
    } joiner{readerThread, pipe, stop};

    const int32_t outRows = p.Middle.Height;
    const size_t rowBytes = p.Middle.RowBytes();
    TIEBitmap out;
    int32_t outStart = 0, filled = 0;
    bool ok = true;
    const auto startBand = [&] {
      MakeBand(out, p.Middle, std::min(p.OutputBand, outRows - outStart));
      filled = 0;
    };
    const auto addRow = [&](const uint8_t* row) {
      if (!ok) return;
      std::memcpy(out.ScanLine(filled), row, rowBytes);
      if (++filled < out.Height()) return;
      ApplyToneSteps(m_settings, out, false, mean, beforeContrast);
      ok = sink(out, filled);
      outStart += filled;
      if (progress) progress(outStart);
      if (ok && outStart < outRows) startBand();
    };
    startBand();
    // The canvas: the rows and columns that stay, centred, and fill around them.
    const TRowLayout& in = p.Resized;
    const size_t bpp = size_t(IEBitsPerPixel(in.PixelFormat) / 8);
    const int32_t keepX = IECanvasOffset(in.Width, p.Middle.Width, 1), padX = IECanvasOffset(p.Middle.Width, in.Width, 1);
    const int32_t keepY = IECanvasOffset(in.Height, p.Middle.Height, 1), padY = IECanvasOffset(p.Middle.Height, in.Height, 1);
    std::vector<uint8_t> fill, canvasRow;
    if (p.Canvas) {
      for (int32_t x = 0; x < p.Middle.Width; ++x) fill.insert(fill.end(), p.CanvasFill.begin(), p.CanvasFill.end());
      canvasRow = fill;
      for (int32_t y = 0; y < padY && p.Middle.Height > in.Height; ++y) addRow(fill.data());
    }
    int32_t resizedRows = 0;
    const auto takeRow = [&](const uint8_t* row) {
      const int32_t y = resizedRows++;
      if (!p.Canvas) return addRow(row);
      if (p.Middle.Height < in.Height && (y < keepY || y >= keepY + p.Middle.Height)) return;
      if (p.Middle.Width <= in.Width)
        std::memcpy(canvasRow.data(), row + size_t(keepX) * bpp, size_t(p.Middle.Width) * bpp);
      else
        std::memcpy(canvasRow.data() + size_t(padX) * bpp, row, size_t(in.Width) * bpp);
      addRow(canvasRow.data());
    };
    BandPipe::Band band;
    int32_t sourceRows = 0;
    while (ok && sourceRows < p.Source.Height && pipe.TakeFull(&band)) {
      if (band.failed) return false;
      for (int32_t k = 0; k < band.rows && ok; ++k) {
        if (resampler)
          resampler->Push(*band.bitmap, k, [&](int32_t, const uint8_t* row) { takeRow(row); });
        else
          takeRow(band.bitmap->ScanLine(k));
      }
      sourceRows += band.rows;
      pipe.PutFree(band.bitmap);
    }
    if (p.Canvas && p.Middle.Height > in.Height && sourceRows == p.Source.Height)
      while (ok && outStart + filled < outRows) addRow(fill.data());
    if (!ok) return false;
    if (outStart != outRows) {
      if (!readOutcome.aborting) readOutcome.Context().Fail("the picture ended early");
      return false;
    }
    return true;
  }

 private:
  const TStreamPlan& m_plan;
  const TConversionSettings& m_settings;
};

// Holds the budget's share for as long as the conversion runs.
struct BudgetShare {
  TStreamBudget* budget;
  int64_t bytes;
  BudgetShare(TStreamBudget* b, int64_t n) : budget(b), bytes(n) {
    if (budget) budget->Acquire(bytes);
  }
  ~BudgetShare() {
    if (budget) budget->Release(bytes);
  }
};

}  // namespace

TStreamResult StreamConvert(const TStreamJob& job, TIOParams& readerParams, TIOParams& writerParams) {
  TStreamResult result;
  const TConversionSettings& s = *job.Settings;
  const auto whole = [&result](std::string why) {
    result.Outcome = TStreamResult::Kind::Whole;
    result.WholeBecause = std::move(why);
    return std::move(result);
  };
  const auto failed = [&result](std::string why) {
    result.Outcome = TStreamResult::Kind::Failed;
    result.Error = std::move(why);
    result.Output.reset();
    return std::move(result);
  };
  std::string why;
  if (!SettingsStream(s, job.Merged, job.Watermark, &why)) return whole(why);
  // Pages beyond the first are the whole-picture readers' business.
  if (job.FrameIndex != 0) return whole("a page other than the first");

  // The source: the reader its extension names, as the whole-picture read starts with; a file
  // that reader cannot open goes the whole way, where the content decides.
  TIEFileStream stream(job.Path, TIEFileStream::Mode::Read);
  if (!stream.IsOpen()) return whole("the file cannot be opened here");
  ProgressOutcome readOutcome;
  const int32_t index = readerParams.ImageIndex();
  std::unique_ptr<TRowReader> reader =
      OpenRowReader(job.SourceType, stream, readerParams, readOutcome.Context(), &why);
  if (!reader) return whole(readOutcome.aborting ? readOutcome.error : why);

  ApplyWriterSettings(s, writerParams, readerParams, job.SettingsType, job.Original);
  result.Plan = PlanStream(s, reader->Layout(), reader->NaturalBand(), reader->HeldBytes(), job.OutputType,
                           writerParams, job.Tuning);
  const TStreamPlan& plan = result.Plan;
  if (!plan.Streams) return whole(plan.WholeBecause);

  try {
    BudgetShare share(job.Budget, plan.HeldBytes);
    const int passes = plan.NeedsMean && !plan.HoldOutput ? 2 : 1;
    const int32_t rows = plan.Middle.Height;
    int pass = 0;
    const auto progress = [&](int32_t done) {
      if (job.Progress) job.Progress(int((int64_t(pass) * rows + done) * 200 / (int64_t(passes) * rows)));
    };
    StreamPass streamPass(plan, s);

    // Contrast's mean: from a first pass, or from the held output.
    TRGB mean{};
    TIEBitmap held;
    if (plan.NeedsMean) {
      TIEMeanAccumulator meanOf;
      int32_t heldRows = 0;
      const auto collect = [&](TIEBitmap& band, int32_t n) {
        if (!plan.HoldOutput) {
          meanOf.AddRows(band);
          return true;
        }
        if (held.IsEmpty() && !held.Allocate(band.Width(), rows, band.PixelFormat())) throw std::bad_alloc();
        for (int32_t k = 0; k < n; ++k)
          std::memcpy(held.ScanLine(heldRows + k), band.ScanLine(k), size_t(band.RowLen()));
        heldRows += n;
        return true;
      };
      if (!streamPass.Run(*reader, readOutcome, nullptr, true, collect, progress)) return failed(readOutcome.error);
      mean = meanOf.Mean();
      if (!plan.HoldOutput) {
        // The second pass reads the file again from its start.
        ++pass;
        stream = TIEFileStream(job.Path, TIEFileStream::Mode::Read);
        TIOParams again;
        again.IsNativePixelFormat = readerParams.IsNativePixelFormat;
        again.SetImageIndex(index);
        ProgressOutcome reopen;
        reader = stream.IsOpen() ? OpenRowReader(job.SourceType, stream, again, reopen.Context(), &why) : nullptr;
        if (!reader) return failed(reopen.aborting ? reopen.error : "the file changed while it was read");
        readOutcome = ProgressOutcome{};
      }
    }

    auto output = std::make_unique<platform::TOutputFile>();
    if (!output->Create(job.IntendedName)) return failed(output->Error());
    writerParams.FileName = job.IntendedName;
    ProgressOutcome writeOutcome;
    const ProgressContext writeContext = writeOutcome.Context();
    std::unique_ptr<TRowWriter> writer =
        BeginRowWriter(job.OutputType, output->Stream(), plan.Output, writerParams, writeContext);
    if (!writer) return failed(writeOutcome.error.empty() ? "cannot write " + job.IntendedName : writeOutcome.error);
    // A writer that keeps the whole picture's data to the end (an optimised or progressive
    // JPEG) gains nothing from bands; the whole-picture path knows its limits.
    if (plan.HeldBytes + writer->HeldBytes() > IEGlobalSettings().MaxPixelBytes ||
        writer->HeldBytes() > plan.HeldBytes + (int64_t(64) << 20))
      return whole("the writer keeps the whole picture");
    BudgetShare writerShare(job.Budget, writer->HeldBytes());
    const auto write = [&](TIEBitmap& band, int32_t n) {
      if (plan.GreyRows) band.SetPixelFormat(ie8g);
      return writer->WriteRows(band.ScanLine(0), band.RowStride(), n);
    };

    bool ok;
    if (plan.HoldOutput) {
      // The held rows went through every step before contrast; contrast reads their mean.
      TImageProc(&held).Contrast(s.Contrast == 0 ? s.ContrastValue : -s.ContrastValue);
      ok = true;
      if (plan.GreyRows) held.SetPixelFormat(ie8g);
      for (int32_t y = 0; ok && y < rows; y += plan.OutputBand) {
        ok = writer->WriteRows(held.ScanLine(y), held.RowStride(), std::min(plan.OutputBand, rows - y));
      }
    } else {
      ok = streamPass.Run(*reader, readOutcome, plan.NeedsMean ? &mean : nullptr, false, write, progress);
      if (!ok && readOutcome.aborting && !output->Stream().Error()) return failed(readOutcome.error);
    }
    if (ok) ok = writer->Finish();
    // The system's reason (disk full, file too large) says more than a writer's short write.
    if (output->Stream().Error())
      return failed("cannot write " + job.IntendedName + ": " + platform::ErrorText(output->Stream().Error()));
    if (!ok) return failed(writeOutcome.error.empty() ? "cannot write " + job.IntendedName : writeOutcome.error);
    result.Output = std::move(output);
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  }
  readerParams.FileName = job.Path;
  readerParams.FileType = job.SourceType;
  writerParams.FileType = job.OutputType;
  result.Outcome = TStreamResult::Kind::Written;
  return result;
}

}  // namespace quodra
