/*
 * Dispatches row-by-row reading and writing to the per-format code, which exists here for TIFF,
 * BMP, JPEG and PNG; any other id gets a reason naming the format. OpenRowReader and
 * RowWriterAccepts hand the reason back through the optional why pointer only when they refuse,
 * while BeginRowWriter reports an unsupported id through ctx.Fail, as it is only meant for what
 * RowWriterAccepts accepted.
 */
#include "formats/row_io.h"

#include <algorithm>

#include "image/tiebitmap.h"

#include "formats/registry.h"
#include "formats/timageio.h"
#include "formats/row_io_formats.h"

namespace quodra {

// Copies at most 256 palette colours, none for an empty palette; false only when Allocate fails.
bool AllocateRows(TIEBitmap& bitmap, const TRowLayout& layout, int32_t rows) {
  if (!bitmap.Allocate(layout.Width, rows, layout.PixelFormat)) return false;
  std::copy_n(layout.Palette.begin(), std::min<size_t>(layout.Palette.size(), 256), bitmap.Palette());
  return true;
}

namespace {

// Builds reasons such as the format's short name followed by "has no row reader".
std::string NoRowForm(int fileType, const char* what) {
  return IEFormatShortName(fileType) + " has no row " + what;
}

}  // namespace

std::unique_ptr<TRowReader> OpenRowReader(int fileType, TIEStream& stream, TIOParams& params,
                                          const ProgressContext& ctx, std::string* why) {
  std::string reason;
  std::unique_ptr<TRowReader> reader;
  (void)stream, (void)params, (void)ctx;
  switch (fileType) {
    case ioTIFF:
      reader = OpenTiffRowReader(stream, params, ctx, &reason);
      break;
    case ioBMP:
      reader = OpenBmpRowReader(stream, params, ctx, &reason);
      break;
    case ioJPEG:
      reader = OpenJpegRowReader(stream, params, ctx, &reason);
      break;
    case ioPNG:
      reader = OpenPngRowReader(stream, params, ctx, &reason);
      break;
    default:
      reason = NoRowForm(fileType, "reader");
      break;
  }
  // why receives the reason only when no reader was opened; a format that returns nullptr without
  // giving a reason leaves it empty.
  if (!reader && why) *why = reason;
  return reader;
}

bool RowWriterAccepts(int fileType, const TRowLayout& layout, const TIOParams& params, std::string* why) {
  std::string reason;
  bool ok = false;
  (void)layout, (void)params;
  switch (fileType) {
    case ioTIFF:
      ok = TiffRowWriterAccepts(layout, params, &reason);
      break;
    case ioBMP:
      ok = BmpRowWriterAccepts(layout, params, &reason);
      break;
    case ioJPEG:
      ok = JpegRowWriterAccepts(layout, params, &reason);
      break;
    case ioPNG:
      ok = PngRowWriterAccepts(layout, params, &reason);
      break;
    default:
      reason = NoRowForm(fileType, "writer");
      break;
  }
  // As with the reader, why is written only on refusal.
  if (!ok && why) *why = reason;
  return ok;
}

std::unique_ptr<TRowWriter> BeginRowWriter(int fileType, TIEStream& stream, const TRowLayout& layout,
                                           TIOParams& params, const ProgressContext& ctx) {
  (void)stream, (void)layout, (void)params;
  switch (fileType) {
    case ioTIFF:
      return BeginTiffRowWriter(stream, layout, params, ctx);
    case ioBMP:
      return BeginBmpRowWriter(stream, layout, params, ctx);
    case ioJPEG:
      return BeginJpegRowWriter(stream, layout, params, ctx);
    case ioPNG:
      return BeginPngRowWriter(stream, layout, params, ctx);
    default:
      // Unlike RowWriterAccepts, an unsupported id is reported as a failure through ctx.
      ctx.Fail(NoRowForm(fileType, "writer"));
      return nullptr;
  }
}

}  // namespace quodra
