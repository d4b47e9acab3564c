#pragma once
/// PackBits run-length coding (TIFF compression 32773; the same byte layout as the
/// run-length data of PDF and PostScript up to their end-of-data byte).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quodra {

/// Appends the PackBits coding of `n` bytes to `out`. Runs of 4 or more equal bytes (at most
/// 128 per run) become a count byte 1 - r and the byte; everything else goes into literal
/// groups of at most 128 bytes, each a count byte n - 1 and the bytes. Coding never crosses
/// the end of `data`, so rows coded one call each stay separate.
void PackBitsEncode(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

/// The most bytes PackBitsEncode can produce for `n` input bytes.
constexpr size_t PackBitsMaxEncodedSize(size_t n) { return n + (n + 127) / 128; }

/// Decodes PackBits data into `out` (exactly `outSize` bytes). A count byte of 128 (-128) is
/// skipped, as the TIFF rules ask. Returns the input bytes consumed, or -1 when the data end
/// before `outSize` bytes or a run would overflow `out`.
int64_t PackBitsDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

}  // namespace quodra
