/*
 * Builds a palette of at most n colours for a picture and then maps colours to palette indices.
 * The TIEQuantizer constructor chooses one kind. Paletted sources reuse their palette, grey
 * pictures get an even grey ramp, and pictures with no more than n distinct colours keep exactly
 * those colours. Other pictures are reduced either by variance box splitting on 5-bit cells or by
 * a self-organising neural network. Index and IndexRow answer Gray and Boxes by arithmetic or a
 * cell table, and every other kind through a QuantizerCache filled lazily from SearchUncached.
 * ColourRows hands every stage blue, green, red bytes whatever the source format.
 */
#include "image/quantize.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/global_settings.h"
#include "image/tiebitmap.h"

namespace quodra {

namespace {

// Red goes in the high byte and blue in the low byte; for example, r=1, g=2, b=3 gives 0x010203.
// FromKey reverses this into TRGB's blue, green, red field order.
constexpr uint32_t Key(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr uint32_t Key(TRGB c) { return Key(c.r, c.g, c.b); }
constexpr TRGB FromKey(uint32_t k) {
  return TRGB{uint8_t(k & 0xFF), uint8_t((k >> 8) & 0xFF), uint8_t((k >> 16) & 0xFF)};
}

// Indices are kept in 16 bits with one value reserved for "not known yet".
constexpr int kMaxColors = 0xFFFF;
// kUnknown equals kMaxColors, so real indices stay within 0..0xFFFE.
constexpr uint16_t kUnknown = 0xFFFF;
// From this many pixels on, a flat table over all 2^24 colours (32 MiB) is cheaper than hashing.
constexpr int64_t kFlatCachePixels = int64_t(1) << 20;

// Pixels of any colour format as blue, green, red bytes, one logical row at a time. ie24RGB
// rows are handed out as stored; other formats go through GetPixelRGB into a buffer.
class ColourRows {
 public:
  // The conversion buffer is needed only for formats other than ie24RGB and holds width times 3
  // bytes. A negative width gives an empty buffer.
  explicit ColourRows(const TIEBitmap& bitmap)
      : m_bitmap(bitmap), m_direct(bitmap.PixelFormat() == ie24RGB) {
    if (!m_direct) m_buffer.resize(size_t(std::max(bitmap.Width(), 0)) * 3);
  }
  const uint8_t* Row(int32_t y) {
    // For converted formats, each Row call overwrites the shared buffer, so a returned pointer is
    // valid only until the next call.
    if (m_direct) return m_bitmap.ScanLine(y);
    uint8_t* p = m_buffer.data();
    for (int32_t x = 0; x < m_bitmap.Width(); ++x, p += 3) {
      TRGB c = m_bitmap.GetPixelRGB(x, y);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    return m_buffer.data();
  }
  // Pixel reads a single pixel without touching the buffer; the network's strided sampling uses
  // it.
  TRGB Pixel(int32_t x, int32_t y) const {
    if (!m_direct) return m_bitmap.GetPixelRGB(x, y);
    const uint8_t* p = m_bitmap.ScanLine(y) + size_t(x) * 3;
    return TRGB{p[0], p[1], p[2]};
  }

 private:
  const TIEBitmap& m_bitmap;
  bool m_direct;
  std::vector<uint8_t> m_buffer;
};

// Formats other than ie8p, ie24RGB, ie32RGB and ieRGB48 count as grey, and so does an empty
// picture, since its loops never run.
bool IsGrayPicture(const TIEBitmap& bitmap) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  switch (bitmap.PixelFormat()) {
    case ie8p: {
      // A PaletteUsed of 0 or less checks no entries and reports grey.
      const int used = std::clamp<int>(bitmap.PaletteUsed, 0, 256);
      const TRGB* pal = bitmap.Palette();
      for (int i = 0; i < used; ++i)
        if (pal[i].r != pal[i].g || pal[i].g != pal[i].b) return false;
      return true;
    }
    case ie24RGB:
    case ie32RGB: {
      const int step = bitmap.PixelFormat() == ie24RGB ? 3 : 4;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += step)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    case ieRGB48: {
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 6) {
          // Whole 16-bit words must match, not only their high bytes.
          if (std::memcmp(p, p + 2, 2) != 0 || std::memcmp(p + 2, p + 4, 2) != 0) return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// Colour -> index answers. Open addressing keyed by colour + 1 (0 marks a free slot) for
// small pictures, a flat 2^24 table for big ones.
struct QuantizerCache {
  // The flat table holds 2^24 16-bit entries, all kUnknown at the start. The hashed table starts
  // with 1024 slots, a power of two, so masking can replace a modulo.
  explicit QuantizerCache(bool flat) {
    if (flat) {
      m_flat.assign(size_t(1) << 24, kUnknown);
    } else {
      m_keys.assign(1024, 0);
      m_values.assign(1024, 0);
    }
  }

  uint16_t* Flat() { return m_flat.empty() ? nullptr : m_flat.data(); }

  int Find(uint32_t key) const {
    // In the flat table, kUnknown is reported as -1, the same miss value the hashed path uses.
    if (!m_flat.empty()) return m_flat[key] == kUnknown ? -1 : m_flat[key];
    const size_t mask = m_keys.size() - 1;
    // Linear probing ends because Insert keeps the table at most half full, so a free slot always
    // exists.
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      // Keys are stored plus one, so black (key 0) is told apart from a free slot.
      if (m_keys[i] == key + 1) return m_values[i];
      if (m_keys[i] == 0) return -1;
    }
  }

  void Insert(uint32_t key, int value) {
    if (!m_flat.empty()) {
      m_flat[key] = uint16_t(value);
      return;
    }
    // The check counts the new entry before probing. With 1024 slots the 512th entry still fits,
    // and the 513th doubles the table.
    if ((m_used + 1) * 2 > m_keys.size()) Grow();
    Place(key, uint16_t(value));
  }

 private:
  // The product is shifted right before masking, so the slot comes from middle bits of the product
  // rather than its lowest bits.
  static size_t Hash(uint32_t key) { return size_t(key * 0x9E3779B1u) >> 7; }

  void Place(uint32_t key, uint16_t value) {
    const size_t mask = m_keys.size() - 1;
    size_t i = Hash(key) & mask;
    while (m_keys[i] != 0 && m_keys[i] != key + 1) i = (i + 1) & mask;
    // Only a new slot raises m_used; overwriting an existing key does not.
    if (m_keys[i] == 0) ++m_used;
    m_keys[i] = key + 1;
    m_values[i] = value;
  }

  void Grow() {
    // Doubling keeps the size a power of two. Every stored key is reinserted minus the one added
    // on storage.
    std::vector<uint32_t> keys(m_keys.size() * 2, 0);
    std::vector<uint16_t> values(m_values.size() * 2, 0);
    keys.swap(m_keys);
    values.swap(m_values);
    m_used = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != 0) Place(keys[i] - 1, values[i]);
  }

  std::vector<uint16_t> m_flat;
  std::vector<uint32_t> m_keys;
  std::vector<uint16_t> m_values;
  size_t m_used = 0;
};

// ---------------------------------------------------------------------------------------
// Variance box splitting on 5-bit cells.

namespace {

// Each axis has 32 cells, taken from the top 5 bits of a channel (value >> 3).
constexpr int kCells = 32;

// Axis 0 is red, 1 green and 2 blue. lo is inclusive and hi exclusive. h holds the per-axis pixel
// histograms inside the box, mean is in cell units, and var is this box's share of the squared
// error over the whole picture.
struct Box {
  int lo[3] = {0, 0, 0};
  int hi[3] = {kCells, kCells, kCells};
  int64_t count = 0;
  int64_t h[3][kCells] = {};
  double mean[3] = {0, 0, 0};
  double var = 0;
};

class BoxSplitter {
 public:
  // Each pixel adds one to the 3-D histogram of 32768 cells, indexed red << 10 | green << 5 |
  // blue.
  BoxSplitter(ColourRows& rows, int32_t width, int32_t height)
      : m_hist(size_t(kCells) * kCells * kCells, 0), m_total(int64_t(width) * height) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = rows.Row(y);
      for (int32_t x = 0; x < width; ++x, p += 3)
        ++m_hist[Cell(p[2] >> 3, p[1] >> 3, p[0] >> 3)];
    }
  }

  static size_t Cell(int r, int g, int b) { return (size_t(r) << 10) | (size_t(g) << 5) | b; }

  // Repeatedly splits the box with the largest positive var. It stops at n boxes, or when no box
  // has var left, so fewer than n boxes can come back. A box that cannot be split gets var 0 so it
  // is not chosen again.
  std::vector<Box> Run(int n) {
    std::vector<Box> boxes(1);
    boxes[0].count = m_total;
    Project(boxes[0]);
    Stats(boxes[0]);
    while (int(boxes.size()) < n) {
      int chosen = -1;
      for (int i = 0; i < int(boxes.size()); ++i)
        if (boxes[i].var > 0 && (chosen < 0 || boxes[i].var > boxes[chosen].var)) chosen = i;
      if (chosen < 0) break;
      Box left, right;
      if (Split(boxes[chosen], left, right)) {
        boxes[chosen] = left;
        boxes.push_back(right);
      } else {
        boxes[chosen].var = 0;
      }
    }
    return boxes;
  }

 private:
  // Per-axis histograms of the cells inside the box's ranges.
  void Project(Box& box) const {
    // Only cells inside all three ranges are counted, each into the histograms of all three axes.
    std::memset(box.h, 0, sizeof(box.h));
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g) {
        const int64_t* cell = &m_hist[Cell(r, g, 0)];
        for (int b = box.lo[2]; b < box.hi[2]; ++b) {
          const int64_t c = cell[b];
          box.h[0][r] += c;
          box.h[1][g] += c;
          box.h[2][b] += c;
        }
      }
  }

  // Trims empty cells from both ends of each axis. An axis with no pixels ends with lo equal to
  // hi.
  static void Shrink(Box& box) {
    for (int a = 0; a < 3; ++a) {
      int lo = box.lo[a], hi = box.hi[a];
      while (lo < hi && box.h[a][lo] == 0) ++lo;
      while (hi > lo && box.h[a][hi - 1] == 0) --hi;
      box.lo[a] = lo;
      box.hi[a] = hi;
    }
  }

  // Per axis the error is sum(j² h) − mean² · count. For example, pixels at cells 0 and 2 give s1
  // = 2, s2 = 4, mean 1 and error 2. The sum is divided by the picture's pixel count, so boxes
  // compare on one scale.
  void Stats(Box& box) const {
    box.var = 0;
    if (box.count == 0) {
      box.mean[0] = box.mean[1] = box.mean[2] = 0;
      return;
    }
    for (int a = 0; a < 3; ++a) {
      int64_t s1 = 0, s2 = 0;
      for (int j = box.lo[a]; j < box.hi[a]; ++j) {
        s1 += j * box.h[a][j];
        s2 += int64_t(j) * j * box.h[a][j];
      }
      const double mean = double(s1) / double(box.count);
      box.mean[a] = mean;
      box.var += double(s2) - mean * mean * double(box.count);
    }
    box.var /= double(m_total);
  }

  // For each axis at least two cells wide, scans cut positions from halfway between lo and the
  // mean to halfway between the mean and hi. It keeps the best-scoring cut of each axis, and
  // returns the pair of halves whose summed var is lowest over all axes.
  bool Split(const Box& box, Box& bestLeft, Box& bestRight) const {
    bool found = false;
    double bestValue = 0;
    for (int a = 0; a < 3; ++a) {
      const int lo = box.lo[a], hi = box.hi[a];
      if (hi <= lo + 1) continue;
      const double m = box.mean[a];
      const int64_t total = box.count;
      // IERound halves to even. For example, lo = 0, hi = 8 and mean 3 give start Round(1.5) = 2
      // and end Round(5.5) = 6.
      const int start = int(IERound((lo + m) * 0.5));
      const int end = int(IERound((hi + m) * 0.5));
      int64_t c = 0;
      // The cells below start are added first, so c is the count from lo up to e inclusive.
      for (int j = lo; j < start; ++j) c += box.h[a][j];
      double t = 0, bestScore = -1;
      int bestE = start;
      int64_t bestC = total;
      for (int e = start; e <= end && e < kCells; ++e) {
        c += box.h[a][e];
        // Cutting where c reaches total would leave the right half empty and divide by zero in the
        // score.
        if (c == total) break;
        t += double(box.h[a][e] * e) / double(total);
        const double score = double(c) / double(total - c) * ((m - t) * (m - t));
        if (score > bestScore) {
          bestScore = score;
          bestE = e;
          bestC = c;
        }
      }
      // bestC keeps total when no cut was scored, and an empty left half is no split either; such
      // an axis is skipped.
      if (bestC == 0 || bestC == total) continue;

      Box left = box, right = box;
      left.hi[a] = bestE + 1;
      left.count = bestC;
      right.lo[a] = bestE + 1;
      right.count = total - bestC;
      Project(left);
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < kCells; ++j) right.h[k][j] = box.h[k][j] - left.h[k][j];
      Shrink(left);
      Shrink(right);
      Stats(left);
      Stats(right);
      const double value = left.var + right.var;
      if (!found || value < bestValue) {
        found = true;
        bestValue = value;
        bestLeft = left;
        bestRight = right;
      }
    }
    return found;
  }

  std::vector<int64_t> m_hist;
  int64_t m_total;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Dekker's NeuQuant self-organising map in its fixed-point form, sized to the colour count
// instead of the usual 256 neurons.

struct TIEQuantizer::NeuralNet {
  static constexpr int kNetBiasShift = 4;
  static constexpr int kCycles = 100;
  static constexpr int kIntBiasShift = 16;
  static constexpr int kIntBias = 1 << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int kBeta = kIntBias >> kBetaShift;
  static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int kInitAlpha = 1 << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8;
  static constexpr int kRadBias = 1 << kRadBiasShift;
  static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

  // Neurons start on the grey diagonal at i · 4096 / n. For example, n = 4 gives 0, 1024, 2048 and
  // 3072, that is 0, 64, 128 and 192 in 8 bits. Each neuron's freq starts at an equal share of
  // kIntBias, and radpower holds at least one entry.
  explicit NeuralNet(int n)
      : size(n), chan{std::vector<int>(size_t(n)), std::vector<int>(size_t(n)), std::vector<int>(size_t(n))},
        bias(size_t(n), 0), freq(size_t(n), kIntBias / n), dist(size_t(n)), biasdist(size_t(n)),
        radpower(size_t(std::max(n >> 3, 1)), 0) {
    for (int i = 0; i < n; ++i)
      chan[0][size_t(i)] = chan[1][size_t(i)] = chan[2][size_t(i)] = int((int64_t(i) << (kNetBiasShift + 8)) / n);
  }

  // Distances of all neurons to a sample and the frequency and bias decay. Independent per
  // neuron; the restrict parameters let the compiler vectorise it without alias checks.
  static void ContestPass(int count, const int* __restrict nb, const int* __restrict ng,
                          const int* __restrict nr, int* __restrict d, int* __restrict bd,
                          int* __restrict bi, int* __restrict fr, int b, int g, int r, int& minDist,
                          int& minBiasDist) {
    int m = 0x7FFFFFFF, mb = 0x7FFFFFFF;
    for (int i = 0; i < count; ++i) {
      const int di = std::abs(nb[i] - b) + std::abs(ng[i] - g) + std::abs(nr[i] - r);
      // The bias is shifted down by 12 bits into the 16-times-scaled distance units.
      const int bdi = di - (bi[i] >> (kIntBiasShift - kNetBiasShift));
      d[i] = di;
      bd[i] = bdi;
      m = std::min(m, di);
      mb = std::min(mb, bdi);
      // Every neuron's frequency loses 1/1024 of itself on every sample, and its bias grows by
      // that loss shifted left by 10.
      const int betafreq = fr[i] >> kBetaShift;
      fr[i] -= betafreq;
      bi[i] += betafreq << kGammaShift;
    }
    minDist = m;
    minBiasDist = mb;
  }

  // Index of the neuron with the smallest biased distance; moves the frequencies and biases.
  // Split in a pass over all neurons that the compiler can vectorise and two searches for the
  // first minimum, which give the same winners as one sequential pass.
  int Contest(int b, int g, int r) {
    int minDist = 0, minBiasDist = 0;
    ContestPass(size, chan[0].data(), chan[1].data(), chan[2].data(), dist.data(), biasdist.data(),
                bias.data(), freq.data(), b, g, r, minDist, minBiasDist);
    int* d = dist.data();
    int* bd = biasdist.data();
    // Each scan stops at the first index holding the minimum, which matches a sequential
    // strict-less search on ties.
    int bestpos = 0, bestbiaspos = 0;
    while (d[bestpos] != minDist) ++bestpos;
    while (bd[bestbiaspos] != minBiasDist) ++bestbiaspos;
    // The neuron nearest by plain distance gets the frequency boost and the bias penalty. The
    // returned neuron, nearest by biased distance, can be a different one.
    freq[size_t(bestpos)] += kBeta;
    bias[size_t(bestpos)] -= kBetaGamma;
    return bestbiaspos;
  }

  // Moves neuron i towards the sample by a / `scale`.
  void Move(int i, int a, int scale, int b, int g, int r) {
    int& vb = chan[0][size_t(i)];
    int& vg = chan[1][size_t(i)];
    int& vr = chan[2][size_t(i)];
    // The product is formed in 64 bits, and the division truncates toward zero.
    vb -= int(int64_t(a) * (vb - b) / scale);
    vg -= int(int64_t(a) * (vg - g) / scale);
    vr -= int(int64_t(a) * (vr - r) / scale);
  }

  void AlterNeighbours(int rad, int i, int b, int g, int r) {
    // lo and hi are exclusive, so the moved neighbours lie within rad − 1 positions on each side
    // and inside 0..size − 1. Nearer neighbours take larger radpower factors.
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, size);
    int j = i + 1, k = i - 1, q = 0;
    while (j < hi || k > lo) {
      const int a = radpower[size_t(++q)];
      if (j < hi) Move(j++, a, kAlphaRadBias, b, g, r);
      if (k > lo) Move(k--, a, kAlphaRadBias, b, g, r);
    }
  }

  // Entry i is alpha · ((rad² − i²) · 256 / rad²). For example, rad = 4 and i = 2 give alpha ·
  // 192.
  void SetRadPower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i)
      radpower[size_t(i)] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
  }

  // Takes pixels / factor samples. Every delta samples (about kCycles times in all), alpha shrinks
  // by 1/alphadec and the radius by 1/30. A radius of one neuron or less turns neighbour moves
  // off.
  void Learn(ColourRows& rows, int32_t width, int64_t pixels, int factor) {
    const int alphadec = 30 + (factor - 1) / 3;
    const int64_t samplepixels = pixels / factor;
    const int64_t delta = std::max<int64_t>(samplepixels / kCycles, 1);
    int alpha = kInitAlpha;
    int radius = (size >> 3) << kRadiusBiasShift;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    SetRadPower(rad, alpha);

    // The stride is the first of these primes that does not divide 3 · pixels, with 503 as the
    // last choice, so that the samples spread across the picture.
    int64_t step = 503;
    for (int prime : {499, 491, 487}) {
      if ((3 * pixels) % prime != 0) {
        step = prime;
        break;
      }
    }
    step %= pixels;  // tiny pictures: the stride still has to land inside the picture

    int64_t pos = 0;
    for (int64_t i = 0; i < samplepixels;) {
      const TRGB c = rows.Pixel(int32_t(pos % width), int32_t(pos / width));
      const int b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
      const int j = Contest(b, g, r);
      Move(j, alpha, kInitAlpha, b, g, r);
      if (rad) AlterNeighbours(rad, j, b, g, r);
      pos += step;
      // Because the stride is below pixels, one subtraction wraps the position back into the
      // picture.
      if (pos >= pixels) pos -= pixels;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        SetRadPower(rad, alpha);
      }
    }
  }

  // Back to 8 bits per channel; each neuron remembers its entry number for the search.
  void Unbias() {
    network.resize(size_t(size));
    for (int i = 0; i < size; ++i) {
      auto& nr = network[size_t(i)];
      for (int j = 0; j < 3; ++j)
        nr[size_t(j)] = std::min((chan[j][size_t(i)] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 255);
      nr[3] = i;
    }
  }

  // Selection sort on green and the green -> first candidate table of the search.
  void BuildIndex() {
    // netindex[g] gives the midpoint of the run of neurons whose green is g. A green value with no
    // neuron points at the start of the next run, and values above the largest green point at the
    // last neuron.
    int previouscol = 0, startpos = 0;
    for (int i = 0; i < size; ++i) {
      int smallpos = i;
      int smallval = network[size_t(i)][1];
      for (int j = i + 1; j < size; ++j) {
        if (network[size_t(j)][1] < smallval) {
          smallpos = j;
          smallval = network[size_t(j)][1];
        }
      }
      if (i != smallpos) std::swap(network[size_t(i)], network[size_t(smallpos)]);
      if (smallval != previouscol) {
        netindex[size_t(previouscol)] = (startpos + i) >> 1;
        for (int j = previouscol + 1; j < smallval; ++j) netindex[size_t(j)] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    netindex[size_t(previouscol)] = (startpos + size - 1) >> 1;
    for (int j = previouscol + 1; j < 256; ++j) netindex[size_t(j)] = size - 1;
  }

  // Walks outwards from the neuron nearest in green; the green gap bounds the distance.
  int Search(int b, int g, int r) const {
    // A starting distance of 1000 exceeds the largest possible L1 distance of 3 × 255, so the
    // first neuron considered always wins. The result is the neuron's entry number, not its sorted
    // position.
    int bestd = 1000, best = -1;
    // Neurons are sorted on green: once the green difference alone reaches the best distance,
    // nothing further in that direction can be nearer.
    auto consider = [&](const std::array<int, 4>& p, int gap) {
      int dist = std::abs(gap) + std::abs(p[0] - b);
      if (dist >= bestd) return;
      dist += std::abs(p[2] - r);
      if (dist < bestd) {
        bestd = dist;
        best = p[3];
      }
    };
    // i walks upward from the green start position and j downward from just below it, alternating.
    // Each side stops once its green gap alone reaches the best distance.
    int i = netindex[size_t(g)], j = i - 1;
    while (i < size || j >= 0) {
      if (i < size) {
        const int gap = network[size_t(i)][1] - g;
        if (gap >= bestd)
          i = size;
        else
          consider(network[size_t(i++)], gap);
      }
      if (j >= 0) {
        const int gap = g - network[size_t(j)][1];
        if (gap >= bestd)
          j = -1;
        else
          consider(network[size_t(j--)], gap);
      }
    }
    return best;
  }

  int size;
  // While learning: blue, green, red of every neuron, scaled by 16.
  std::vector<int> chan[3];
  std::vector<int> bias, freq, dist, biasdist, radpower;
  // After learning: blue, green, red, entry number; sorted on green by BuildIndex.
  std::vector<std::array<int, 4>> network;
  std::array<int, 256> netindex{};
};

// ---------------------------------------------------------------------------------------

int TIEQuantizer::SamplingFactor(int64_t pixels) {
  // A set quality gives factor 1 + trunc((100 − q) / 100 · 29). For example, q = 100 gives 1, q =
  // 50 gives 15 and q = 0 gives 30.
  const int quality = IEGlobalSettings().ColorReductionQuality;
  if (quality >= 0) {
    const int q = std::min(quality, 100);
    return int(IETrunc((100 - q) / 100.0 * 29)) + 1;
  }
  if (pixels < 2000) return 1;
  // Automatic mode: for example, 100000 pixels give Round(8.61 + 2) = 11, while 1000000 pixels
  // reach about 90 and are clamped to 30.
  const double f = (13.0 * double(pixels) - 26000.0) / 148000.0 + 2;
  return int(std::clamp<double>(double(IERound(std::min(f, 1e9))), 1, 30));
}

TIEQuantizer::TIEQuantizer(const TIEBitmap& bitmap, TRGB* palette, int n)
    : m_n(std::clamp(n, 0, kMaxColors)) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const int64_t pixels = int64_t(width) * height;
  const TIEPixelFormat pf = bitmap.PixelFormat();
  // With no colours wanted or an empty picture, the constructor returns before choosing a kind.
  if (m_n == 0 || bitmap.IsEmpty()) return;

  m_gray = IsGrayPicture(bitmap);
  // The caller's palette receives the source's first min(n, 256) entries. A grey palette is then
  // indexed like the ramp, by the red channel.
  if (pf == ie8p) {
    const int count = std::min(m_n, 256);
    m_palette.assign(bitmap.Palette(), bitmap.Palette() + count);
    std::copy(m_palette.begin(), m_palette.end(), palette);
    m_kind = m_gray ? Kind::Gray : Kind::Paletted;
    return;
  }
  // For example, n = 4 gives greys 0, 64, 128 and 192. Index maps red 200 to 200 · 4 / 256 = 3.
  if (m_gray) {
    for (int k = 0; k < m_n; ++k) {
      // Trunc(256 / n * k), evaluated exactly.
      const uint8_t v = uint8_t(std::min<int64_t>(int64_t(256) * k / m_n, 255));
      palette[k] = TRGB{v, v, v};
    }
    m_kind = Kind::Gray;
    return;
  }

  // A colour picture. Formats other than ie24RGB are read through their 24-bit colour.
  ColourRows rows(bitmap);

  // Exact colour table in order of first appearance, given up once it outgrows n.
  {
    // `last` skips runs of one colour, so a flat area costs one lookup.
    QuantizerCache seen(false);
    bool fits = true;
    uint32_t last = 0xFFFFFFFF;
    for (int32_t y = 0; y < height && fits; ++y) {
      const uint8_t* p = rows.Row(y);
      for (int32_t x = 0; x < width; ++x, p += 3) {
        const uint32_t key = Key(p[2], p[1], p[0]);
        if (key == last) continue;
        last = key;
        if (seen.Find(key) >= 0) continue;
        // A new colour after n distinct ones ends the exact attempt.
        if (int(m_exactColors.size()) == m_n) {
          fits = false;
          break;
        }
        seen.Insert(key, int(m_exactColors.size()));
        m_exactColors.push_back(key);
      }
    }
    if (fits) {
      m_exactCount = int(m_exactColors.size());
      for (int i = 0; i < m_exactCount; ++i) palette[i] = FromKey(m_exactColors[size_t(i)]);
      m_kind = Kind::Exact;
      // The positions gathered while scanning are the answers of the linear search.
      if (pixels >= kFlatCachePixels) {
        m_cache = std::make_unique<QuantizerCache>(true);
        for (int i = 0; i < m_exactCount; ++i) m_cache->Insert(m_exactColors[size_t(i)], i);
      } else {
        m_cache = std::make_unique<QuantizerCache>(std::move(seen));
      }
      return;
    }
    m_exactColors.clear();
  }

  const int setting = IEGlobalSettings().ColorReductionAlgorithm;
  // Automatic mode uses box splitting for fewer than 128 colours and the network otherwise.
  m_method = setting == 0 || setting == 1 ? setting : (m_n < 128 ? 1 : 0);

  if (m_method == 1) {
    BoxSplitter splitter(rows, width, height);
    // The palette is written only for the boxes returned, which may be fewer than m_n.
    const std::vector<Box> boxes = splitter.Run(m_n);
    m_cellIndex.assign(size_t(kCells) * kCells * kCells, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& box = boxes[i];
      // The means are in cell units and mean[0] is red. For example, a red mean of 10.4 rounds to
      // 10 and becomes 80.
      palette[i] = TRGB{uint8_t(IERound(box.mean[2]) << 3), uint8_t(IERound(box.mean[1]) << 3),
                        uint8_t(IERound(box.mean[0]) << 3)};
      // Every cell inside a box's shrunk ranges maps to that box. Cells that fall in no box keep
      // index 0.
      for (int r = box.lo[0]; r < box.hi[0]; ++r)
        for (int g = box.lo[1]; g < box.hi[1]; ++g)
          for (int b = box.lo[2]; b < box.hi[2]; ++b)
            m_cellIndex[BoxSplitter::Cell(r, g, b)] = uint16_t(i);
    }
    m_kind = Kind::Boxes;
    return;
  }

  m_net = std::make_unique<NeuralNet>(m_n);
  m_net->Learn(rows, width, pixels, SamplingFactor(pixels));
  m_net->Unbias();
  // The palette is written in entry-number order before BuildIndex sorts the network, so Search's
  // entry numbers match these positions.
  for (int i = 0; i < m_n; ++i) {
    const auto& nr = m_net->network[size_t(i)];
    palette[i] = TRGB{uint8_t(nr[0]), uint8_t(nr[1]), uint8_t(nr[2])};
  }
  m_net->BuildIndex();
  m_kind = Kind::Network;
  // A flat cache is used from kFlatCachePixels pixels on, a hashed one below.
  m_cache = std::make_unique<QuantizerCache>(pixels >= kFlatCachePixels);
}

TIEQuantizer::~TIEQuantizer() = default;

// A Network search result below 0 becomes 0. The Exact and Paletted kinds scan linearly and answer
// 0 when no entry matches.
int TIEQuantizer::SearchUncached(uint32_t key) const {
  const TRGB c = FromKey(key);
  switch (m_kind) {
    case Kind::Network:
      return std::max(m_net->Search(c.b, c.g, c.r), 0);
    case Kind::Exact:
      for (size_t i = 0; i < m_exactColors.size(); ++i)
        if (m_exactColors[i] == key) return int(i);
      return 0;
    case Kind::Paletted:
      for (size_t i = 0; i < m_palette.size(); ++i)
        if (m_palette[i] == c) return int(i);
      return 0;
    default:
      return 0;
  }
}

QuantizerCache& TIEQuantizer::Cache() const {
  // A kind that built no cache, such as Paletted, gets a hashed one on its first lookup.
  if (!m_cache) m_cache = std::make_unique<QuantizerCache>(false);
  return *m_cache;
}

int TIEQuantizer::Index(TRGB c) const {
  switch (m_kind) {
    case Kind::None:
      return 0;
    case Kind::Gray:
      // Only the red channel is used, which matches the grey ramp: red r maps to r · n / 256.
      return int(c.r) * m_n / 256;
    case Kind::Boxes:
      return m_cellIndex[BoxSplitter::Cell(c.r >> 3, c.g >> 3, c.b >> 3)];
    default:
      break;
  }
  QuantizerCache& cache = Cache();
  const uint32_t key = Key(c);
  int index = cache.Find(key);
  if (index < 0) {
    index = SearchUncached(key);
    cache.Insert(key, index);
  }
  return index;
}

void TIEQuantizer::IndexRow(const uint8_t* bgr, int32_t count, uint16_t* out) const {
  switch (m_kind) {
    case Kind::None:
      std::fill(out, out + count, uint16_t(0));
      return;
    case Kind::Gray:
      for (int32_t x = 0; x < count; ++x, bgr += 3) out[x] = uint16_t(int(bgr[2]) * m_n / 256);
      return;
    case Kind::Boxes:
      for (int32_t x = 0; x < count; ++x, bgr += 3)
        out[x] = m_cellIndex[BoxSplitter::Cell(bgr[2] >> 3, bgr[1] >> 3, bgr[0] >> 3)];
      return;
    default:
      break;
  }
  QuantizerCache& cache = Cache();
  // With a flat table, answers are written straight into it as they are found.
  if (uint16_t* flat = cache.Flat()) {
    for (int32_t x = 0; x < count; ++x, bgr += 3) {
      const uint32_t key = Key(bgr[2], bgr[1], bgr[0]);
      uint16_t v = flat[key];
      if (v == kUnknown) v = flat[key] = uint16_t(SearchUncached(key));
      out[x] = v;
    }
    return;
  }
  // The hashed path remembers the last key, so a run of equal pixels costs one lookup.
  uint32_t lastKey = 0xFFFFFFFF;
  uint16_t last = 0;
  for (int32_t x = 0; x < count; ++x, bgr += 3) {
    const uint32_t key = Key(bgr[2], bgr[1], bgr[0]);
    if (key != lastKey) {
      int index = cache.Find(key);
      if (index < 0) {
        index = SearchUncached(key);
        cache.Insert(key, index);
      }
      lastKey = key;
      last = uint16_t(index);
    }
    out[x] = last;
  }
}

}  // namespace quodra
