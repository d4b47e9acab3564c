#pragma once
/// Pictures read and written a band of rows at a time, for pipelines that never hold the
/// whole picture.
///
/// A row reader hands out exactly the rows the format's whole-picture reader leaves in its
/// bitmap, and fills the params exactly as that read does; a row writer writes exactly the
/// bytes the whole-picture writer writes for a bitmap holding those rows. Both forms run the
/// same per-row code of the format, so they cannot drift apart.
///
/// Rows are laid out as TIEBitmap::ScanLine lays them out for the layout's pixel format
/// (blue, green, red for ie24RGB; most significant bit first for ie1g; little-endian words
/// for ie16g and ieRGB48), `RowBytes()` bytes each. Consecutive rows are `stride` bytes
/// apart; the stride may be negative (a bottom-up bitmap's rows).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/progress.h"
#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;
class TIEStream;
class TIOParams;

struct TRowLayout {
  int32_t Width = 0;
  int32_t Height = 0;
  TIEPixelFormat PixelFormat = ieNull;
  /// The 256 colours of an ie8p picture (empty for other formats).
  std::vector<TRGB> Palette;

  size_t RowBytes() const { return (size_t(Width) * size_t(IEBitsPerPixel(PixelFormat)) + 7) / 8; }
};

class TRowReader {
 public:
  virtual ~TRowReader() = default;
  /// The rows' layout; fixed once the reader exists.
  const TRowLayout& Layout() const { return m_layout; }
  /// Reads the next `count` rows, top to bottom, into `rows` (the first row), one every
  /// `stride` bytes. False after ctx.Fail, with the reason the whole-picture read gives for
  /// the same file (a truncated file names its missing rows).
  virtual bool ReadRows(uint8_t* rows, ptrdiff_t stride, int32_t count) = 0;
  /// Rows the format decodes as a unit (a TIFF strip or row of tiles): a band height that
  /// is a multiple of it wastes no work. 1 when rows come one by one.
  virtual int32_t NaturalBand() const { return 1; }
  /// Memory the reader holds on its own besides the caller's rows (library buffers, a strip
  /// or tile row), for the run's memory budget.
  virtual int64_t HeldBytes() const { return 0; }

 protected:
  TRowLayout m_layout;
};

class TRowWriter {
 public:
  virtual ~TRowWriter() = default;
  /// Writes the next `count` rows, top to bottom, from `rows`, one every `stride` bytes.
  /// False after ctx.Fail.
  virtual bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) = 0;
  /// After the last row: completes the file. False after ctx.Fail.
  virtual bool Finish() = 0;
  /// Memory the writer holds on its own (library buffers, a strip), for the memory budget.
  virtual int64_t HeldBytes() const { return 0; }
};

/// Allocates `bitmap` as `rows` rows of the layout's width and pixel format, with its
/// palette. False when memory runs out.
bool AllocateRows(TIEBitmap& bitmap, const TRowLayout& layout, int32_t rows);

/// Opens `stream` (at its start) as a `fileType` picture to be read row by row: reads the
/// header into `params` exactly as the whole-picture read does (size, resolution, bits and
/// samples, metadata; params.ImageIndex selects the page where the format has pages), and
/// checks the width and height against the global limits. The whole picture's memory is not
/// checked: it is never held.
/// Returns nullptr without a failure when this file has no row form that gives the
/// whole-picture read's pixels (an interlaced PNG, an alpha channel, compressed BMP data, a
/// format without a row reader, ...): `why` then says why. Returns nullptr after ctx.Fail
/// when the header is broken.
std::unique_ptr<TRowReader> OpenRowReader(int fileType, TIEStream& stream, TIOParams& params,
                                          const ProgressContext& ctx, std::string* why);

/// Whether `fileType` can be written row by row for `layout` with `params` (as
/// ApplyWriterSettings leaves them), giving the whole-picture writer's bytes. False with a
/// reason in `why` when that writer needs the whole picture for it (a palette to choose, a
/// conversion that looks at every pixel, a format without a row writer).
bool RowWriterAccepts(int fileType, const TRowLayout& layout, const TIOParams& params, std::string* why);

/// Starts writing a `layout` picture (no alpha channel) as `fileType` at the stream's current
/// position; only for what RowWriterAccepts accepts. nullptr after ctx.Fail.
std::unique_ptr<TRowWriter> BeginRowWriter(int fileType, TIEStream& stream, const TRowLayout& layout,
                                           TIOParams& params, const ProgressContext& ctx);

}  // namespace quodra
