#pragma once
/// Colour quantizer: builds an n-colour palette for a picture and maps colours to indices.

#include <cstdint>
#include <memory>
#include <vector>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

class TIEQuantizer {
 public:
  /// Builds the palette of `n` colours for `bitmap` into `palette` (n entries). Entries that
  /// the exact colour table leaves unused are not written.
  TIEQuantizer(const TIEBitmap& bitmap, TRGB* palette, int n);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  /// Palette index 0..n-1 for a colour.
  int Index(TRGB c) const;

  int ColorCount() const { return m_n; }
  bool IsGray() const { return m_gray; }
  /// Colours of the exact table (0 when the picture had more than n colours).
  int ExactColorCount() const { return m_exactCount; }
  /// 0 neural network, 1 box splitting, -1 when no method was needed.
  int Method() const { return m_method; }

 private:
  struct BoxSplitter;
  struct NeuralNet;

  int m_n;
  bool m_gray = false;
  bool m_paletted = false;
  int m_exactCount = 0;
  int m_method = -1;
  std::vector<TRGB> m_palette;                // palette of an ie8p source (first n entries)
  std::vector<uint32_t> m_exactColors;        // exact table: 0x00RRGGBB in order of appearance
  std::vector<uint8_t> m_cellIndex;           // box splitting: 32x32x32 lookup
  std::unique_ptr<NeuralNet> m_net;
  // Memoised lookups: NeuQuant's search and the exact table are called once per pixel.
  mutable std::unique_ptr<struct QuantizerCache> m_cache;
};

}  // namespace quodra
