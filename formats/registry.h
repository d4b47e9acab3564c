#pragma once
/// The format registry: one explicit table of the formats, their extensions and code.

#include <memory>
#include <string>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Format ids kept in TIOParams::FileType.
enum TIEFileType : int {
  ioUnknown = 0,
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioPCX = 4,
  ioBMP = 5,
  ioICO = 6,
  ioCUR = 7,
  ioPNG = 8,
  ioWMF = 9,
  ioEMF = 10,
  ioTGA = 11,
  ioPXM = 12,
  ioJP2 = 13,
  ioJ2K = 14,
  ioAVI = 15,
  ioWBMP = 16,
  ioPS = 17,
  ioPDF = 18,
  ioDCX = 19,
  ioRAW = 20,
  ioBMPRAW = 21,
  ioWMV = 22,
  ioMPEG = 23,
  ioPSD = 24,
  ioIEV = 25,
  ioLYR = 26,
  ioALL = 27,
  ioDICOM = 28,
  ioHDP = 29,
  ioSVG = 31,
  ioDDS = 32,
  ioHEIF = 33,
  ioWEBP = 34,
  ioOther = 99,
};

/// Reads one picture (frame `params.ImageIndex()`) from the stream at its current position.
/// With `headerOnly` only the params are filled. Failure: ctx.Fail(reason).
using TIEReadFunction = void (*)(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                                 const ProgressContext& ctx, bool headerOnly);
/// Writes the picture at the stream's current position. Failure: ctx.Fail(reason).
using TIEWriteFunction = void (*)(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                                  const ProgressContext& ctx);
/// Cheap test of the first bytes; must restore nothing (the caller restores the position).
using TIEProbeFunction = bool (*)(TIEStream& stream);
/// Inserts the picture as page `params.ImageIndex()` (beyond the count: appended) into the
/// existing multi-page file `fileName`, which stays intact when anything fails. Returns the
/// new page count, or 0 after ctx.Fail(reason).
using TIEInsertPageFunction = int (*)(const std::string& fileName, TIEBitmap& bitmap,
                                      TIOParams& params, const ProgressContext& ctx);

/// A document written one page at a time (PDF, PostScript): pages are collected (the writer
/// may hold their data in temporary files) and the whole document is written at the end.
class TIEDocumentWriter {
 public:
  virtual ~TIEDocumentWriter() = default;
  /// Adds the picture as the next page, encoded by the params; failure: ctx.Fail(reason).
  virtual void AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) = 0;
  /// Writes the document with every page added so far; failure: ctx.Fail(reason).
  virtual void Write(TIEStream& stream, TIOParams& params, const ProgressContext& ctx) = 0;
  virtual int PageCount() const = 0;
};
using TIEDocumentFunction = std::unique_ptr<TIEDocumentWriter> (*)();

struct TIEFileFormatInfo {
  int FileType = 0;
  std::string FullName;
  /// ";"-separated, upper case, without dots.
  std::string Extensions;
  std::string DefaultExtension;
  bool InternalFormat = true;
  /// Present exactly when this build can read / write the format.
  TIEReadFunction ReadFunction = nullptr;
  TIEWriteFunction WriteFunction = nullptr;
  TIEProbeFunction TryFunction = nullptr;
  /// Multi-page TIFF and DCX: page insertion into an existing file.
  TIEInsertPageFunction InsertPageFunction = nullptr;
  /// PDF and PostScript: documents of several pages.
  TIEDocumentFunction DocumentFunction = nullptr;
};

/// The registry in registration order.
const std::vector<TIEFileFormatInfo>& IEFileFormats();
const TIEFileFormatInfo* IEFileFormatInfo(int fileType);
/// Registry entry whose extension list holds `ext` (with or without dot, any case).
const TIEFileFormatInfo* IEFileFormatByExtension(const std::string& ext);

/// Format id for saving a file of this name, by the save list's extension masks.
int SaveFormatFromName(const std::string& fileName);
/// Format id of an extension (with or without dot); 0 when unknown.
int FormatFromExtension(const std::string& ext);
/// The extension of a file name without the dot ("" when none).
std::string ExtractFileExt(const std::string& fileName);

/// Content detection; the stream position is restored.
int DetectStreamFormat(TIEStream& stream);
/// Detection on a file; mode 0 content only, 1 content must agree with the extension,
/// 2 extension as fallback.
int DetectFileFormat(const std::string& fileName, int mode);

/// Readable by this build (known-format test).
bool IsKnownFormat(const std::string& fileName, bool includeVideo = false);

}  // namespace quodra
