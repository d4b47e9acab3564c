#pragma once
/// ZSoft PCX pictures and DCX, the multi-page container of PCX pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Run-length codes one plane row: the `count` samples source[start + i * step]. Runs of up
/// to 63 equal samples, and single samples of 192 and more, become a count byte (0xC0 + run)
/// and the value; other single samples are written as they are. An odd `count` gets one
/// more 0 byte so that every decoded plane row has the even bytes-per-line length. Returns
/// the bytes written to `dst`, which must hold 2 * count + 1 bytes.
int PcxPackRow(uint8_t* dst, const uint8_t* source, int count, int step, int start);

/// Writes one PCX picture at the stream's position. The layout follows BitsPerSample x
/// SamplesPerPixel (SamplesPerPixel is clamped to 3 and stored back): 1 bit, 4-bit and
/// 8-bit palettes made by the colour quantizer (2, 3, 5, 6 and 7 bits give the 8-bit layout
/// with 4 to 128 colours), 24-bit colour in three planes. PCX_Version and PCX_Compression
/// fill the header. Failure: ctx.Fail(reason).
void WritePcx(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

/// Reads one PCX picture from the stream's position; the picture's bytes end at `end`
/// (an absolute stream position). Fills the params (size, bits per plane as BitsPerSample,
/// planes as SamplesPerPixel, resolution, palette, PCX_Version, PCX_Compression).
void ReadPcx(TIEStream& stream, int64_t end, TIEBitmap& bitmap, TIOParams& params,
             const ProgressContext& ctx, bool headerOnly);

/// The DCX signature, the first four bytes of every DCX file (little-endian).
inline constexpr uint32_t kDcxMagic = 987654321u;
/// A DCX page table lists at most this many pages.
inline constexpr int kDcxMaxPages = 1024;

/// Reads the page table of DCX data whose first `headSize` bytes are at `head` and whose
/// whole size is `fileSize`: offsets until the first 0 entry or 1024 entries, each one
/// behind the table and inside the file. False with `*why` when the data is no DCX file.
bool ParseDcxTable(const uint8_t* head, size_t headSize, int64_t fileSize,
                   std::vector<uint32_t>& offsets, std::string* why);

/// Builds in `out` the DCX file `old` (empty: a new file) with the picture inserted as a
/// PCX page at params.DCX_ImageIndex (0 puts it first; the page count or anything outside
/// 0 .. count appends it). Refuses data that is not DCX and a 1025th page. Returns the new
/// page count, or 0 after ctx.Fail(reason) with `out` unspecified.
int BuildDcx(const uint8_t* old, size_t oldSize, TIEBitmap& bitmap, TIOParams& params,
             const ProgressContext& ctx, std::vector<uint8_t>& out);

/// Inserts the picture into the DCX data that runs from the stream's position to its end
/// (none: a new one-page file) and writes the result there. The stream must be readable when
/// it holds data; the new data is never shorter than the old, so nothing needs cutting off.
void WriteDcx(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

/// Registry entry points.
void PcxReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly);
void PcxWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);
/// Writes the picture behind the 12-byte "PCX2" stream header (tag, four 0 bytes, length of
/// what follows), for stream saves with stream headers on.
void PcxWriteWithStreamHeader(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                              const ProgressContext& ctx);
/// Reads page params.DCX_ImageIndex; ImageCount receives the page count.
void DcxReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly);
void DcxWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);
/// Inserts the picture into the DCX file `fileName` (see BuildDcx). The file is rewritten
/// through memory into a new file beside it that replaces it only when complete, so a
/// failure at any point leaves it as it was. Returns the new page count, or 0 after
/// ctx.Fail(reason).
int DcxInsertPage(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                  const ProgressContext& ctx);

}  // namespace quodra
