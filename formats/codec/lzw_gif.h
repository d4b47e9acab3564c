#pragma once
/// The GIF flavour of LZW: variable-width codes (3 to 12 bits) packed least significant bit
/// first, carried in data sub-blocks of at most 255 bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/tioparams.h"

namespace quodra {

class TIEStream;

/// Writes the image data of a GIF frame: the minimum code size byte (`bitsPerPixel`, at least
/// 2), the codes in sub-blocks of 254 bytes and the zero-length block. Pixels are taken row by
/// row, or in the four interlace passes. Indices above the code size are masked to it. False
/// when the stream took fewer bytes than written.
bool GifLzwCompress(TIEStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel,
                    const uint8_t* indices, bool interlaced);

/// Reads the image data of a GIF frame (see TIEGifLzwDecompressFunction). The minimum code
/// size must be 2 to 9; a code beyond the next free one, or a pixel value above 255, fails.
/// Pixels beyond the last row are dropped.
bool DecodeGifLzw(TIEStream& stream, int32_t height, int32_t width, uint8_t* out, bool interlaced,
                  int64_t* pixels, std::string* error);

/// The decoder on codes already joined from their sub-blocks.
bool DecodeGifLzwData(const uint8_t* data, size_t size, int minCodeSize, int32_t height,
                      int32_t width, uint8_t* out, bool interlaced, int64_t* pixels,
                      std::string* error);

/// The most pixels `dataBytes` bytes of codes with this minimum code size can describe: the
/// longest string grows by one pixel per code until the table is full, and codes are never
/// narrower than the decoder's width. Readers use it to refuse frames whose pixel memory
/// could not be filled by the data that follow.
uint64_t GifLzwMaxPixels(uint64_t dataBytes, int minCodeSize);

/// The order in which GIF frames store their rows: top to bottom, or the four interlace
/// passes (rows 0, 8, 16 ...; 4, 12 ...; 2, 6, 10 ...; 1, 3, 5 ...).
class GifRowOrder {
 public:
  GifRowOrder(int32_t height, bool interlaced) : m_height(height), m_interlaced(interlaced) {}
  /// The next row, or -1 after the last one.
  int32_t Next();

 private:
  int32_t m_height;
  bool m_interlaced;
  int m_pass = 0;
  int64_t m_row = 0;
};

/// The process-wide GIF coders, used when a params record names none of its own. Start-up
/// installs the coders above; a slot left empty makes GIF writing (or reading) fail.
struct TIEGifLzwCoders {
  TIEGifLzwCompressFunction Compress = GifLzwCompress;
  TIEGifLzwDecompressFunction Decompress = DecodeGifLzw;
};
TIEGifLzwCoders& IEGifLzwCoders();

}  // namespace quodra
