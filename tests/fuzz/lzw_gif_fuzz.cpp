// libFuzzer target for the GIF LZW decoder, and for the coder by round trip: decoding any
// bytes stays inside the frame and ends, and whatever the coder writes decodes back exactly.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  if (size < 4) return 0;
  // Header: code size, frame width and height (1 to 64 each), flags.
  const int codeSize = data[0] % 11;
  const int width = data[1] % 64 + 1;
  const int height = data[2] % 64 + 1;
  const bool interlaced = data[3] & 1;
  data += 4;
  size -= 4;

  std::vector<uint8_t> out(size_t(width) * height + 1, 0xA5);
  int64_t pixels = -1;
  std::string error;
  if (DecodeGifLzwData(data, size, codeSize, height, width, out.data(), interlaced, &pixels,
                       &error)) {
    if (pixels < 0 || pixels > int64_t(width) * height) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  if (out.back() != 0xA5) __builtin_trap();  // nothing written past the frame

  // Round trip: the input bytes as pixels of a frame with the bits the first byte asks for.
  const int bits = codeSize % 8 + 1;
  const int w = int(size % 97) + 1;
  const int h = int(size / size_t(w));
  if (h == 0) return 0;
  std::vector<uint8_t> px(data, data + size_t(w) * h);
  for (uint8_t& v : px) v &= uint8_t((1 << bits) - 1);
  TIEMemoryStream coded;
  if (!GifLzwCompress(coded, h, w, bits, px.data(), interlaced)) __builtin_trap();
  TIEMemoryStream in(coded.Data().data(), coded.Data().size());
  std::vector<uint8_t> back(px.size());
  if (!DecodeGifLzw(in, h, w, back.data(), interlaced, &pixels, &error)) __builtin_trap();
  if (pixels != int64_t(px.size()) || back != px) __builtin_trap();
  return 0;
}
