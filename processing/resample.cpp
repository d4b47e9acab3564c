#include "processing/resample.h"

#include "platform/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "processing/resample_kernels.h"
#include "processing/resample_rows.h"
#include "processing/timageproc.h"

namespace quodra {

using resample::AxisWeights;
using resample::Kernel;
using resample::kWeightPad;
using resample::MirrorIndex;

namespace {

using Progress = std::function<void(int)>;

// Extra samples after every work row and row buffer: the vector loops read and write whole
// 16-byte blocks past the last sample, and bands must never touch each other's rows.
constexpr size_t kRowSlack = 32;

// ---------------------------------------------------------------------------------------
// Threads

int AutoBandCount(int64_t sourcePixels) {
  if (sourcePixels < 65536) return 1;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return std::min(kIEResampleMaxThreads, cores);
}

// Runs fn(band, firstRow, endRow) over `bands` bands of whole rows: each band has
// rows div bands rows and the last takes the remainder. Bands other than the last run on
// their own threads; the last runs on the caller, which then waits for the others. The
// bands share nothing writable, so no lock is taken. A thread that cannot be started has
// its band run on the caller instead.
template <class Fn>
void RunBands(int32_t rows, int bands, const Fn& fn) {
  if (bands <= 1 || rows < 2) {
    fn(0, 0, rows);
    return;
  }
  const int32_t per = rows / bands;
  std::vector<std::thread> workers;
  workers.reserve(size_t(bands));
  for (int b = 0; b + 1 < bands; ++b) {
    if (per == 0) continue;
    const int32_t begin = b * per;
    try {
      workers.emplace_back([&fn, b, begin, per] { fn(b, begin, begin + per); });
    } catch (const std::system_error&) {
      fn(b, begin, begin + per);
    }
  }
  fn(bands - 1, (bands - 1) * per, rows);
  for (std::thread& t : workers) t.join();
}

class ProgressTicker {
 public:
  ProgressTicker(const Progress* progress, bool active)
      : m_progress(active && progress && *progress ? progress : nullptr) {}
  void Report(int64_t done, int64_t all, int from, int span) {
    if (!m_progress || all <= 0) return;
    const int percent = from + int(done * span / all);
    if (percent == m_last) return;
    m_last = percent;
    (*m_progress)(percent);
  }

 private:
  const Progress* m_progress;
  int m_last = -1;
};

// ---------------------------------------------------------------------------------------
// Reading source rows as samples and writing destination rows

enum class SourceKind : uint8_t {
  kBytes,   // ie8g or ie24RGB: the bytes as they are
  kBits,    // ie1g: 0 (black) or 255 (white) per pixel
  kWords,   // ie16g: little-endian words
  kDecode,  // any other format: 24-bit colour through the bitmap's own conversion
};

template <class T, int C>
struct RowReader {
  const TIEBitmap* bitmap;
  SourceKind kind;

  // Writes Width() * C samples; `scratch` holds Width() colours for kDecode.
  void Read(int32_t y, T* out, TRGB* scratch) const {
    const int32_t w = bitmap->Width();
    const uint8_t* p = bitmap->ScanLine(y);
    if constexpr (sizeof(T) == 1) {
      switch (kind) {
        case SourceKind::kBytes:
          std::memcpy(out, p, size_t(w) * C);
          return;
        case SourceKind::kBits:
          for (int32_t x = 0; x < w; ++x) out[x] = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          return;
        case SourceKind::kDecode:
          IEDecodeRowRGB(*bitmap, y, scratch);
          std::memcpy(out, scratch, size_t(w) * 3);
          return;
        case SourceKind::kWords:
          return;
      }
    } else {
      for (int32_t x = 0; x < w; ++x) out[x] = T(p[2 * x] | (p[2 * x + 1] << 8));
    }
  }
};

// Destination rows in the destination's own layout.
template <class T, int C>
struct SameLayoutSink {
  TIEBitmap* bitmap;
  // Bytes are written straight into the destination row.
  T* DirectRow(int32_t y) const {
    if constexpr (sizeof(T) == 1) return bitmap->ScanLine(y);
    return nullptr;
  }
  void operator()(int32_t y, const T* row) const {
    uint8_t* p = bitmap->ScanLine(y);
    const size_t n = size_t(bitmap->Width()) * C;
    if constexpr (sizeof(T) == 1) {
      std::memcpy(p, row, n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        p[2 * i] = uint8_t(row[i] & 0xFF);
        p[2 * i + 1] = uint8_t(row[i] >> 8);
      }
    }
  }
};

// One grey sample written into all three channels of an ie24RGB row.
struct GreyToRGBSink {
  TIEBitmap* bitmap;
  uint8_t* DirectRow(int32_t) const { return nullptr; }
  void operator()(int32_t y, const uint8_t* row) const {
    uint8_t* p = bitmap->ScanLine(y);
    const int32_t w = bitmap->Width();
    for (int32_t x = 0; x < w; ++x, p += 3) p[0] = p[1] = p[2] = row[x];
  }
};

template <class T>
constexpr int64_t kMaxSample = std::numeric_limits<T>::max();

template <class T>
T ClampSample(int64_t v) {
  return T(std::clamp<int64_t>(v, 0, kMaxSample<T>));
}

// ---------------------------------------------------------------------------------------
// Two-pass resampler

template <class T, int C>
class PaddedRow {
 public:
  // The source row extended by the mirrored samples the contributor runs reach past both
  // edges, so that every run reads consecutive samples. With `partial` only the stretches
  // the runs flagged in `direct` do not cover are filled; those runs read the source row.
  void Init(const AxisWeights& aw, const std::vector<uint8_t>* direct) {
    m_padLeft = -aw.minIndex;
    m_width = aw.srcLen;
    m_maxIndex = aw.maxIndex;
    const int32_t end = m_maxIndex + kWeightPad + 9;  // raw index past the last one read
    m_samples.assign(size_t(m_padLeft + end) * C + kRowSlack, T(0));
    m_stretches.clear();
    m_partial = direct != nullptr;
    if (!m_partial) return;
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t i = 0; i < aw.dstLen; ++i) {
      if ((*direct)[size_t(i)]) continue;
      const int32_t a = aw.first[size_t(i)];
      spans.emplace_back(a, std::min(end, a + ((aw.count[size_t(i)] + 15) & ~15) + 3));
    }
    // Trimmed runs do not start in order; merge overlapping spans after sorting.
    std::sort(spans.begin(), spans.end());
    for (const auto& [a, b] : spans) {
      if (!m_stretches.empty() && a <= m_stretches.back().second)
        m_stretches.back().second = std::max(m_stretches.back().second, b);
      else
        m_stretches.emplace_back(a, b);
    }
  }

  // Raw index 0; negative indices are inside the buffer too.
  const T* Base() const { return m_samples.data() + size_t(m_padLeft) * C; }
  T* Middle() { return m_samples.data() + size_t(m_padLeft) * C; }

  // After the whole row was written to Middle().
  void FillEdges() {
    T* mid = Middle();
    for (int32_t j = -m_padLeft; j < 0; ++j) CopyMirrored(mid, j, mid);
    for (int32_t j = m_width; j <= m_maxIndex; ++j) CopyMirrored(mid, j, mid);
  }

  // The stretches only, from the source row `row`.
  void FillStretches(const T* row) {
    T* mid = Middle();
    for (const auto& [a, b] : m_stretches) {
      for (int32_t j = a; j < b;) {
        if (j >= 0 && j < m_width) {
          const int32_t e = std::min(b, m_width);
          std::memcpy(mid + size_t(j) * C, row + size_t(j) * C, size_t(e - j) * C * sizeof(T));
          j = e;
        } else {
          CopyMirrored(mid, j, row);
          ++j;
        }
      }
    }
  }

  bool Partial() const { return m_partial; }

 private:
  void CopyMirrored(T* mid, int32_t j, const T* row) const {
    std::memcpy(mid + ptrdiff_t(j) * C, row + MirrorIndex(j, m_width) * C, sizeof(T) * C);
  }

  std::vector<T> m_samples;
  std::vector<std::pair<int32_t, int32_t>> m_stretches;
  int32_t m_padLeft = 0;
  int32_t m_width = 0;
  int32_t m_maxIndex = 0;
  bool m_partial = false;
};

// Samples wider than a byte: plain loops with 64-bit sums.
template <class T, int C>
void HorizontalRowWide(const T* base, const AxisWeights& aw, T* out) {
  for (int32_t i = 0; i < aw.dstLen; ++i) {
    const T* p = base + ptrdiff_t(aw.first[size_t(i)]) * C;
    const int16_t* w = aw.weights.data() + aw.offset[size_t(i)];
    const int32_t n = aw.count[size_t(i)];
    int64_t sum[C] = {};
    for (int32_t k = 0; k < n; ++k)
      for (int c = 0; c < C; ++c) sum[c] += int64_t(w[k]) * p[k * C + c];
    for (int c = 0; c < C; ++c) out[size_t(i) * C + c] = ClampSample<T>(sum[c] / aw.total[size_t(i)]);
  }
}

template <class T>
void VerticalRowWide(const T* const* rows, const int16_t* w, int32_t n, int64_t total, size_t len, T* out) {
  for (size_t x = 0; x < len; ++x) {
    int64_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum += int64_t(w[k]) * rows[k][x];
    out[x] = ClampSample<T>(sum / total);
  }
}

void CheckWorkSize(int64_t bytes) {
  if (bytes <= 0 || bytes > IEGlobalSettings().MaxPixelBytes) throw std::bad_alloc();
}

// The horizontal pass, one source row at a time: the weights of the row axis and what every
// row shares; each thread brings its own scratch.
template <class T, int C>
class HorizontalPass {
 public:
  struct Scratch {
    PaddedRow<T, C> padded;
    std::vector<TRGB> decoded;
  };

  HorizontalPass(int32_t ws, int32_t wd, SourceKind kind, const Kernel& kernel, resample::VectorLevel level)
      : m_weights(resample::BuildAxisWeights(ws, wd, kernel)), m_div(m_weights), m_level(level), m_kind(kind) {
    // 8-bit rows stored as they are used need no copy: runs that stay inside read them.
    m_direct = sizeof(T) == 1 && kind == SourceKind::kBytes && !m_weights.identity;
    if (m_direct) {
      m_directLists.resize(size_t(wd));
      for (int32_t i = 0; i < wd; ++i) m_directLists[size_t(i)] = resample::ReadsInsideRow(m_weights, i, ws);
    }
  }

  void InitScratch(Scratch& s) const {
    if (!m_weights.identity) s.padded.Init(m_weights, m_direct ? &m_directLists : nullptr);
    if (m_kind == SourceKind::kDecode) s.decoded.resize(size_t(m_weights.srcLen));
  }

  // Work row of source row `y`: dstLen * C samples, then `slack` zeros.
  void Row(const RowReader<T, C>& reader, int32_t y, Scratch& s, T* out, size_t slack) const {
    if (m_weights.identity) {
      reader.Read(y, out, s.decoded.data());
    } else if constexpr (sizeof(T) == 1) {
      resample::HorizontalSource source;
      if (m_direct) {
        source.direct = reader.bitmap->ScanLine(y);
        source.directLists = m_directLists.data();
        s.padded.FillStretches(source.direct);
      } else {
        reader.Read(y, s.padded.Middle(), s.decoded.data());
        s.padded.FillEdges();
      }
      source.padded = s.padded.Base();
      resample::HorizontalRow8(m_level, C, source, m_weights, m_div, out);
    } else {
      reader.Read(y, s.padded.Middle(), s.decoded.data());
      s.padded.FillEdges();
      HorizontalRowWide<T, C>(s.padded.Base(), m_weights, out);
    }
    const size_t samples = size_t(m_weights.dstLen) * C;
    std::fill(out + samples, out + samples + slack, T(0));
  }

 private:
  AxisWeights m_weights;
  resample::Divisors m_div;
  resample::VectorLevel m_level;
  SourceKind m_kind;
  bool m_direct = false;
  std::vector<uint8_t> m_directLists;
};

// The vertical pass, one destination row at a time, from work rows found by their source
// index (mirrored into the picture).
template <class T, int C>
class VerticalPass {
 public:
  struct Scratch {
    std::vector<const T*> rows;
    std::vector<int16_t> weights;
    std::vector<int32_t> pairs;
    std::vector<T> out;
  };

  VerticalPass(int32_t hs, int32_t hd, const Kernel& kernel, resample::VectorLevel level)
      : m_weights(resample::BuildAxisWeights(hs, hd, kernel)), m_div(m_weights), m_level(level) {}

  const AxisWeights& Weights() const { return m_weights; }

  void InitScratch(Scratch& s, size_t stride) const {
    int32_t maxRows = 0;
    for (int32_t c : m_weights.count) maxRows = std::max(maxRows, c);
    s.rows.resize(size_t(maxRows) + 1);
    s.weights.resize(size_t(maxRows));
    s.pairs.resize(size_t(maxRows) / 2 + 1);
    s.out.resize(stride);
  }

  // The source rows destination row `r` reads, as mirrored indices: the smallest and the
  // largest (-1 and -1 when all its weights are zero).
  std::pair<int32_t, int32_t> Reach(int32_t r) const {
    const int16_t* w = m_weights.weights.data() + m_weights.offset[size_t(r)];
    int32_t lo = -1, hi = -1;
    for (int32_t k = 0; k < m_weights.count[size_t(r)]; ++k) {
      if (w[k] == 0) continue;
      const int32_t j = int32_t(MirrorIndex(int64_t(m_weights.first[size_t(r)]) + k, m_weights.srcLen));
      lo = lo < 0 ? j : std::min(lo, j);
      hi = std::max(hi, j);
    }
    return {lo, hi};
  }

  // Destination row `r` into `out` (rowSamples samples); the work rows `rowAt(j)` gives are
  // readable 32 bytes past their samples.
  template <class RowAt>
  void Row(int32_t r, const RowAt& rowAt, Scratch& s, size_t rowSamples, T* out) const {
    // The row list with its zero weights dropped and its rows mirrored.
    const AxisWeights& vw = m_weights;
    const int16_t* w = vw.weights.data() + vw.offset[size_t(r)];
    int32_t n = 0;
    for (int32_t k = 0; k < vw.count[size_t(r)]; ++k) {
      if (w[k] == 0) continue;
      s.rows[size_t(n)] = rowAt(int32_t(MirrorIndex(int64_t(vw.first[size_t(r)]) + k, vw.srcLen)));
      s.weights[size_t(n)] = w[k];
      ++n;
    }
    if (n == 0) {
      std::fill(out, out + rowSamples, T(0));
    } else if (n == 1) {
      // w v div w is v: a single contributor is its row.
      std::memcpy(out, s.rows[0], rowSamples * sizeof(T));
    } else if constexpr (sizeof(T) == 1) {
      if (n % 2) s.rows[size_t(n)] = s.rows[size_t(n) - 1];
      for (int32_t k = 0; k < n; k += 2) {
        const int32_t hi = k + 1 < n ? int32_t(uint16_t(s.weights[size_t(k) + 1])) : 0;
        s.pairs[size_t(k / 2)] = int32_t(uint16_t(s.weights[size_t(k)])) | (hi << 16);
      }
      resample::VerticalRow8(m_level, s.rows.data(), s.weights.data(), s.pairs.data(), n, vw.total[size_t(r)],
                             m_div.inv[size_t(r)], m_div.fast[size_t(r)] != 0, rowSamples, out);
    } else {
      VerticalRowWide<T>(s.rows.data(), s.weights.data(), n, vw.total[size_t(r)], rowSamples, out);
    }
  }

 private:
  AxisWeights m_weights;
  resample::Divisors m_div;
  resample::VectorLevel m_level;
};

template <class T, int C, class Sink>
void TwoPass(const RowReader<T, C>& reader, int32_t wd, int32_t hd, const Sink& sink, const Kernel& kernel,
             int bands, resample::VectorLevel level, const Progress* progress) {
  const int32_t ws = reader.bitmap->Width(), hs = reader.bitmap->Height();
  const HorizontalPass<T, C> horizontal(ws, wd, reader.kind, kernel, level);
  const VerticalPass<T, C> vertical(hs, hd, kernel, level);

  const size_t rowSamples = size_t(wd) * C;
  const size_t stride = rowSamples + kRowSlack;
  CheckWorkSize(int64_t(stride) * hs * int64_t(sizeof(T)));
  // Pooled: a batch resamples pictures of one size over and over, and fresh pages of this
  // size cost more in faults than the pass itself.
  platform::TPooledBlock workBlock(stride * size_t(hs) * sizeof(T));
  if (!workBlock.Data()) throw std::bad_alloc();
  T* const work = static_cast<T*>(workBlock.Data());

  // Per-band buffers, made before the threads start so that no worker allocates.
  struct BandScratch {
    typename HorizontalPass<T, C>::Scratch h;
    typename VerticalPass<T, C>::Scratch v;
  };
  std::vector<BandScratch> scratch(static_cast<size_t>(std::max(bands, 1)));
  for (BandScratch& s : scratch) {
    horizontal.InitScratch(s.h);
    vertical.InitScratch(s.v, stride);
  }

  const bool single = bands <= 1;
  ProgressTicker ticker(progress, single);
  RunBands(hs, bands, [&](int band, int32_t y0, int32_t y1) {
    BandScratch& s = scratch[size_t(band)];
    for (int32_t y = y0; y < y1; ++y) {
      horizontal.Row(reader, y, s.h, work + size_t(y) * stride, kRowSlack);
      if (single) ticker.Report(y + 1, hs, 0, 50);
    }
  });

  const auto rowAt = [work, stride](int32_t j) -> const T* { return work + size_t(j) * stride; };
  RunBands(hd, bands, [&](int band, int32_t r0, int32_t r1) {
    BandScratch& s = scratch[size_t(band)];
    for (int32_t r = r0; r < r1; ++r) {
      T* direct = sink.DirectRow(r);
      T* out = direct ? direct : s.v.out.data();
      vertical.Row(r, rowAt, s.v, rowSamples, out);
      if (!direct) sink(r, out);
      if (single) ticker.Report(r + 1, hd, 50, 50);
    }
  });
}

// ---------------------------------------------------------------------------------------
// Fast linear resampler (previews)

// n div d by a multiply and a shift, for 0 <= n <= maxN; exact when maxN d < 2^48 (the
// error of the reciprocal then stays below one step) and the product cannot overflow.
class ExactDivider {
 public:
  ExactDivider(uint64_t d, uint64_t maxN) : m_d(d ? d : 1) {
    m_fast = maxN / m_d < 65535 && maxN < (uint64_t(1) << 48) / m_d;
    m_m = (uint64_t(1) << 48) / m_d + 1;
  }
  uint64_t operator()(uint64_t n) const { return m_fast ? (n * m_m) >> 48 : n / m_d; }

 private:
  uint64_t m_d;
  uint64_t m_m = 0;
  bool m_fast = false;
};

template <class T, int C, class W, class Sink>
void FastLinear(const RowReader<T, C>& reader, int32_t wd, int32_t hd, const Sink& sink,
                const Progress* progress) {
  const int32_t ws = reader.bitmap->Width(), hs = reader.bitmap->Height();
  const double ex = double(wd) / double(ws);
  const double ey = double(hd) / double(hs);
  const size_t rowSamples = size_t(wd) * C;
  std::vector<TRGB> decoded(reader.kind == SourceKind::kDecode ? size_t(ws) : 0);
  std::vector<T> src(size_t(ws) * C + kRowSlack);
  ProgressTicker ticker(progress, true);

  if (ex == 1.0 && ey == 1.0) {
    for (int32_t y = 0; y < hs; ++y) {
      reader.Read(y, src.data(), decoded.data());
      sink(y, src.data());
    }
    return;
  }

  // Horizontal: per column either an interpolation (base, next, fraction) or a mean over
  // base .. next, both ends included.
  std::vector<int32_t> base(static_cast<size_t>(wd)), next(static_cast<size_t>(wd));
  std::vector<double> frac(static_cast<size_t>(wd));
  std::vector<ExactDivider> colDiv;
  const bool enlargeX = ex > 1.0;
  for (int32_t i = 0; i < wd; ++i) {
    if (enlargeX) {
      const double h = i / ex;
      const int64_t b = std::min<int64_t>(IERound(h), ws - 1);
      base[size_t(i)] = int32_t(b);
      frac[size_t(i)] = h - double(b);
      next[size_t(i)] = int32_t(std::min<int64_t>(b + 1, ws - 1));
    } else {
      const int64_t a = std::clamp<int64_t>(IERound(i / ex), 0, ws - 1);
      const int64_t b = std::clamp<int64_t>(IERound(std::min(i + 1, wd - 1) / ex + 1e-10), a, ws - 1);
      base[size_t(i)] = int32_t(a);
      next[size_t(i)] = int32_t(b);
      colDiv.emplace_back(uint64_t(b - a + 1), uint64_t(kMaxSample<T>) * uint64_t(b - a + 1));
    }
  }
  CheckWorkSize(int64_t(rowSamples) * hs * int64_t(sizeof(W)));
  std::vector<W> work(rowSamples * size_t(hs));
  for (int32_t y = 0; y < hs; ++y) {
    reader.Read(y, src.data(), decoded.data());
    W* out = work.data() + size_t(y) * rowSamples;
    for (int32_t i = 0; i < wd; ++i) {
      const T* pb = src.data() + size_t(base[size_t(i)]) * C;
      if (enlargeX) {
        // Not clamped: a fraction below zero extrapolates, and the vertical pass clamps.
        const T* pn = src.data() + size_t(next[size_t(i)]) * C;
        const double f = frac[size_t(i)];
        for (int c = 0; c < C; ++c)
          out[size_t(i) * C + c] = W(IERound(f * (double(pn[c]) - double(pb[c])) + double(pb[c])));
      } else {
        uint64_t sum[C] = {};
        const int32_t count = next[size_t(i)] - base[size_t(i)] + 1;
        for (int32_t k = 0; k < count; ++k)
          for (int c = 0; c < C; ++c) sum[c] += pb[size_t(k) * C + c];
        for (int c = 0; c < C; ++c) out[size_t(i) * C + c] = W(colDiv[size_t(i)](sum[c]));
      }
    }
    ticker.Report(y + 1, hs, 0, 50);
  }

  // Vertical.
  std::vector<T> row(rowSamples + kRowSlack);
  std::vector<int64_t> sums(ey > 1.0 ? 0 : rowSamples);
  const int64_t maxV = kMaxSample<T>;
  for (int32_t r = 0; r < hd; ++r) {
    if (ey > 1.0) {
      const double t = r / ey;
      const int64_t b = std::clamp<int64_t>(IETrunc(t), 0, hs - 1);
      const double f = t - double(b);
      const int64_t nx = b + 1 < hs ? b + 1 : b;
      const W* wb = work.data() + size_t(b) * rowSamples;
      const W* wn = work.data() + size_t(nx) * rowSamples;
      for (size_t x = 0; x < rowSamples; ++x)
        row[x] = ClampSample<T>(IERound(f * (double(wn[x]) - double(wb[x])) + double(wb[x])));
    } else {
      const int64_t a = std::clamp<int64_t>(IERound(r / ey), 0, hs - 1);
      const int64_t b = std::clamp<int64_t>(IERound(std::min(r + 1, hd - 1) / ey), a, hs - 1);
      const int64_t count = b - a + 1;
      std::fill(sums.begin(), sums.end(), 0);
      for (int64_t k = a; k <= b; ++k) {
        const W* wk = work.data() + size_t(k) * rowSamples;
        for (size_t x = 0; x < rowSamples; ++x) sums[x] += wk[x];
      }
      // Sums below zero give a mean of at most zero and sums from (max + 1) count up a mean
      // above the maximum; both clamp, so only the range between needs dividing.
      const int64_t top = (maxV + 1) * count - 1;
      const ExactDivider div{uint64_t(count), uint64_t(top)};
      for (size_t x = 0; x < rowSamples; ++x)
        row[x] = sums[x] <= 0 ? T(0) : ClampSample<T>(int64_t(div(uint64_t(std::min(sums[x], top)))));
    }
    sink(r, row.data());
    ticker.Report(r + 1, hd, 50, 50);
  }
}

// ---------------------------------------------------------------------------------------
// Filters that copy pixels: replication (rfNone, and the 1 x 1 source) and the projection of
// black and white pictures.

void Replicate(const TIEBitmap& src, TIEBitmap& dst) {
  const int32_t ws = src.Width(), hs = src.Height(), wd = dst.Width(), hd = dst.Height();
  std::vector<int32_t> sx(static_cast<size_t>(wd));
  for (int32_t x = 0; x < wd; ++x) sx[size_t(x)] = int32_t(int64_t(x) * ws / wd);
  const int bits = src.BitCount();
  const size_t bytes = size_t(bits / 8);
  for (int32_t y = 0; y < hd; ++y) {
    const uint8_t* s = src.ScanLine(int32_t(int64_t(y) * hs / hd));
    uint8_t* d = dst.ScanLine(y);
    if (bits == 1) {
      std::memset(d, 0, size_t(dst.RowLen()));
      for (int32_t x = 0; x < wd; ++x) {
        const int32_t from = sx[size_t(x)];
        if (s[from >> 3] & (0x80 >> (from & 7))) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    } else {
      for (int32_t x = 0; x < wd; ++x) std::memcpy(d + size_t(x) * bytes, s + size_t(sx[size_t(x)]) * bytes, bytes);
    }
  }
  std::copy(src.Palette(), src.Palette() + 256, dst.Palette());
  dst.PaletteUsed = src.PaletteUsed;
}

// rfProjectBW keeps black detail (a pixel is black when any source pixel it covers is
// black), rfProjectWB keeps white detail; the picture stays black and white.
void Project(const TIEBitmap& src, TIEBitmap& dst, bool keepBlack) {
  const int32_t ws = src.Width(), hs = src.Height(), wd = dst.Width(), hd = dst.Height();
  auto span = [](int64_t i, int64_t from, int64_t to, int32_t* lo, int32_t* hi) {
    *lo = int32_t(i * from / to);
    *hi = int32_t(std::clamp<int64_t>(((i + 1) * from + to - 1) / to, *lo + 1, from));
  };
  std::vector<int32_t> colLo(static_cast<size_t>(wd)), colHi(static_cast<size_t>(wd));
  for (int32_t x = 0; x < wd; ++x) span(x, ws, wd, &colLo[size_t(x)], &colHi[size_t(x)]);
  std::vector<uint8_t> bits(static_cast<size_t>(ws)), acc(static_cast<size_t>(wd));
  // With keepBlack the result is white only where all covered pixels are white.
  const uint8_t start = keepBlack ? 1 : 0;
  for (int32_t y = 0; y < hd; ++y) {
    int32_t lo, hi;
    span(y, hs, hd, &lo, &hi);
    std::fill(acc.begin(), acc.end(), start);
    for (int32_t sy = lo; sy < hi; ++sy) {
      const uint8_t* s = src.ScanLine(sy);
      for (int32_t x = 0; x < ws; ++x) bits[size_t(x)] = (s[x >> 3] >> (7 - (x & 7))) & 1;
      for (int32_t x = 0; x < wd; ++x) {
        uint8_t v = start;
        for (int32_t k = colLo[size_t(x)]; k < colHi[size_t(x)]; ++k)
          v = keepBlack ? uint8_t(v & bits[size_t(k)]) : uint8_t(v | bits[size_t(k)]);
        acc[size_t(x)] = keepBlack ? uint8_t(acc[size_t(x)] & v) : uint8_t(acc[size_t(x)] | v);
      }
    }
    uint8_t* d = dst.ScanLine(y);
    std::memset(d, 0, size_t(dst.RowLen()));
    for (int32_t x = 0; x < wd; ++x)
      if (acc[size_t(x)]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

// ---------------------------------------------------------------------------------------
// Dispatch

template <class T, int C, class W, class Sink>
void RunFilter(const RowReader<T, C>& reader, int32_t wd, int32_t hd, const Sink& sink,
               TResampleFilter filter, const TIEResampleOptions& options) {
  const Progress* progress = options.progress ? &options.progress : nullptr;
  if (filter == rfFastLinear) {
    FastLinear<T, C, W>(reader, wd, hd, sink, progress);
    return;
  }
  const TIEBitmap& src = *reader.bitmap;
  const int bands =
      options.bands > 0 ? options.bands : AutoBandCount(int64_t(src.Width()) * src.Height());
  TwoPass<T, C>(reader, wd, hd, sink, resample::KernelFor(filter), bands,
                resample::ChooseVectorLevel(options.vectorLevel), progress);
}

// The picture without its alpha channel.
void ResamplePlane(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter,
                   const TIEResampleOptions& options) {
  const int32_t ws = src.Width(), hs = src.Height(), wd = dst.Width(), hd = dst.Height();
  const TIEPixelFormat spf = src.PixelFormat();
  if ((ws == 1 && hs == 1) || filter == rfNone) {
    if (!dst.Allocate(wd, hd, spf)) return;
    Replicate(src, dst);
    return;
  }
  if (spf == ie1g) {
    if (filter == rfProjectBW || filter == rfProjectWB) {
      if (dst.Allocate(wd, hd, ie1g)) Project(src, dst, filter == rfProjectBW);
      return;
    }
    if (!dst.Allocate(wd, hd, ie24RGB)) return;
    RunFilter<uint8_t, 1, int16_t>(RowReader<uint8_t, 1>{&src, SourceKind::kBits}, wd, hd,
                                   GreyToRGBSink{&dst}, filter, options);
    return;
  }
  if (spf == ie8g && dst.PixelFormat() == ie8g) {
    RunFilter<uint8_t, 1, int16_t>(RowReader<uint8_t, 1>{&src, SourceKind::kBytes}, wd, hd,
                                   SameLayoutSink<uint8_t, 1>{&dst}, filter, options);
    return;
  }
  if (spf == ie16g && dst.PixelFormat() == ie16g) {
    RunFilter<uint16_t, 1, int32_t>(RowReader<uint16_t, 1>{&src, SourceKind::kWords}, wd, hd,
                                    SameLayoutSink<uint16_t, 1>{&dst}, filter, options);
    return;
  }
  if (!dst.Allocate(wd, hd, ie24RGB)) return;
  const SourceKind kind = spf == ie24RGB ? SourceKind::kBytes : SourceKind::kDecode;
  RunFilter<uint8_t, 3, int16_t>(RowReader<uint8_t, 3>{&src, kind}, wd, hd,
                                 SameLayoutSink<uint8_t, 3>{&dst}, filter, options);
}

bool SizeWithinLimits(int64_t width, int64_t height) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  if (width < 1 || height < 1 || width > g.MaxImageWidth || height > g.MaxImageHeight) return false;
  const int64_t bytes = TIEBitmap::StorageBytes(width, height, ie24RGB);
  return bytes > 0 && bytes <= g.MaxPixelBytes;
}

// A new picture of `width` x `height` resampled from `src`; false (and `out` unusable) when
// the size is beyond the limits or memory runs out.
bool ResampleToNew(const TIEBitmap& src, int32_t width, int32_t height, TResampleFilter filter,
                   TIEBitmap& out, const TIEResampleOptions& options) {
  if (!SizeWithinLimits(width, height)) return false;
  out.Origin = src.Origin;
  out.RowAlign = src.RowAlign;
  out.BWConversion = src.BWConversion;
  if (!out.Allocate(width, height, src.PixelFormat())) return false;
  try {
    IEResampleInto(src, out, filter, options);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !out.IsEmpty() && out.Width() == width && out.Height() == height;
}

}  // namespace

struct TIEStreamResampler::Impl {
  virtual ~Impl() = default;
  virtual void Push(const TIEBitmap& band, int32_t y, const Emit& emit) = 0;
  TIEPixelFormat output = ie24RGB;
  int32_t rowsDone = 0;
  int64_t peakBytes = 0;
};

namespace {

// The whole picture's sinks, for one row: words stored little-endian, and a grey sample put
// into the three channels of a colour row for ie1g sources.
template <class T, int C, bool kGreyToRGB>
void StoreRow(const T* row, size_t samples, uint8_t* out) {
  if constexpr (kGreyToRGB) {
    for (size_t x = 0; x < samples; ++x, out += 3) out[0] = out[1] = out[2] = row[x];
  } else if constexpr (sizeof(T) == 1) {
    std::memcpy(out, row, samples);
  } else {
    for (size_t i = 0; i < samples; ++i) {
      out[2 * i] = uint8_t(row[i] & 0xFF);
      out[2 * i + 1] = uint8_t(row[i] >> 8);
    }
  }
}

template <class T, int C, bool kGreyToRGB>
class StreamResampler final : public TIEStreamResampler::Impl {
 public:
  StreamResampler(SourceKind kind, TIEPixelFormat out, int32_t ws, int32_t hs, int32_t wd, int32_t hd,
                  const Kernel& kernel, resample::VectorLevel level)
      : m_kind(kind), m_hs(hs), m_hd(hd), m_horizontal(ws, wd, kind, kernel, level), m_vertical(hs, hd, kernel, level) {
    output = out;
    m_samples = size_t(wd) * C;
    m_stride = m_samples + kRowSlack;
    m_horizontal.InitScratch(m_hScratch);
    m_vertical.InitScratch(m_vScratch, m_stride);
    m_bytes.resize(size_t(wd) * (kGreyToRGB ? 3 : C * sizeof(T)));
    // Row r needs rows up to m_last[r]; once r is done, rows below m_keep[r + 1] are not
    // read again (the lists are not sorted by their first row after trimming).
    m_last.resize(size_t(hd));
    m_keep.resize(size_t(hd) + 1);
    m_keep[size_t(hd)] = hs;
    for (int32_t r = 0; r < hd; ++r) {
      const auto [lo, hi] = m_vertical.Reach(r);
      m_last[size_t(r)] = hi;
      m_keep[size_t(r)] = lo < 0 ? hs : lo;
    }
    for (int32_t r = hd - 1; r >= 0; --r) m_keep[size_t(r)] = std::min(m_keep[size_t(r)], m_keep[size_t(r) + 1]);
    // Replay the schedule once to know the most rows ever held.
    int64_t held = 0, most = 0;
    int32_t next = 0, base = 0;
    for (int32_t y = 0; y < hs; ++y) {
      ++held;
      most = std::max(most, held);
      while (next < hd && m_last[size_t(next)] <= y) ++next;
      const int32_t keep = std::min(m_keep[size_t(next)], y + 1);
      if (keep > base) {
        held -= keep - base;
        base = keep;
      }
    }
    peakBytes = most * int64_t(m_stride * sizeof(T)) + int64_t(m_bytes.size());
  }

  void Push(const TIEBitmap& band, int32_t y, const TIEStreamResampler::Emit& emit) override {
    const int32_t index = m_base + int32_t(m_rows.size());
    if (index >= m_hs) return;
    std::vector<T> row = TakeBuffer();
    m_horizontal.Row(RowReader<T, C>{&band, m_kind}, y, m_hScratch, row.data(), kRowSlack);
    m_rows.push_back(std::move(row));
    const auto rowAt = [this](int32_t j) -> const T* { return m_rows[size_t(j - m_base)].data(); };
    while (rowsDone < m_hd && m_last[size_t(rowsDone)] <= index) {
      T* out = m_vScratch.out.data();
      m_vertical.Row(rowsDone, rowAt, m_vScratch, m_samples, out);
      StoreRow<T, C, kGreyToRGB>(out, m_samples, m_bytes.data());
      emit(rowsDone, m_bytes.data());
      ++rowsDone;
    }
    const int32_t keep = std::min(m_keep[size_t(rowsDone)], index + 1);
    while (m_base < keep) {
      m_free.push_back(std::move(m_rows.front()));
      m_rows.pop_front();
      ++m_base;
    }
  }

 private:
  std::vector<T> TakeBuffer() {
    if (m_free.empty()) return std::vector<T>(m_stride);
    std::vector<T> b = std::move(m_free.back());
    m_free.pop_back();
    return b;
  }

  SourceKind m_kind;
  int32_t m_hs, m_hd;
  HorizontalPass<T, C> m_horizontal;
  VerticalPass<T, C> m_vertical;
  typename HorizontalPass<T, C>::Scratch m_hScratch;
  typename VerticalPass<T, C>::Scratch m_vScratch;
  size_t m_samples = 0, m_stride = 0;
  std::vector<uint8_t> m_bytes;
  std::vector<int32_t> m_last, m_keep;
  std::deque<std::vector<T>> m_rows;  // work rows m_base, m_base + 1, ...
  std::vector<std::vector<T>> m_free;
  int32_t m_base = 0;
};

bool IsKernelFilter(TResampleFilter filter) {
  return filter != rfNone && filter != rfFastLinear && filter != rfProjectBW && filter != rfProjectWB;
}

}  // namespace

void IEResampleInto(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter) {
  IEResampleInto(src, dst, filter, TIEResampleOptions{});
}

void IEResampleInto(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter,
                    const TIEResampleOptions& options) {
  if (src.IsEmpty() || dst.IsEmpty() || &src == &dst) return;
  const int32_t wd = dst.Width(), hd = dst.Height();
  if (src.Width() == wd && src.Height() == hd) {
    dst.Assign(src);
    return;
  }
  ResamplePlane(src, dst, filter, options);
  if (dst.IsEmpty()) return;

  const TIEBitmap* alpha = src.IsAlpha ? nullptr : src.AlphaChannel();
  if (alpha == nullptr || alpha->IsEmpty()) {
    dst.DetachAlphaChannel();
  } else {
    TIEBitmap grey;
    if (alpha->PixelFormat() != ie8g) {
      grey.Assign(*alpha);
      grey.SetPixelFormat(ie8g);
      alpha = &grey;
    }
    auto resampled = std::make_unique<TIEBitmap>();
    resampled->Origin = dst.Origin;
    if (!resampled->Allocate(wd, hd, ie8g)) throw std::bad_alloc();
    TIEResampleOptions alphaOptions;
    alphaOptions.bands = options.bands;
    alphaOptions.vectorLevel = options.vectorLevel;
    ResamplePlane(*alpha, *resampled, filter, alphaOptions);
    resampled->Full = alpha->Full;
    dst.SetAlphaChannel(std::move(resampled));
  }
  dst.Changed();
}

void IEResampleSize(int32_t width, int32_t height, int32_t requestedWidth, int32_t requestedHeight,
                    bool keepAspect, int32_t* newWidth, int32_t* newHeight) {
  *newWidth = width;
  *newHeight = height;
  if (width <= 0 || height <= 0) return;
  // With both sides negative there is nothing to follow; the flag does not count then, as
  // with any side of 0 or less.
  if (requestedWidth < 0 && requestedHeight < 0) return;
  if (requestedWidth <= 0 || requestedHeight <= 0) keepAspect = false;

  auto side = [](int64_t requested, int64_t current, int64_t proportional) {
    int64_t v;
    if (requested == -1) v = proportional;
    else if (requested == 0) v = current;
    else v = requested < 0 ? -requested : requested;
    return std::max<int64_t>(v, 1);
  };
  const int64_t w = side(requestedWidth, width, int64_t(width) * requestedHeight / height);
  int64_t h = side(requestedHeight, height, int64_t(height) * w / width);
  int64_t fw = w;
  if (keepAspect) {
    // Fit inside the box: the side with the smaller ratio is the box's own, the other follows.
    const int64_t bw = requestedWidth, bh = requestedHeight;
    if (bw * height <= bh * width) {
      fw = bw;
      h = std::max<int64_t>(1, IERound(double(height) * double(bw) / double(width)));
    } else {
      h = bh;
      fw = std::max<int64_t>(1, IERound(double(width) * double(bh) / double(height)));
    }
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  *newWidth = int32_t(std::min(fw, kMax));
  *newHeight = int32_t(std::min(h, kMax));
}

// ---------------------------------------------------------------------------------------
// Entry points of the bitmap and the processing object

void TIEBitmap::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool shrinkOnly,
                         bool keepAspect) {
  if (IsEmpty()) return;
  int32_t w, h;
  IEResampleSize(m_width, m_height, newWidth, newHeight, keepAspect, &w, &h);
  if (w == m_width && h == m_height) return;
  if (shrinkOnly && !(w < m_width && h < m_height)) return;
  TIEBitmap out;
  out.PaletteUsed = PaletteUsed;
  if (!ResampleToNew(*this, w, h, filter, out, {})) return;
  Swap(out);
  Changed();
}

void TIEBitmap::Resample(double scale, TResampleFilter filter) {
  if (scale == 0.0 || !std::isfinite(scale) || IsEmpty()) return;
  // A positive factor never means "keep this side" (the 0 of the size form): tiny factors
  // give one pixel.
  constexpr double kLimit = double(std::numeric_limits<int32_t>::max());
  auto side = [&](int32_t current) {
    const int32_t v = int32_t(IERound(std::clamp(scale * current, -kLimit, kLimit)));
    return scale > 0 ? std::max(v, 1) : v;
  };
  Resample(side(m_width), side(m_height), filter);
}

void TImageProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool keepAspect) {
  if (m_bitmap == nullptr || m_bitmap->IsEmpty()) return;
  int32_t w, h;
  IEResampleSize(m_bitmap->Width(), m_bitmap->Height(), newWidth, newHeight, keepAspect, &w, &h);
  if (w == m_bitmap->Width() && h == m_bitmap->Height()) return;
  TIEBitmap out;
  out.PaletteUsed = m_bitmap->PaletteUsed;
  TIEResampleOptions options;
  if (OnProgress) options.progress = OnProgress;
  if (!ResampleToNew(*m_bitmap, w, h, filter, out, options)) return;
  m_bitmap->TakeOver(out);
  m_bitmap->Changed();
}

// ---------------------------------------------------------------------------------------
// Streaming

bool TIEStreamResampler::Streams(TIEPixelFormat pf, int32_t ws, int32_t hs, int32_t wd, int32_t hd,
                                 TResampleFilter filter) {
  if (ws < 1 || hs < 1 || wd < 1 || hd < 1 || (ws == wd && hs == hd) || (ws == 1 && hs == 1)) return false;
  // Replication and the projections copy pixels and the fast filter is the preview's; the
  // kernels are what a run resamples with.
  return pf != ieNull && IsKernelFilter(filter);
}

TIEStreamResampler::TIEStreamResampler(TIEPixelFormat pf, int32_t ws, int32_t hs, int32_t wd, int32_t hd,
                                       TResampleFilter filter, int vectorLevel) {
  const Kernel kernel = resample::KernelFor(filter);
  const resample::VectorLevel level = resample::ChooseVectorLevel(vectorLevel);
  switch (pf) {
    case ie1g:
      m_impl = std::make_unique<StreamResampler<uint8_t, 1, true>>(SourceKind::kBits, ie24RGB, ws, hs, wd, hd,
                                                                   kernel, level);
      break;
    case ie8g:
      m_impl = std::make_unique<StreamResampler<uint8_t, 1, false>>(SourceKind::kBytes, ie8g, ws, hs, wd, hd,
                                                                    kernel, level);
      break;
    case ie16g:
      m_impl = std::make_unique<StreamResampler<uint16_t, 1, false>>(SourceKind::kWords, ie16g, ws, hs, wd, hd,
                                                                     kernel, level);
      break;
    default:
      m_impl = std::make_unique<StreamResampler<uint8_t, 3, false>>(
          pf == ie24RGB ? SourceKind::kBytes : SourceKind::kDecode, ie24RGB, ws, hs, wd, hd, kernel, level);
      break;
  }
}

TIEStreamResampler::~TIEStreamResampler() = default;

TIEPixelFormat TIEStreamResampler::OutputFormat() const { return m_impl->output; }

void TIEStreamResampler::Push(const TIEBitmap& band, int32_t y, const Emit& emit) { m_impl->Push(band, y, emit); }

int32_t TIEStreamResampler::RowsDone() const { return m_impl->rowsDone; }

int64_t TIEStreamResampler::PeakBytes() const { return m_impl->peakBytes; }

}  // namespace quodra
