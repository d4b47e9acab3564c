// The PostScript document is written as the file would be written page by page: header
// first, the "%%Pages: " count rewritten in place for every page, the trailer at the end.
// Until the document is complete the text waits in a spool file, and each page's coded
// data in a second one, because the "%%BeginData:" line that precedes them gives their
// length in characters.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "formats/codec/ascii85.h"
#include "formats/codec/ccitt.h"
#include "formats/codec/rle_pdf.h"
#include "formats/jpeg/jpeg.h"
#include "formats/pdf/pdf_builder.h"
#include "formats/pdf/pdf_internal.h"
#include "formats/pdf/spool_file.h"
#include "formats/ps/ps.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

namespace {

// The values are compared with params.PS_Compression; any value that is not Group 4 or Group 3 2D
// makes 1-bit pages use run-length coding.
enum PsCompression : uint8_t { kRunLength = 0, kGroup4 = 1, kGroup3TwoD = 2, kJpeg = 3 };

constexpr const char* kEol = "\r\n";
constexpr const char* kPagesField = "%%Pages: ";
// 9 characters of field name plus the 6-character count.
constexpr size_t kPagesLine = 15;  // "%%Pages: " and a 6-character count

// Pads on the right to six characters, so the count can be overwritten in place without shifting
// the text after it: 12 becomes "12" and four spaces.
std::string Padded6(int v) {
  std::string s = std::to_string(v);
  if (s.size() < 6) s.append(6 - s.size(), ' ');
  return s;
}

// Local time as day name, month name, two-digit day, hh:mm:ss and four-digit year, with the names
// taken from the fixed English tables.
std::string CreationDate() {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto two = [](int v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
  };
  return std::string(kDays[tm.tm_wday]) + " " + kMonths[tm.tm_mon] + " " + two(tm.tm_mday) + " " +
         two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) + " " + std::to_string(tm.tm_year + 1900);
}

// ASCII85 text of a page's data on its way into the page spool.
class Ascii85Spool {
 public:
  // Feeds bytes to the ASCII85 encoder and moves its text into the spool; any spool failure is
  // reported through ctx.
  Ascii85Spool(TIESpoolFile& spool, const ProgressContext& ctx) : m_spool(spool), m_ctx(ctx) {}
  bool Add(const uint8_t* p, size_t n) {
    m_enc.Add(p, n);
    return Drain(false);
  }
  bool Add(const std::vector<uint8_t>& v) { return Add(v.data(), v.size()); }
  bool FinishBlock() {
    m_enc.FinishBlock();
    return Drain(false);
  }
  bool Flush() { return Drain(true); }
  // The total count of encoded characters, which AddPage writes after "%%BeginData:".
  int64_t CharCount() const { return m_enc.CharCount(); }

 private:
  // Text is held until at least 65536 characters are waiting, unless all of it is asked for, so
  // the spool gets few large appends.
  bool Drain(bool all) {
    if (!all && m_enc.Output().size() < (size_t(1) << 16)) return true;
    if (m_spool.Append(m_enc.TakeOutput())) return true;
    m_ctx.Fail(m_spool.Error());
    return false;
  }
  TIESpoolFile& m_spool;
  const ProgressContext& m_ctx;
  Ascii85Encoder m_enc;
};

// AddPage may be called once per page and appends the page to m_text; Write copies m_text to the
// stream and adds the trailer.
class PsDocument final : public TIEDocumentWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) override;
  void Write(TIEStream& stream, TIOParams& params, const ProgressContext& ctx) override;
  int PageCount() const override { return m_pages; }

 private:
  bool Fail(const ProgressContext& ctx, const std::string& reason) {
    ctx.Fail(reason);
    return false;
  }
  bool WriteHeader(const TIOParams& params, int paperWidth, int paperHeight, const ProgressContext& ctx);
  // Codes the picture's data into m_data; returns the data source and operator lines.
  bool CodeData(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx, std::string& lines,
                int64_t& chars);
  int ReadPageCount();

  TIESpoolFile m_text;  // the document so far
  TIESpoolFile m_data;  // the coded data of the page being added
  // Set once the header is in m_text, so only the first page's paper size reaches the BoundingBox.
  bool m_begun = false;
  // Offset of the "%%Pages: " line in m_text, where the count is read back and rewritten.
  int64_t m_pagesPos = 0;
  int m_pages = 0;
};

bool PsDocument::WriteHeader(const TIOParams& params, int paperWidth, int paperHeight,
                             const ProgressContext& ctx) {
  std::string h;
  h += std::string("%!PS-Adobe-3.0") + kEol;
  h += std::string("%%Creator: Quodra") + kEol;
  h += "%%Title: " + params.PS_Title + kEol;
  h += "%%CreationDate: " + CreationDate() + kEol;
  h += std::string("%%DocumentData: Clean7Bit") + kEol;
  h += std::string("%%LanguageLevel: 2") + kEol;
  // The offset is taken before the line is appended, so it points at the start of "%%Pages: ".
  m_pagesPos = int64_t(h.size());
  h += kPagesField + Padded6(0) + kEol;
  h += "%%BoundingBox: 0 0 " + std::to_string(paperWidth - 1) + " " + std::to_string(paperHeight - 1) + kEol;
  h += std::string("%%EndComments") + kEol;
  if (!m_text.Append(h)) return Fail(ctx, m_text.Error());
  m_begun = true;
  return true;
}

// Reads the Pages line back from the spool: "%%Pages: 3" followed by spaces yields 3. A read
// failure gives -1; an empty or non-numeric field gives 1.
int PsDocument::ReadPageCount() {
  char line[kPagesLine];
  if (!m_text.ReadAt(m_pagesPos, line, kPagesLine)) return -1;
  // The count starts at the 10th character; up to 5 characters, spaces trimmed.
  std::string field(line + 9, 5);
  const auto first = field.find_first_not_of(' ');
  const auto last = field.find_last_not_of(' ');
  field = first == std::string::npos ? "" : field.substr(first, last - first + 1);
  char* end = nullptr;
  const long v = field.empty() ? 0 : std::strtol(field.c_str(), &end, 10);
  if (field.empty() || *end != '\0' || v < 0) return 1;
  return int(v);
}

bool PsDocument::CodeData(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
                          std::string& lines, int64_t& chars) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const std::string W = std::to_string(w), H = std::to_string(h);
  const ProgressContext progress = RowProgress(ctx, h);
  Ascii85Spool out(m_data, ctx);
  bool ok = true;
  if (bitmap.PixelFormat() != ie1g) {
    if (params.PS_Compression == kJpeg) {
      // colorimage is told of three components, so the JPEG data are always colour.
      const uint8_t requested = params.JPEG_ColorSpace;
      // Any nonzero requested colour space is replaced by 2 only while WriteJpeg runs and is put
      // back afterwards, so the caller's params come back unchanged.
      if (requested != 0) params.JPEG_ColorSpace = 2;
      // The JPEG bytes go straight into the ASCII85 spool through this sink, with no full JPEG
      // buffer held.
      TIESinkStream sink([&out](const uint8_t* p, size_t n) { return out.Add(p, n); });
      WriteJpeg(sink, bitmap, params, ctx);
      params.JPEG_ColorSpace = requested;
      // The page fails if the sink failed, the work was aborted or closing the ASCII85 block
      // failed.
      ok = !sink.Failed() && !ctx.IsAborting() && out.FinishBlock();
      // "false 3" tells colorimage there is one data source with three components per pixel.
      lines = std::string("currentfile /ASCII85Decode filter << >> /DCTDecode filter") + kEol + "false 3" + kEol;
    } else {
      // Planar rows: each colour of each row is its own run-length block and ASCII85 block,
      // read by one procedure per colour. Alpha is drawn over white, as the JPEG writer does.
      TIERgbRows rows(bitmap, true);
      std::vector<uint8_t> plane(static_cast<size_t>(w)), coded;
      for (int32_t y = 0; ok && y < h; ++y) {
        const uint8_t* rgb = rows.Row(y);
        for (int c = 0; ok && c < 3; ++c) {
          // Takes component c of each pixel: for c = 1 the bytes at 1, 4, 7 and so on.
          for (int32_t x = 0; x < w; ++x) plane[size_t(x)] = rgb[3 * size_t(x) + size_t(c)];
          coded.clear();
          PdfRunLengthEncode(plane.data(), plane.size(), coded);
          // Each plane's run-length data get their own closed ASCII85 block, because every
          // procedure call opens fresh filters on currentfile and reads one plane row of w bytes.
          ok = out.Add(coded) && out.FinishBlock();
        }
        ok = ok && progress.Row(int64_t(y) + 1);
      }
      // Three strings of w bytes each receive one row of red, green and blue.
      for (const char* s : {"rstr", "gstr", "bstr"}) lines += std::string("/") + s + " " + W + " string def" + kEol;
      for (const char* s : {"rstr", "gstr", "bstr"})
        lines += std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                 " readstring pop}" + kEol;
      // "true 3" tells colorimage to use the three procedures, one per component.
      lines += std::string("true 3") + kEol;
    }
    // AddPage appends the character count directly after these spaces, together with " ASCII
    // Bytes".
    lines += "%%BeginData:      ";
  } else {
    // JPEG has no meaning for 1-bit pictures; they get the two-dimensional fax coding, as
    // in PDF output.
    if (params.PS_Compression == kJpeg) params.PS_Compression = kGroup3TwoD;
    const size_t rowBytes = BilevelRowBytes(w);
    if (params.PS_Compression == kGroup4 || params.PS_Compression == kGroup3TwoD) {
      const bool g4 = params.PS_Compression == kGroup4;
      CcittOptions options;
      options.Scheme = g4 ? CcittScheme::Group4 : CcittScheme::Group3TwoD;
      CcittEncoder fax(w, options);
      for (int32_t y = 0; ok && y < h; ++y) {
        fax.EncodeRow(bitmap.ScanLine(y));
        // The fax output is taken after each row, so the coder never holds more than about one row
        // of output.
        ok = out.Add(fax.TakeOutput()) && progress.Row(int64_t(y) + 1);
      }
      if (ok) {
        // Closing the coder may emit final bytes, which go into the same ASCII85 block before it
        // is closed.
        fax.FinishBlock();
        ok = out.Add(fax.Output()) && out.FinishBlock();
      }
      // K -1 selects Group 4 decoding and K 1 the mixed one- and two-dimensional coding; Columns
      // and Rows give the picture's size.
      lines = std::string("currentfile /ASCII85Decode filter << /K ") + (g4 ? "-1" : "1") +
              " /BlackIs1 true /Columns " + W + " /Rows " + H +
              " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >>"
              " /CCITTFaxDecode filter" + kEol;
    } else {
      // The run-length branch for 1-bit pages: packed rows of rowBytes each go through one
      // run-length stream that is closed at the end.
      PdfRunLengthEncoder rle;
      for (int32_t y = 0; ok && y < h; ++y) {
        rle.Add(bitmap.ScanLine(y), rowBytes);
        ok = out.Add(rle.TakeOutput()) && progress.Row(int64_t(y) + 1);
      }
      if (ok) {
        rle.Finish();
        ok = out.Add(rle.Output()) && out.FinishBlock();
      }
      lines = std::string("currentfile /ASCII85Decode filter /RunLengthDecode filter") + kEol;
    }
    lines += "%%BeginData:      ";
  }
  // Writes all remaining text, even below the 65536-character threshold, before the count is read.
  ok = ok && out.Flush();
  chars = out.CharCount();
  // An abort makes the page fail even when all data were coded.
  return ok && !ctx.IsAborting();
}

void PsDocument::AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    ctx.Fail("cannot add an empty picture as a PostScript page");
    return;
  }
  const bool bilevel = bitmap.PixelFormat() == ie1g;
  // The params are set to what the page holds: one 1-bit sample or three 8-bit samples.
  params.SamplesPerPixel = bilevel ? 1 : 3;
  params.BitsPerSample = bilevel ? 1 : 8;
  // Without a paper size the page takes the picture's size, pixels as points.
  int paperWidth = params.PS_PaperWidth, paperHeight = params.PS_PaperHeight;
  // Example: with no paper size, an 800 x 600 picture gets an 800 x 600 point page.
  if (paperWidth < 1 || paperHeight < 1) {
    paperWidth = bitmap.Width();
    paperHeight = bitmap.Height();
  }
  if (!m_begun && !WriteHeader(params, paperWidth, paperHeight, ctx)) return;
  // The count is read back from the text itself, and the new page is numbered one higher.
  const int count = ReadPageCount();
  if (count < 0) {
    Fail(ctx, m_text.Error().empty() ? "cannot read the page count back" : m_text.Error());
    return;
  }
  const int n = count + 1;

  std::string dataLines;
  int64_t chars = 0;
  // The data spool holds only the current page, so it is emptied before coding.
  if (!m_data.Truncate(0)) {
    Fail(ctx, m_data.Error());
    return;
  }
  if (!CodeData(bitmap, params, ctx, dataLines, chars)) {
    // An abort already carries its reason; otherwise a general reason is given, and ctx keeps
    // whichever reason came first.
    if (!ctx.IsAborting()) Fail(ctx, "cannot code the picture");
    return;
  }

  // After the translate to the top edge, the negative y scale flips the axis so image row 0 is
  // drawn at the top of the page.
  const auto [w, h] = PdfFitSize(bitmap.Width(), bitmap.Height(), paperWidth, paperHeight);
  const std::string W = std::to_string(bitmap.Width()), H = std::to_string(bitmap.Height());
  std::string page;
  page += "%%Page: " + std::to_string(n) + " " + std::to_string(n) + kEol;
  page += "0 " + std::to_string(paperHeight) + " translate" + kEol;
  page += std::to_string(w) + " -" + std::to_string(h) + " scale" + kEol;
  page += W + " " + H + " " + (bilevel ? "1" : "8") + kEol;
  page += "[ " + W + " 0 0 " + H + " 0 0 ]" + kEol;
  page += dataLines + std::to_string(chars) + " ASCII Bytes" + kEol;
  page += std::string(bilevel ? "image" : "colorimage") + kEol;

  // On failure the text is cut back to this size, so a failed page leaves the document as it was.
  const int64_t mark = m_text.Size();
  bool ok = m_text.Append(page) &&
            m_data.CopyOut(0, m_data.Size(), [this](const uint8_t* p, size_t k) { return m_text.Append(p, k); }) &&
            m_text.Append(std::string("%%EndData") + kEol + "showpage" + kEol);
  const std::string field = Padded6(n);
  // The count is overwritten in place at the ninth character of the Pages line.
  ok = ok && m_text.WriteAt(m_pagesPos + 9, field.data(), field.size());
  // The data spool is emptied on both success and failure.
  m_data.Truncate(0);
  if (!ok) {
    const std::string reason = !m_text.Error().empty() ? m_text.Error() : m_data.Error();
    m_text.Truncate(mark);
    Fail(ctx, reason.empty() ? "cannot write the page" : reason);
    return;
  }
  // The page is counted only after all of its text and the new count are written.
  m_pages = n;
}

// written records a stream failure apart from a failure to read the spool, so each case gets its
// own reason.
void PsDocument::Write(TIEStream& stream, TIOParams&, const ProgressContext& ctx) {
  if (m_pages == 0) {
    Fail(ctx, "the PostScript document has no page");
    return;
  }
  bool written = true;
  const bool copied = m_text.CopyOut(0, m_text.Size(), [&](const uint8_t* p, size_t k) {
    written = stream.WriteExact(p, k);
    return written;
  });
  const std::string trailer = std::string("%%Trailer") + kEol + "%%EOF" + kEol;
  if (!written || !stream.WriteExact(trailer.data(), trailer.size())) {
    Fail(ctx, "cannot write the document (disk full?)");
  } else if (!copied) {
    Fail(ctx, m_text.Error().empty() ? "cannot read the document back" : m_text.Error());
  }
}

}  // namespace

// A one-page file: a failed or aborted AddPage skips Write, so nothing reaches the stream.
void PsWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx) {
  PsDocument doc;
  doc.AddPage(bitmap, params, ctx);
  if (ctx.IsAborting()) return;
  doc.Write(stream, params, ctx);
}

std::unique_ptr<TIEDocumentWriter> PsDocumentFunction() { return std::make_unique<PsDocument>(); }

}  // namespace quodra
