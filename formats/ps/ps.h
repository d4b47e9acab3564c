#pragma once
/// PostScript output (Level 2): one picture per page scaled to the paper, as a one-page file
/// or as a document of many pages written when it is complete. Image data are run-length,
/// CCITT or JPEG coded and always ASCII85 text; every line ends with CR LF.

#include <memory>

#include "formats/progress.h"
#include "formats/registry.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Registry entry points: the one-page file (SaveToFile) and the multi-page document
/// (BeginPSDocument / AddPSPage / EndPSDocument). Failures go to ctx.Fail.
void PsWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx);
std::unique_ptr<TIEDocumentWriter> PsDocumentFunction();

}  // namespace quodra
