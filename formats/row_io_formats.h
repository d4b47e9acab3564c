#pragma once
// The row forms of the formats that have one, behind OpenRowReader, RowWriterAccepts and
// BeginRowWriter. Internal to formats/.

#include "formats/row_io.h"

namespace quodra {

// JPEG (formats/jpeg): every colour layout the whole read gives, at full scale.
std::unique_ptr<TRowReader> OpenJpegRowReader(TIEStream& stream, TIOParams& params,
                                              const ProgressContext& ctx, std::string* why);
bool JpegRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why);
std::unique_ptr<TRowWriter> BeginJpegRowWriter(TIEStream& stream, const TRowLayout& layout,
                                               TIOParams& params, const ProgressContext& ctx);

// PNG (formats/png): non-interlaced files without alpha; written without interlacing.
std::unique_ptr<TRowReader> OpenPngRowReader(TIEStream& stream, TIOParams& params,
                                             const ProgressContext& ctx, std::string* why);
bool PngRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why);
std::unique_ptr<TRowWriter> BeginPngRowWriter(TIEStream& stream, const TRowLayout& layout,
                                              TIOParams& params, const ProgressContext& ctx);

// TIFF (formats/tiff): strips and tiles a chunk at a time, without alpha or a turned
// orientation; written for the layouts whose rows need nothing of the rest of the picture.
std::unique_ptr<TRowReader> OpenTiffRowReader(TIEStream& stream, TIOParams& params,
                                              const ProgressContext& ctx, std::string* why);
bool TiffRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why);
std::unique_ptr<TRowWriter> BeginTiffRowWriter(TIEStream& stream, const TRowLayout& layout,
                                               TIOParams& params, const ProgressContext& ctx);

// BMP (formats/bmp): uncompressed files without alpha; written uncompressed, rows placed
// bottom-up by seeking.
std::unique_ptr<TRowReader> OpenBmpRowReader(TIEStream& stream, TIOParams& params,
                                             const ProgressContext& ctx, std::string* why);
bool BmpRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why);
std::unique_ptr<TRowWriter> BeginBmpRowWriter(TIEStream& stream, const TRowLayout& layout,
                                              TIOParams& params, const ProgressContext& ctx);

}  // namespace quodra
