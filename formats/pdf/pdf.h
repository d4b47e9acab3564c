#pragma once
/// PDF output: one picture per page on the params' paper with their margin, as a one-page
/// file or as a document of many pages written when it is complete.

#include <memory>

#include "formats/progress.h"
#include "formats/registry.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Registry entry points: the one-page file (SaveToFile) and the multi-page document
/// (BeginPDFDocument / AddPDFPage / EndPDFDocument). Failures go to ctx.Fail.
void PdfWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);
std::unique_ptr<TIEDocumentWriter> PdfDocumentFunction();

}  // namespace quodra
