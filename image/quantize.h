#pragma once
/// Colour quantizer: builds an n-colour palette for a picture and maps colours to indices.
/// It lives with the raster because the bitmap's own palette conversions use it.

#include <cstdint>
#include <memory>
#include <vector>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;
struct QuantizerCache;

class TIEQuantizer {
 public:
  /// Builds the palette of `n` colours for `bitmap` into `palette` (n entries). Entries that
  /// the exact colour table or the box splitting leave unused are not written.
  TIEQuantizer(const TIEBitmap& bitmap, TRGB* palette, int n);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  /// Palette index 0..n-1 for a colour. Results are memoised per colour, so the object is
  /// not safe to share between threads.
  int Index(TRGB c) const;
  /// Index() of each pixel of an ie24RGB row (blue, green, red bytes) into `out`: the same
  /// answers, with the method chosen once per row instead of once per pixel.
  void IndexRow(const uint8_t* bgr, int32_t count, uint16_t* out) const;

  int ColorCount() const { return m_n; }
  bool IsGray() const { return m_gray; }
  /// Colours of the exact table (0 when the picture had more than n colours).
  int ExactColorCount() const { return m_exactCount; }
  /// 0 neural network, 1 box splitting, -1 when no method was needed.
  int Method() const { return m_method; }

  /// Neural network sampling factor for a picture of `pixels` pixels under the current
  /// global settings.
  static int SamplingFactor(int64_t pixels);

 private:
  struct NeuralNet;
  enum class Kind : uint8_t { None, Gray, Paletted, Exact, Boxes, Network };

  int SearchUncached(uint32_t key) const;
  QuantizerCache& Cache() const;

  int m_n;
  Kind m_kind = Kind::None;
  bool m_gray = false;
  int m_exactCount = 0;
  int m_method = -1;
  std::vector<TRGB> m_palette;                // palette of an ie8p source (first n entries)
  std::vector<uint32_t> m_exactColors;        // exact table: 0x00RRGGBB in order of appearance
  std::vector<uint16_t> m_cellIndex;          // box splitting: 32x32x32 lookup, red major
  std::unique_ptr<NeuralNet> m_net;
  // The network search, the exact table and the palette search are linear per call and
  // get called once per pixel, so answers are kept per colour.
  mutable std::unique_ptr<QuantizerCache> m_cache;
};

}  // namespace quodra
