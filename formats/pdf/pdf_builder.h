#pragma once
/// TIEPDFBuilder: a PDF 1.4 document assembled as a list of objects, one picture per page,
/// written with its cross-reference table when complete. The pages' image data wait in a
/// temporary spool file meanwhile.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/pdf/pdf_objects.h"
#include "formats/pdf/spool_file.h"
#include "formats/progress.h"
#include "image/tioparams.h"

namespace quodra {

class TIEBitmap;
class TIEStream;

/// The information dictionary's texts; empty ones are left out.
struct TIEPDFInfo {
  std::string Title, Author, Subject, Keywords, Creator, Producer;
  static TIEPDFInfo FromParams(const TIOParams& params);
};

/// Where a picture goes on its page: paper size in points and the drawn size and centre.
struct TIEPDFPlacement {
  int PaperWidth = 0, PaperHeight = 0;
  int Width = 0, Height = 0;
  double CenterX = 0, CenterY = 0;
};

/// The picture fitted into the paper less the margin on every side, keeping its aspect
/// ratio, its top-left corner at the margin from the page's top-left corner. A paper side
/// below 1 point makes the paper the picture's size (pixels as points) plus the margins.
TIEPDFPlacement PdfPlacePicture(int imageWidth, int imageHeight, int paperWidth, int paperHeight,
                                int margin);

/// Drawn size of a picture fitted into `boxWidth` x `boxHeight`: the scale is the smaller of
/// the two side ratios and each side is rounded (halves to even) from the exact ratio, at
/// least 1. Shared with the PostScript writer.
std::array<int, 2> PdfFitSize(int imageWidth, int imageHeight, int boxWidth, int boxHeight);

/// A new identifier (a random GUID) as the 32 lower-case hex digits of the trailer's /ID.
std::string PdfNewIdentifier();

class TIEPDFBuilder {
 public:
  /// Creates the catalog (1), the shared resources (2) and the information dictionary (3).
  TIEPDFBuilder();
  ~TIEPDFBuilder();
  TIEPDFBuilder(const TIEPDFBuilder&) = delete;
  TIEPDFBuilder& operator=(const TIEPDFBuilder&) = delete;

  /// Adds the picture as the next page: 1-bit pictures as they are, everything else as
  /// 24-bit colour (the bitmap itself is not changed), compressed by params.PDF_Compression
  /// on params.PDF_PaperWidth x PDF_PaperHeight with params.PDF_Margin. A JPEG request on a
  /// 1-bit picture becomes Group 3 two-dimensional coding, also in the params. Returns the
  /// page index, or -1 after ctx.Fail (the document stays as it was).
  int AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

  /// Writes the document with the pages added so far: information dictionary (creation
  /// date `date`, or the local time now when null), page tree, objects, cross-reference
  /// table and trailer. False after ctx.Fail when the stream refused data or the spooled
  /// image data could not be read back.
  bool Write(TIEStream& stream, const TIEPDFInfo& info, const TIEDateTime* date,
             const ProgressContext& ctx);

  int PageCount() const { return int(m_pages.size()); }
  int ObjectCount() const { return int(m_objects.size()); }
  /// Object `number` (1-based), for inspection.
  TIEPDFObject* Object(int number) const;

 private:
  template <class T>
  T* AddObject(std::unique_ptr<T> object) {
    T* p = object.get();
    p->Number = int(m_objects.size()) + 1;
    m_objects.push_back(std::move(object));
    return p;
  }
  std::string OpacityState(double opacity);

  std::vector<std::unique_ptr<TIEPDFObject>> m_objects;
  struct Page {
    TIEPDFDictionaryObject* Dictionary;
    int Width, Height;
  };
  std::vector<Page> m_pages;
  std::vector<TIEPDFStreamObject*> m_contents;
  std::vector<TIEPDFStreamObject*> m_images;
  TIEPDFDictionaryObject* m_catalog = nullptr;
  TIEPDFDictionaryObject* m_resources = nullptr;
  TIEPDFDictionaryObject* m_info = nullptr;
  TIEPDFDictionaryObject* m_xobjects = nullptr;
  TIEPDFDictionaryObject* m_extGStates = nullptr;
  TIEPDFDictionaryObject* m_pageTree = nullptr;
  std::vector<int> m_opacities;  // round(opacity * 255) of the states defined
  TIESpoolFile m_spool;
};

}  // namespace quodra
