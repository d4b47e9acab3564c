#pragma once
// Field offsets of the 128-byte PCX header, shared by the reader and the writer.

#include <cstdint>

namespace quodra::pcx {

constexpr int kHeaderSize = 128;
constexpr uint8_t kMaker = 0x0A;
constexpr uint8_t kPaletteMarker = 0x0C;  // in front of the 256-colour palette after the rows
constexpr int kTrailerSize = 1 + 768;

constexpr int kVersion = 1;
constexpr int kEncoding = 2;
constexpr int kBitsPerPixel = 3;
constexpr int kXMin = 4;
constexpr int kYMin = 6;
constexpr int kXMax = 8;
constexpr int kYMax = 10;
constexpr int kHDpi = 12;
constexpr int kVDpi = 14;
constexpr int kPalette16 = 16;
constexpr int kPlanes = 65;
constexpr int kBytesPerLine = 66;
constexpr int kPaletteInfo = 68;

/// "PCX2" stream header: tag, four 0 bytes, length of the PCX data that follows.
constexpr int kStreamHeaderSize = 12;

}  // namespace quodra::pcx
