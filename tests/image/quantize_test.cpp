/*
 * Tests of TIEQuantizer, which fills a palette of n entries for a picture and then maps colours to
 * palette indices. The fixture restores the process-wide settings that pick the method and the
 * sampling, and the tests pin each path the constructor can take: a grey ramp, a copy of a
 * paletted picture's own entries, an exact table of the distinct colours, box splitting over 5-bit
 * cells, and a neural network that must match the literal reference class entry by entry. Pixels
 * are written straight into scan lines in blue, green, red order.
 */
#include "image/quantize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "test_support.h"

namespace quodra {
namespace {

// Every test leaves the process-wide method and sampling choices as it found them.
class QuantizerTest : public ::testing::Test {
 protected:
  // The whole settings object is copied and written back, so a test may change
  // ColorReductionAlgorithm, ColorReductionQuality or any other field without reaching the next
  // test.
  void SetUp() override { m_saved = IEGlobalSettings(); }
  void TearDown() override { IEGlobalSettings() = m_saved; }

 private:
  TIEGlobalSettings m_saved;
};

// Bytes go at x * 3 of the row in blue, green, red order, the layout the reference network later
// reads back; x and y must lie inside the picture.
void SetPixel(TIEBitmap& bm, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = bm.ScanLine(y) + x * 3;
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

// A w x h ie24RGB picture from a list of (r, g, b) in logical row order.
void Fill24(TIEBitmap& bm, int w, int h, const std::vector<TRGB>& pixels) {
  ASSERT_TRUE(bm.Allocate(w, h, ie24RGB));
  // pixels needs at least w * h entries; entry i goes to column i % w of row i / w, so {a, b, a,
  // c, a, d} at width 3 puts a, b, a on row 0.
  for (int i = 0; i < w * h; ++i) {
    const TRGB c = pixels[size_t(i)];
    SetPixel(bm, i % w, i / w, c.r, c.g, c.b);
  }
}

constexpr TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }
// TRGB holds blue first, hence the reordering in Rgb; palettes are filled with kUnset beforehand
// so a test can tell which entries the quantizer wrote.
const TRGB kUnset = Rgb(1, 2, 3);

TEST_F(QuantizerTest, GreyPicturesGetARampAndIndexByRedByte) {
  TIEBitmap grey;
  Fill24(grey, 4, 1, {Rgb(0, 0, 0), Rgb(77, 77, 77), Rgb(200, 200, 200), Rgb(255, 255, 255)});
  struct Case {
    int n;
    std::vector<int> ramp;
  };
  // Ramp entry k is k * 256 / n rounded down: n = 3 gives 0, 85, 170 and entry 9 of 10 is 2304 /
  // 256 = 230. Index reads only the red byte as v * n / 256, so Rgb(200, 9, 9) with n = 10 gives
  // 2000 / 256 = 7.
  for (const Case& c : {Case{16, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}},
                        Case{3, {0, 85, 170}}, Case{10, {0, 25, 51, 76, 102, 128, 153, 179, 204, 230}}}) {
    std::vector<TRGB> pal(size_t(c.n), kUnset);
    TIEQuantizer q(grey, pal.data(), c.n);
    EXPECT_TRUE(q.IsGray());
    // -1 marks that neither box splitting (1) nor the network (0) ran.
    EXPECT_EQ(q.Method(), -1);
    for (int k = 0; k < c.n; ++k) EXPECT_EQ(pal[size_t(k)], Rgb(c.ramp[k], c.ramp[k], c.ramp[k])) << c.n << " " << k;
    for (int v : {0, 15, 16, 77, 200, 255}) EXPECT_EQ(q.Index(Rgb(v, 9, 9)), v * c.n / 256) << v;
  }

  // One differing channel anywhere makes a 24-bit picture a colour picture.
  SetPixel(grey, 3, 0, 255, 255, 254);
  std::vector<TRGB> pal(16);
  EXPECT_FALSE(TIEQuantizer(grey, pal.data(), 16).IsGray());

  // Formats without colour count as grey.
  TIEBitmap g8(3, 3, ie8g);
  g8.Fill(7);
  TIEQuantizer q8(g8, pal.data(), 16);
  EXPECT_TRUE(q8.IsGray());
  // An ie8g picture gets the same ramp: entry 15 of 16 is 15 * 256 / 16 = 240.
  EXPECT_EQ(pal[15], Rgb(240, 240, 240));
}

TEST_F(QuantizerTest, PalettedPictureKeepsItsFirstEntries) {
  TIEBitmap bm(2, 2, ie8p);
  bm.Fill(0);
  TRGB* src = bm.Palette();
  for (int i = 0; i < 256; ++i) src[i] = Rgb(i, 255 - i, i / 2);
  // Entries 5 and 6 are made equal to show that Index answers with the lower one; entry 3 is
  // Rgb(3, 252, 1) because 3 / 2 = 1.
  src[5] = Rgb(9, 9, 9);
  src[6] = Rgb(9, 9, 9);
  std::vector<TRGB> pal(8, kUnset);
  TIEQuantizer q(bm, pal.data(), 8);
  EXPECT_FALSE(q.IsGray());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pal[size_t(i)], src[i]);
  EXPECT_EQ(q.Index(Rgb(9, 9, 9)), 5);  // the first equal entry
  EXPECT_EQ(q.Index(Rgb(3, 252, 1)), 3);
  EXPECT_EQ(q.Index(Rgb(100, 155, 50)), 0);  // entry 100 lies beyond the first n

  // A palette of greys makes the picture grey; the palette is still the picture's own.
  for (int i = 0; i < 256; ++i) src[i] = Rgb(255 - i, 255 - i, 255 - i);
  TIEQuantizer qg(bm, pal.data(), 8);
  EXPECT_TRUE(qg.IsGray());
  EXPECT_EQ(pal[0], Rgb(255, 255, 255));
  // With a grey source the index follows the grey rule on the red byte, 64 * 8 / 256 = 2, although
  // palette entry 2 holds 253.
  EXPECT_EQ(qg.Index(Rgb(64, 64, 64)), 2);
}

TEST_F(QuantizerTest, ExactTableInOrderOfFirstAppearance) {
  const TRGB a = Rgb(10, 20, 30), b = Rgb(200, 0, 0), c = Rgb(0, 0, 1), d = Rgb(255, 255, 0);
  TIEBitmap bm;
  // Rows are stored bottom-up: the scan must still begin with the top row.
  Fill24(bm, 3, 2, {a, b, a, c, a, d});
  // Six entries for four colours: the first four are written and the last two keep kUnset; a
  // colour not in the table maps to 0.
  std::vector<TRGB> pal(6, kUnset);
  TIEQuantizer q(bm, pal.data(), 6);
  EXPECT_EQ(q.ExactColorCount(), 4);
  EXPECT_EQ(q.Method(), -1);
  EXPECT_EQ(pal, (std::vector<TRGB>{a, b, c, d, kUnset, kUnset}));
  EXPECT_EQ(q.Index(a), 0);
  EXPECT_EQ(q.Index(d), 3);
  EXPECT_EQ(q.Index(Rgb(1, 1, 1)), 0);

  // One colour more than n: no exact table, a method is chosen.
  std::vector<TRGB> pal3(3);
  TIEQuantizer q3(bm, pal3.data(), 3);
  EXPECT_EQ(q3.ExactColorCount(), 0);
  // Four distinct colours against n = 3 drop the exact table (count 0), and with the automatic
  // setting and n below 128 box splitting is chosen.
  EXPECT_EQ(q3.Method(), 1);
}

// 4096 pixels are drawn from 1000 random colours, so most but not all appear; IndexRow on each
// row, Index on every drawn colour and Index on 2000 fresh colours must all agree with a
// first-match linear search, which also returns 0 for a colour not found.
TEST_F(QuantizerTest, ExactTableLookupMatchesLinearSearch) {
  TIEBitmap bm;
  std::vector<TRGB> pixels;
  std::mt19937 rng(5);
  std::vector<TRGB> colours;
  for (int i = 0; i < 1000; ++i) colours.push_back(Rgb(rng() & 255, rng() & 255, rng() & 255));
  for (int i = 0; i < 64 * 64; ++i) pixels.push_back(colours[rng() % colours.size()]);
  Fill24(bm, 64, 64, pixels);
  std::vector<TRGB> pal(1024);
  TIEQuantizer q(bm, pal.data(), 1024);
  // The fixed seed makes this count the same on every run; the test relies on most of the 1000
  // colours being present.
  ASSERT_GT(q.ExactColorCount(), 900);
  auto linear = [&](TRGB c) {
    for (int i = 0; i < q.ExactColorCount(); ++i)
      if (pal[size_t(i)] == c) return i;
    return 0;
  };
  std::vector<uint16_t> indices(64);
  for (int y = 0; y < 64; ++y) {
    q.IndexRow(bm.ScanLine(y), 64, indices.data());
    for (int x = 0; x < 64; ++x) ASSERT_EQ(indices[size_t(x)], linear(pixels[size_t(y * 64 + x)]));
  }
  for (const TRGB& c : colours) EXPECT_EQ(q.Index(c), linear(c));
  for (int i = 0; i < 2000; ++i) {
    const TRGB c = Rgb(rng() & 255, rng() & 255, rng() & 255);
    EXPECT_EQ(q.Index(c), linear(c));
  }
}

// Colours given by 5-bit cell, two raw colours per cell so that the picture has more
// distinct colours than n.
std::vector<TRGB> CellPixels(const std::vector<std::array<int, 3>>& cells) {
  std::vector<TRGB> out;
  int k = 0;
  for (const auto& c : cells) {
    // Cell c becomes channel value c * 8 at even positions and c * 8 + 5 at odd ones; both shift
    // down by 3 to c, so the two pixels share a cell but count as two colours.
    const int off = (k++ % 2) ? 5 : 0;
    out.push_back(Rgb(c[0] * 8 + off, c[1] * 8 + off, c[2] * 8 + off));
  }
  return out;
}

TEST_F(QuantizerTest, BoxSplittingAlongOneAxis) {
  // Red cells 0, 0, 1, 1, 30, 30, 31, 31. The first cut (start 8, end 24, left count 4 from
  // e = 8 on) parts the two clusters; the means 0.5 and 30.5 round to the even 0 and 30.
  TIEBitmap bm;
  Fill24(bm, 8, 1, CellPixels({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0},
                                {30, 0, 0}, {30, 0, 0}, {31, 0, 0}, {31, 0, 0}}));
  std::vector<TRGB> pal(3, kUnset);
  TIEQuantizer q2(bm, pal.data(), 2);
  EXPECT_EQ(q2.Method(), 1);
  // An entry is its box's mean cell times 8, so cell 30 gives 240; only two of the three entries
  // are written.
  EXPECT_EQ(pal, (std::vector<TRGB>{Rgb(0, 0, 0), Rgb(240, 0, 0), kUnset}));
  // Red 15 is cell 1 and green and blue 7 are cell 0, all inside the first box.
  EXPECT_EQ(q2.Index(Rgb(15, 7, 7)), 0);
  EXPECT_EQ(q2.Index(Rgb(255, 0, 0)), 1);
  EXPECT_EQ(q2.Index(Rgb(100, 0, 0)), 0);  // a cell in no box
  EXPECT_EQ(q2.Index(Rgb(250, 8, 0)), 0);  // green range shrank to cell 0

  // With a third box the tie between the two variances (0.125 each) goes to the first box,
  // whose cells 0 and 1 separate.
  TIEQuantizer q3(bm, pal.data(), 3);
  // The new third box is cell 1 of the first box, entry 1 * 8 = 8; the first box keeps entry 0 and
  // shrinks to cell 0.
  EXPECT_EQ(pal, (std::vector<TRGB>{Rgb(0, 0, 0), Rgb(240, 0, 0), Rgb(8, 0, 0)}));
  EXPECT_EQ(q3.Index(Rgb(7, 0, 0)), 0);
  EXPECT_EQ(q3.Index(Rgb(8, 0, 0)), 2);
  EXPECT_EQ(q3.Index(Rgb(240, 0, 0)), 1);
}

TEST_F(QuantizerTest, BoxSplittingTakesTheAxisWithTheSmallerVariance) {
  // Cells (r, g) at the corners (0 or 2) x (0 or 31), two pixels each. A red cut leaves the
  // green spread in both halves (value 240.25); a green cut leaves red 0 and 2 (value 1).
  TIEBitmap bm;
  Fill24(bm, 4, 2, CellPixels({{0, 0, 0}, {0, 0, 0}, {2, 31, 0}, {2, 31, 0},
                                {0, 31, 0}, {0, 31, 0}, {2, 0, 0}, {2, 0, 0}}));
  std::vector<TRGB> pal(2);
  TIEQuantizer q(bm, pal.data(), 2);
  // Both boxes keep red cells 0 and 2, mean 1 and so red 8; their green cells 0 and 31 give 0 and
  // 248.
  EXPECT_EQ(pal, (std::vector<TRGB>{Rgb(8, 0, 0), Rgb(8, 248, 0)}));
  EXPECT_EQ(q.Index(Rgb(16, 7, 0)), 0);
  EXPECT_EQ(q.Index(Rgb(12, 0, 0)), 0);   // red cell 1 lies inside the box's red range 0..2
  EXPECT_EQ(q.Index(Rgb(0, 250, 0)), 1);
  EXPECT_EQ(q.Index(Rgb(24, 250, 0)), 0); // red cell 3: outside every box
}

TEST_F(QuantizerTest, MethodFollowsTheGlobalSetting) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 64, 48);
  std::vector<TRGB> pal(256);
  struct Case {
    int setting, n, method;
  };
  // Setting -1 chooses by n, box splitting (1) below 128 entries and the network (0) from 128 on;
  // settings 0 and 1 force their method whatever n is.
  for (const Case& c : {Case{-1, 127, 1}, Case{-1, 128, 0}, Case{0, 16, 0}, Case{1, 200, 1}}) {
    IEGlobalSettings().ColorReductionAlgorithm = c.setting;
    EXPECT_EQ(TIEQuantizer(bm, pal.data(), c.n).Method(), c.method) << c.setting << " " << c.n;
  }
}

TEST_F(QuantizerTest, SamplingFactor) {
  struct Case {
    int quality;
    int64_t pixels;
    int factor;
  };
  // Quality -1 makes the factor grow with the pixel count, from 1 below 2000 pixels to 30 at 24
  // million; a set quality ignores the count, running from 30 at quality 0 through 15 at 50 to 1
  // at 99 and 100.
  for (const Case& c : {Case{-1, 1999, 1}, Case{-1, 2000, 2}, Case{-1, 30000, 4}, Case{-1, 200000, 19},
                        Case{-1, 24000000, 30}, Case{0, 10, 30}, Case{50, 10, 15}, Case{100, 10, 1},
                        Case{99, 10, 1}, Case{96, 10, 2}}) {
    IEGlobalSettings().ColorReductionQuality = c.quality;
    EXPECT_EQ(TIEQuantizer::SamplingFactor(c.pixels), c.factor) << c.quality << " " << c.pixels;
  }
}

// ---------------------------------------------------------------------------------------
// The published fixed-point NeuQuant, transcribed as literally as C++ allows (pointer walk
// over a packed picture, macros turned into constants), with the network size as a
// parameter. The quantizer must give the same palette and the same answers.

class LiteralNeuQuant {
 public:
  // Neurons start on the grey diagonal with 4 fraction bits: (i << 12) / netsize is i * 256 /
  // netsize times 16, so with netsize 16 neuron 1 starts at 256, grey 16. Frequencies start at
  // intbias / netsize, biases at 0, and radpower holds netsize >> 3 weights, at least one. The
  // picture is not copied and must outlive the object.
  LiteralNeuQuant(const unsigned char* thepic, int len, int netsize, int sample)
      : thepicture(thepic), lengthcount(len), samplefac(sample), netsize(netsize),
        network(netsize), bias(netsize), freq(netsize), radpower(std::max(netsize >> 3, 1)) {
    for (int i = 0; i < netsize; i++) {
      int* p = network[i];
      p[0] = p[1] = p[2] = (i << (netbiasshift + 8)) / netsize;
      freq[i] = intbias / netsize;
      bias[i] = 0;
    }
  }

  void learn() {
    int i, j, b, g, r;
    int radius, rad, alpha, step, delta, samplepixels;
    const unsigned char* p;
    const unsigned char* lim;
    // Each decay takes 1 / alphadec of alpha, so a larger sampling factor decays more slowly:
    // factor 1 gives 30, factor 30 gives 39.
    alphadec = 30 + ((samplefac - 1) / 3);
    p = thepicture;
    lim = thepicture + lengthcount;
    // One sample per samplefac pixels, with delta spreading the 100 decay cycles over them; 40 x
    // 30 at factor 1 gives 3600 / 3 = 1200 samples and delta 12.
    samplepixels = lengthcount / (3 * samplefac);
    delta = samplepixels / ncycles;
    if (delta == 0) delta = 1;
    alpha = initalpha;
    // The radius starts at netsize / 8 neurons with 6 fraction bits, and a radius of 1 or less
    // turns neighbour updates off; a 16-neuron net starts at 128, rad 2, and drops to 124, rad 0,
    // at the first decay.
    radius = (netsize >> 3) * radiusbias;
    rad = radius >> radiusbiasshift;
    if (rad <= 1) rad = 0;
    // radpower[i] weights a neighbour i places away as alpha times (rad² - i²) / rad² in units of
    // 1/256, falling toward zero at the edge of the radius.
    for (i = 0; i < rad; i++) radpower[i] = alpha * (((rad * rad - i * i) * radbias) / (rad * rad));
    // The step is three bytes times the first of four primes that does not divide the byte count,
    // so the walk jumps across the picture and visits every pixel before repeating one; 499 x 4
    // gives 5988 bytes = 12 * 499, hence a step of 491 pixels.
    if ((lengthcount % prime1) != 0)
      step = 3 * prime1;
    else if ((lengthcount % prime2) != 0)
      step = 3 * prime2;
    else if ((lengthcount % prime3) != 0)
      step = 3 * prime3;
    else
      step = 3 * prime4;
    i = 0;
    while (i < samplepixels) {
      // Byte 0 of a pixel is blue; each channel is lifted to the network's 4 fraction bits.
      b = p[0] << netbiasshift;
      g = p[1] << netbiasshift;
      r = p[2] << netbiasshift;
      j = contest(b, g, r);
      altersingle(alpha, j, b, g, r);
      if (rad) alterneigh(rad, j, b, g, r);
      p += step;
      // Step and byte count are both multiples of 3, so the wrap stays on a pixel boundary.
      if (p >= lim) p -= lengthcount;
      i++;
      // Every delta samples alpha and radius decay together and radpower is rebuilt for the new
      // values.
      if (i % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / radiusdec;
        rad = radius >> radiusbiasshift;
        if (rad <= 1) rad = 0;
        for (j = 0; j < rad; j++) radpower[j] = alpha * (((rad * rad - j * j) * radbias) / (rad * rad));
      }
    }
  }

  // Rounds each channel back to a byte as (v + 8) >> 4, capped at 255, and stores the neuron's own
  // index in slot 3 so that it survives the sort in inxbuild.
  void unbiasnet() {
    for (int i = 0; i < netsize; i++) {
      for (int j = 0; j < 3; j++) {
        int temp = (network[i][j] + (1 << (netbiasshift - 1))) >> netbiasshift;
        if (temp > 255) temp = 255;
        network[i][j] = temp;
      }
      network[i][3] = i;
    }
  }

  // Slots 0 to 2 are blue, green, red, the TRGB field order, so entries compare directly with a
  // palette; meaningful only after unbiasnet and before inxbuild.
  TRGB colour(int i) const { return TRGB{uint8_t(network[i][0]), uint8_t(network[i][1]), uint8_t(network[i][2])}; }

  // Selection-sorts the neurons by green, swapping all four slots, and fills netindex: each green
  // that has neurons points at the middle of their run, a green with none points at the first
  // neuron of the next run, and greens above the last run point at the last neuron.
  void inxbuild() {
    int i, j, smallpos, smallval;
    int *p, *q;
    int previouscol, startpos;
    previouscol = 0;
    startpos = 0;
    for (i = 0; i < netsize; i++) {
      p = network[i];
      smallpos = i;
      smallval = p[1];
      for (j = i + 1; j < netsize; j++) {
        q = network[j];
        if (q[1] < smallval) {
          smallpos = j;
          smallval = q[1];
        }
      }
      q = network[smallpos];
      if (i != smallpos) {
        j = q[0]; q[0] = p[0]; p[0] = j;
        j = q[1]; q[1] = p[1]; p[1] = j;
        j = q[2]; q[2] = p[2]; p[2] = j;
        j = q[3]; q[3] = p[3]; p[3] = j;
      }
      if (smallval != previouscol) {
        netindex[previouscol] = (startpos + i) >> 1;
        for (j = previouscol + 1; j < smallval; j++) netindex[j] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    netindex[previouscol] = (startpos + netsize - 1) >> 1;
    for (j = previouscol + 1; j < 256; j++) netindex[j] = netsize - 1;
  }

  // Walks outward from netindex[g] in both directions by L1 distance; a direction stops once the
  // green gap alone reaches the best distance, since the neurons are sorted by green. bestd starts
  // at 1000, above the largest distance 765; on a tie the neuron met first keeps the answer, and
  // slot 3 gives its palette position.
  int inxsearch(int b, int g, int r) const {
    int i, j, dist, a, bestd;
    const int* p;
    int best;
    bestd = 1000;
    best = -1;
    i = netindex[g];
    j = i - 1;
    while ((i < netsize) || (j >= 0)) {
      if (i < netsize) {
        p = network[i];
        dist = p[1] - g;
        if (dist >= bestd)
          i = netsize;
        else {
          i++;
          if (dist < 0) dist = -dist;
          a = p[0] - b;
          if (a < 0) a = -a;
          dist += a;
          if (dist < bestd) {
            a = p[2] - r;
            if (a < 0) a = -a;
            dist += a;
            if (dist < bestd) {
              bestd = dist;
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        p = network[j];
        dist = g - p[1];
        if (dist >= bestd)
          j = -1;
        else {
          j--;
          if (dist < 0) dist = -dist;
          a = p[0] - b;
          if (a < 0) a = -a;
          dist += a;
          if (dist < bestd) {
            a = p[2] - r;
            if (a < 0) a = -a;
            dist += a;
            if (dist < bestd) {
              bestd = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }

 private:
  // Fixed-point scales: network values carry 4 fraction bits, frequencies and biases 16, alpha 10,
  // radius 6 and radpower 8; beta is 1/1024 of intbias, and betagamma is beta times 1 <<
  // gammashift, the scale bias updates use.
  static constexpr int prime1 = 499, prime2 = 491, prime3 = 487, prime4 = 503;
  static constexpr int ncycles = 100, netbiasshift = 4, intbiasshift = 16, intbias = 1 << intbiasshift;
  static constexpr int gammashift = 10, betashift = 10, beta = intbias >> betashift;
  static constexpr int betagamma = intbias << (gammashift - betashift);
  static constexpr int radiusbiasshift = 6, radiusbias = 1 << radiusbiasshift, radiusdec = 30;
  static constexpr int alphabiasshift = 10, initalpha = 1 << alphabiasshift;
  static constexpr int radbiasshift = 8, radbias = 1 << radbiasshift;
  static constexpr int alpharadbshift = alphabiasshift + radbiasshift, alpharadbias = 1 << alpharadbshift;

  // Four ints that convert to int*, so network[i] works as a pointer row for the pointer walks
  // below.
  struct Neuron {
    int v[4];
    operator int*() { return v; }
    operator const int*() const { return v; }
  };

  // Finds the nearest neuron by L1 distance and the best one by distance less its bias, and
  // returns the latter. On the way every frequency decays by 1/1024 and its bias rises by that
  // amount scaled; the unbiased winner then gains beta in frequency and loses betagamma in bias,
  // so a neuron that wins often is handicapped in later contests.
  int contest(int b, int g, int r) {
    int i, dist, a, biasdist, betafreq;
    int bestpos, bestbiaspos, bestd, bestbiasd;
    int *p, *f, *n;
    // The largest int, so the first neuron always becomes the best so far.
    bestd = ~(((int)1) << 31);
    bestbiasd = bestd;
    bestpos = -1;
    bestbiaspos = bestpos;
    p = bias.data();
    f = freq.data();
    for (i = 0; i < netsize; i++) {
      n = network[i];
      dist = n[0] - b;
      if (dist < 0) dist = -dist;
      a = n[1] - g;
      if (a < 0) a = -a;
      dist += a;
      a = n[2] - r;
      if (a < 0) a = -a;
      dist += a;
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      biasdist = dist - ((*p) >> (intbiasshift - netbiasshift));
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      betafreq = (*f >> betashift);
      *f++ -= betafreq;
      *p++ += (betafreq << gammashift);
    }
    freq[bestpos] += beta;
    bias[bestpos] -= betagamma;
    return bestbiaspos;
  }

  // Moves the winner toward the sample by alpha / 1024 of the gap in each channel; at the starting
  // alpha of 1024 it lands on the sample.
  void altersingle(int alpha, int i, int b, int g, int r) {
    int* n = network[i];
    *n -= (alpha * (*n - b)) / initalpha;
    n++;
    *n -= (alpha * (*n - g)) / initalpha;
    n++;
    *n -= (alpha * (*n - r)) / initalpha;
  }

  // Moves neighbours on both sides with weights radpower[1], radpower[2] and so on, chosen by
  // distance from i; lo and hi are clamped to one past each end, so the walk stops at 0 and
  // netsize - 1. The divisor 1 << 18 removes both the alpha and the radpower scales.
  void alterneigh(int rad, int i, int b, int g, int r) {
    int j, k, lo, hi, a;
    int* p;
    const int* q;
    lo = i - rad;
    if (lo < -1) lo = -1;
    hi = i + rad;
    if (hi > netsize) hi = netsize;
    j = i + 1;
    k = i - 1;
    q = radpower.data();
    while ((j < hi) || (k > lo)) {
      a = (*(++q));
      if (j < hi) {
        p = network[j];
        *p -= (a * (*p - b)) / alpharadbias;
        p++;
        *p -= (a * (*p - g)) / alpharadbias;
        p++;
        *p -= (a * (*p - r)) / alpharadbias;
        j++;
      }
      if (k > lo) {
        p = network[k];
        *p -= (a * (*p - b)) / alpharadbias;
        p++;
        *p -= (a * (*p - g)) / alpharadbias;
        p++;
        *p -= (a * (*p - r)) / alpharadbias;
        k--;
      }
    }
  }

  // thepicture is the packed pixel bytes and lengthcount their count; netindex maps each green
  // value to the start position of inxsearch.
  const unsigned char* thepicture;
  int lengthcount, samplefac, netsize, alphadec = 0;
  std::vector<Neuron> network;
  std::vector<int> bias, freq, radpower;
  int netindex[256] = {};
};

// quality and algorithm go to the global settings, with -1 for the automatic choice.
struct NetCase {
  int width, height, n, quality, algorithm;
};

// Deriving from QuantizerTest restores the settings each case changes.
class NeuralNetTest : public QuantizerTest, public ::testing::WithParamInterface<NetCase> {};

TEST_P(NeuralNetTest, MatchesTheLiteralAlgorithm) {
  const NetCase c = GetParam();
  IEGlobalSettings().ColorReductionQuality = c.quality;
  IEGlobalSettings().ColorReductionAlgorithm = c.algorithm;
  TIEBitmap bm;
  // The seed width + n differs between cases, so each case learns from its own picture.
  test::MakeTestImage(bm, c.width, c.height, ie24RGB, uint32_t(c.width + c.n));
  // Some random noise so that the network has to spread out.
  std::mt19937 rng(7);
  for (int i = 0; i < c.width * c.height / 5; ++i)
    SetPixel(bm, int(rng() % c.width), int(rng() % c.height), rng() & 255, rng() & 255, rng() & 255);

  // Rows are packed top row first and without padding, the layout the literal class walks over.
  std::vector<unsigned char> packed;
  for (int y = 0; y < c.height; ++y) packed.insert(packed.end(), bm.ScanLine(y), bm.ScanLine(y) + c.width * 3);
  const int64_t pixels = int64_t(c.width) * c.height;
  // The reference uses the factor the quantizer derives from the same pixel count, so both learn
  // from the same samples.
  LiteralNeuQuant ref(packed.data(), int(packed.size()), c.n, TIEQuantizer::SamplingFactor(pixels));
  ref.learn();
  ref.unbiasnet();

  std::vector<TRGB> pal(size_t(c.n));
  TIEQuantizer q(bm, pal.data(), c.n);
  ASSERT_EQ(q.Method(), 0);
  // Compared before inxbuild, while the reference network is still in palette order.
  for (int i = 0; i < c.n; ++i) ASSERT_EQ(pal[size_t(i)], ref.colour(i)) << "entry " << i;

  // inxbuild reorders the network, so it may only run once the palette has been compared.
  ref.inxbuild();
  // Rows of the picture (answers memoised on the way), every pixel again one by one, then a
  // lattice of colours with repeats, which come from the memo.
  std::vector<uint16_t> indices(size_t(c.width));
  for (int y = 0; y < c.height; ++y) {
    q.IndexRow(bm.ScanLine(y), c.width, indices.data());
    const uint8_t* p = bm.ScanLine(y);
    for (int x = 0; x < c.width; ++x, p += 3) ASSERT_EQ(indices[size_t(x)], ref.inxsearch(p[0], p[1], p[2]));
  }
  // Every pixel again through Index, its colour read from the packed copy.
  for (size_t i = 0; i < packed.size(); i += 3) {
    const TRGB px{packed[i], packed[i + 1], packed[i + 2]};
    ASSERT_EQ(q.Index(px), ref.inxsearch(px.b, px.g, px.r)) << i / 3;
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 0; r < 256; r += 7)
      for (int g = 0; g < 256; g += 5)
        for (int b = 0; b < 256; b += 9) ASSERT_EQ(q.Index(Rgb(r, g, b)), ref.inxsearch(b, g, r));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NeuralNetTest,
    ::testing::Values(NetCase{40, 30, 256, -1, -1},      // under 2000 pixels: every pixel sampled
                      NetCase{200, 150, 128, -1, -1},    // factor 4
                      NetCase{499, 4, 200, -1, -1},      // 3P divisible by 499: step 491
                      NetCase{300, 100, 256, 50, -1},    // quality 50: factor 15
                      NetCase{64, 48, 16, -1, 0},        // small network, radius dies early
                      NetCase{1100, 1000, 256, -1, -1}), // big picture: flat memo, factor 30
    [](const ::testing::TestParamInfo<NetCase>& info) {
      // Names such as 40x30_n256 stay unique because no two cases share width, height and n.
      const NetCase& c = info.param;
      return std::to_string(c.width) + "x" + std::to_string(c.height) + "_n" + std::to_string(c.n);
    });

TEST_F(QuantizerTest, NeuralNetworkReproducesFewDominantColours) {
  // Four flat colours with a little noise: far more than n distinct colours, but every pixel should land within a small distance of its source colour.
  const TRGB base[4] = {Rgb(250, 10, 10), Rgb(10, 200, 30), Rgb(20, 30, 220), Rgb(240, 240, 240)};
  TIEBitmap bm;
  std::vector<TRGB> pixels;
  std::mt19937 rng(3);
  for (int i = 0; i < 120 * 80; ++i) {
    // The colour follows the column: columns 0 to 29 take base 0, 30 to 59 base 1 and so on, one
    // vertical stripe each.
    TRGB c = base[(i % 120) / 30];
    // Noise of -3 to +3 cannot wrap a byte, since every base channel lies between 10 and 250.
    c.r = uint8_t(c.r + int(rng() % 7) - 3);
    c.g = uint8_t(c.g + int(rng() % 7) - 3);
    c.b = uint8_t(c.b + int(rng() % 7) - 3);
    pixels.push_back(c);
  }
  Fill24(bm, 120, 80, pixels);
  std::vector<TRGB> pal(256);
  TIEQuantizer q(bm, pal.data(), 256);
  ASSERT_EQ(q.Method(), 0);
  for (const TRGB& c : pixels) {
    const int i = q.Index(c);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 256);
    const TRGB p = pal[size_t(i)];
    EXPECT_LE(std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b), 15);
  }
}

TEST_F(QuantizerTest, TinyAndOtherColourFormats) {
  // Fewer pixels than the sampling stride: positions wrap inside the picture.
  TIEBitmap tiny;
  test::MakeTestImage(tiny, 7, 5);
  std::vector<TRGB> pal(16);
  // Forced to the network, which the automatic setting would not choose for n = 16.
  IEGlobalSettings().ColorReductionAlgorithm = 0;
  TIEQuantizer q(tiny, pal.data(), 16);
  EXPECT_EQ(q.Method(), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int i = q.Index(tiny.GetPixelRGB(x, y));
      EXPECT_TRUE(i >= 0 && i < 16);
    }

  // A 32-bit colour picture is quantized through its 24-bit colours.
  IEGlobalSettings().ColorReductionAlgorithm = -1;
  TIEBitmap rgb, rgb32(40, 30, ie32RGB);
  test::MakeTestImage(rgb, 40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::memcpy(rgb32.ScanLine(y) + x * 4, rgb.ScanLine(y) + x * 3, 3);
      // The fourth byte is zeroed so the copy holds only the 24-bit colours.
      rgb32.ScanLine(y)[x * 4 + 3] = 0;
    }
  std::vector<TRGB> pal24(16), pal32(16);
  TIEQuantizer q24(rgb, pal24.data(), 16), q32(rgb32, pal32.data(), 16);
  EXPECT_FALSE(q32.IsGray());
  // Same colours must give the same palette and the same answers, so the fourth byte plays no
  // part.
  EXPECT_EQ(pal24, pal32);
  EXPECT_EQ(q24.Index(Rgb(100, 50, 200)), q32.Index(Rgb(100, 50, 200)));
}

}  // namespace
}  // namespace quodra
