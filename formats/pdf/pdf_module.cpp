/*
 * Adapts TIEPDFBuilder to the registry's document-writer interface. Pages are passed to the
 * builder as they arrive, with failures reported through ctx. Write refuses a document with no
 * pages; otherwise it writes the params' information texts with the local time now as the creation
 * date. The one-page entry point runs this same path on a temporary document and stops before
 * writing when the context reports aborting.
 */
#include "formats/pdf/pdf.h"

#include "formats/pdf/pdf_builder.h"

namespace quodra {

namespace {

class PdfDocument final : public TIEDocumentWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) override {
    m_builder.AddPage(bitmap, params, ctx);
  }
  void Write(TIEStream& stream, TIOParams& params, const ProgressContext& ctx) override {
    if (m_builder.PageCount() == 0) {
      ctx.Fail("the PDF document has no page");
      return;
    }
    m_builder.Write(stream, TIEPDFInfo::FromParams(params), nullptr, ctx);
  }
  int PageCount() const override { return m_builder.PageCount(); }

 private:
  TIEPDFBuilder m_builder;
};

}  // namespace

void PdfWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  PdfDocument doc;
  doc.AddPage(bitmap, params, ctx);
  if (ctx.IsAborting()) return;
  doc.Write(stream, params, ctx);
}

std::unique_ptr<TIEDocumentWriter> PdfDocumentFunction() { return std::make_unique<PdfDocument>(); }

}  // namespace quodra
