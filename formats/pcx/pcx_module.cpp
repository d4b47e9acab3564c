// Registry entry points of the PCX format, with the "PCX2" stream header.

#include <cstring>

#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tioparams.h"

namespace quodra {

// Reads a PCX picture that may sit behind a 12-byte stream header. When the first 12 bytes carry
// the "PCX2" or "PCX" tag, the little-endian length at offset 8 narrows the end, but only when it
// is non-zero and ends inside the stream: start 0, length 1000 and a 5000-byte stream give end
// 1012. The reader then starts just past the header; without a tag the stream goes back to where
// it began.
void PcxReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly) {
  const int64_t start = stream.Position();
  int64_t end = stream.Size();
  // A stream header ("PCX2", or the older "PCX" tag) announces the length of the picture.
  uint8_t tag[pcx::kStreamHeaderSize];
  if (stream.Read(tag, sizeof tag) == sizeof tag &&
      (std::memcmp(tag, "PCX2", 4) == 0 || std::memcmp(tag, "PCX\0", 4) == 0)) {
    const uint32_t length = IEGetLE32(tag + 8);
    if (length > 0 && start + pcx::kStreamHeaderSize + int64_t(length) < end)
      end = start + pcx::kStreamHeaderSize + int64_t(length);
  } else if (!stream.Seek(start)) {
    ctx.Fail("cannot seek in the PCX data");
    return;
  }
  ReadPcx(stream, end, bitmap, params, ctx, headerOnly);
}

void PcxWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WritePcx(stream, bitmap, params, ctx);
  if (!ctx.IsAborting()) params.FileType = ioPCX;
}

// Writes a header with a zero length first, then the PCX, then goes back to patch in the byte
// count of everything after the header and returns to the end: a 4000-byte PCX makes the length
// 4000.
void PcxWriteWithStreamHeader(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                              const ProgressContext& ctx) {
  const int64_t start = stream.Position();
  uint8_t header[pcx::kStreamHeaderSize] = {'P', 'C', 'X', '2'};
  if (!stream.WriteExact(header, sizeof header)) {
    ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
    return;
  }
  PcxWriteFunction(stream, bitmap, params, ctx);
  if (ctx.IsAborting()) return;
  const int64_t end = stream.Position();
  IEPutLE32(header + 8, uint32_t(end - start - pcx::kStreamHeaderSize));
  if (!stream.Seek(start) || !stream.WriteExact(header, sizeof header) || !stream.Seek(end))
    ctx.Fail("write failed: cannot complete the PCX stream header");
}

}  // namespace quodra
