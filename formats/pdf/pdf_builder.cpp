/*
 * Builds the PDF as a flat list of numbered objects. The constructor creates the catalog, a shared
 * resources dictionary and the information dictionary. Each AddPage appends a content stream, a
 * page dictionary, an optional soft mask and the image. Write adds the page tree on its first
 * call, then emits every object in list order and records each byte offset for the cross-reference
 * table. Image bytes stay in the spool, where PdfEncodeImage left them, and are copied out only
 * while writing; the placement helpers turn picture and paper sizes into a drawn size and centre
 * in points.
 */
#include "formats/pdf/pdf_builder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <random>

#include "formats/pdf/pdf_internal.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"

namespace quodra {

namespace {

// num / den rounded to the nearest integer, halves to the even neighbour; both >= 0.
int64_t RoundRatio(int64_t num, int64_t den) {
  // Splitting into quotient and remainder makes the tie test exact: 5/2 gives q 2, r 1, a tie with
  // even q, so 2; 7/2 gives q 3, odd, so 4.
  const int64_t q = num / den, r = num % den;
  if (2 * r > den || (2 * r == den && (q & 1))) return q + 1;
  return q;
}

// Pads to two digits for the creation date, so 7 becomes "07"; values with two or more digits pass
// unchanged.
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

// Converts tm's year, counted from 1900, and its zero-based month into a plain year and a 1-12
// month.
TIEDateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return TIEDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

TIEPDFInfo TIEPDFInfo::FromParams(const TIOParams& p) {
  return TIEPDFInfo{p.PDF_Title, p.PDF_Author, p.PDF_Subject, p.PDF_Keywords, p.PDF_Creator, p.PDF_Producer};
}

std::array<int, 2> PdfFitSize(int imageWidth, int imageHeight, int boxWidth, int boxHeight) {
  // Image sides are forced to at least 1 so the ratios never divide by zero. A negative box
  // (margins larger than the paper) becomes 0, which the final max turns into a 1 x 1 picture.
  const int64_t iw = std::max(imageWidth, 1), ih = std::max(imageHeight, 1);
  const int64_t bw = std::max(boxWidth, 0), bh = std::max(boxHeight, 0);
  // The scale is bw / iw or bh / ih, whichever is smaller; the exact ratio keeps the
  // rounding of a side that lands on .5 independent of binary fractions.
  int64_t w, h;
  // Compares bw/iw with bh/ih by cross-multiplying in 64 bits. A 200 x 100 picture in a 540 x 720
  // box gives 54000 <= 144000, so the width fills the box and h = round(100 * 540 / 200) = 270.
  if (bw * ih <= bh * iw) {
    w = bw;
    h = RoundRatio(ih * bw, iw);
  } else {
    w = RoundRatio(iw * bh, ih);
    h = bh;
  }
  return {int(std::max<int64_t>(w, 1)), int(std::max<int64_t>(h, 1))};
}

TIEPDFPlacement PdfPlacePicture(int imageWidth, int imageHeight, int paperWidth, int paperHeight,
                                int margin) {
  // Sizes come from the params as they are; sums are taken wide so that absurd values give
  // an absurd page, not an overflow.
  const auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  TIEPDFPlacement p;
  p.PaperWidth = paperWidth;
  p.PaperHeight = paperHeight;
  // Both paper sides are replaced even when only one is below 1. A 100 x 50 picture with margin 10
  // gets a 120 x 70 page, which leaves a 100 x 50 box, so the picture is drawn at its pixel size.
  if (paperWidth < 1 || paperHeight < 1) {
    p.PaperWidth = clamp(int64_t(imageWidth) + 2 * int64_t(margin));
    p.PaperHeight = clamp(int64_t(imageHeight) + 2 * int64_t(margin));
  }
  const auto [w, h] = PdfFitSize(imageWidth, imageHeight, clamp(int64_t(p.PaperWidth) - 2 * int64_t(margin)),
                                 clamp(int64_t(p.PaperHeight) - 2 * int64_t(margin)));
  p.Width = w;
  p.Height = h;
  // PDF user space has its origin at the bottom left, so the top edge sits at the margin below the
  // paper's top. For the 200 x 100 picture on 612 x 792 paper with margin 36, the drawn size is
  // 540 x 270 and the centre is (306, 621).
  p.CenterX = margin + w / 2.0;
  p.CenterY = p.PaperHeight - margin - h / 2.0;
  return p;
}

std::string PdfNewIdentifier() {
  static const char kHex[] = "0123456789abcdef";
  // Four 32-bit draws fill the 16 bytes, each split low byte first.
  std::random_device rd;
  uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(v >> (8 * k));
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string s;
  // Each byte becomes two lower-case hex digits, high nibble first, giving 32 characters.
  for (uint8_t v : b) {
    s += kHex[v >> 4];
    s += kHex[v & 15];
  }
  return s;
}

// The order of these AddObject calls fixes the object numbers 1, 2 and 3. ProcSet, XObject, Font
// and ExtGState are direct entries inside the resources object, not numbered objects. Every page
// refers to these same resources, so XObject collects the images of all pages and ExtGState every
// opacity state.
TIEPDFBuilder::TIEPDFBuilder() {
  m_catalog = AddObject(std::make_unique<TIEPDFDictionaryObject>());
  m_catalog->SetName("Type", "Catalog");
  m_resources = AddObject(std::make_unique<TIEPDFDictionaryObject>());
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(std::make_unique<TIEPDFNameObject>("PDF"));
  procSet->Add(std::make_unique<TIEPDFNameObject>("ImageB"));
  m_resources->Set("ProcSet", std::move(procSet));
  m_xobjects = m_resources->Set("XObject", std::make_unique<TIEPDFDictionaryObject>());
  m_resources->Set("Font", std::make_unique<TIEPDFDictionaryObject>());
  m_extGStates = m_resources->Set("ExtGState", std::make_unique<TIEPDFDictionaryObject>());
  m_info = AddObject(std::make_unique<TIEPDFDictionaryObject>());
}

TIEPDFBuilder::~TIEPDFBuilder() = default;

TIEPDFObject* TIEPDFBuilder::Object(int number) const {
  // Numbers outside 1..ObjectCount() give null; object n sits at index n - 1 because AddObject
  // numbers objects by their position.
  return number >= 1 && number <= int(m_objects.size()) ? m_objects[size_t(number - 1)].get() : nullptr;
}

std::string TIEPDFBuilder::OpacityState(double opacity) {
  // States are keyed by the opacity rounded to 0-255, so 1.0 gives "GSF255". Only the first
  // request for a level creates the ExtGState entry, whose ca keeps that request's exact opacity;
  // later pages reuse the name.
  const int level = int(std::nearbyint(opacity * 255));
  const std::string name = "GSF" + std::to_string(level);
  if (std::find(m_opacities.begin(), m_opacities.end(), level) == m_opacities.end()) {
    m_opacities.push_back(level);
    auto state = std::make_unique<TIEPDFDictionaryObject>();
    state->Set("ca", std::make_unique<TIEPDFRealObject>(opacity));
    m_extGStates->Set(name, std::move(state));
  }
  return name;
}

int TIEPDFBuilder::AddPage(TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  // The page tree exists only after Write has run, and a page added later would not be in it, so
  // adding is refused.
  if (m_pageTree) {
    ctx.Fail("the PDF document is already written");
    return -1;
  }
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    ctx.Fail("cannot add an empty picture as a PDF page");
    return -1;
  }
  const TIEPDFPlacement place = PdfPlacePicture(bitmap.Width(), bitmap.Height(), params.PDF_PaperWidth,
                                                params.PDF_PaperHeight, params.PDF_Margin);
  // The image data are coded first: a page that fails leaves no objects behind.
  TIEPDFImageParts parts;
  // On failure PdfEncodeImage has already rolled the spool back and no object has been added yet,
  // so the builder is unchanged. A cancellation is not reported a second time as a failure.
  if (!PdfEncodeImage(bitmap, params, m_spool, ctx, parts)) {
    if (!ctx.IsAborting()) ctx.Fail("cannot code the picture");
    return -1;
  }

  // Objects are numbered content, page, mask (if any), image, which is also the order they are
  // written in.
  TIEPDFStreamObject* content = AddObject(std::make_unique<TIEPDFStreamObject>());
  TIEPDFDictionaryObject* page = AddObject(std::make_unique<TIEPDFDictionaryObject>());
  page->SetName("Type", "Page");
  page->SetRef("Resources", m_resources->Number);
  auto box = std::make_unique<TIEPDFArrayObject>();
  for (int v : {0, 0, place.PaperWidth, place.PaperHeight}) box->Add(std::make_unique<TIEPDFIntegerObject>(v));
  page->Set("MediaBox", std::move(box));
  page->SetRef("Contents", content->Number);
  // The mask is added first so that its number exists when the image's SMask reference is set.
  if (parts.Mask) {
    TIEPDFStreamObject* mask = AddObject(std::move(parts.Mask));
    parts.Image->Dictionary.SetRef("SMask", mask->Number);
  }
  TIEPDFStreamObject* image = AddObject(std::move(parts.Image));
  // Image names are "lm" plus the image index, which keeps them unique in the shared XObject
  // dictionary; the first page uses lm0.
  const std::string name = "lm" + std::to_string(m_images.size());
  m_images.push_back(image);
  m_xobjects->SetRef(name, image->Number);

  const std::string state = OpacityState(1.0);
  // The three cm steps move the origin to the centre, scale the unit square up to the drawn size,
  // and shift by half a unit so the image square is centred on that point. gs then applies the
  // opaque state before Do paints the image.
  content->Data = "\nq\n1. 0. 0. 1. " + PdfFixed2(place.CenterX) + " " + PdfFixed2(place.CenterY) + " cm" +
                  "\n" + PdfFixed2(place.Width) + " 0. 0. " + PdfFixed2(place.Height) + " 0. 0. cm" +
                  "\n1. 0. 0. 1. " + PdfFixed2(-0.5) + " " + PdfFixed2(-0.5) + " cm" +
                  "\n/" + state + " gs" + "\n/" + name + " Do" + "\nQ";
  m_contents.push_back(content);
  m_pages.push_back(Page{page, place.PaperWidth, place.PaperHeight});
  // Pages are indexed from 0 in the order they were added.
  return int(m_pages.size()) - 1;
}

bool TIEPDFBuilder::Write(TIEStream& stream, const TIEPDFInfo& info, const TIEDateTime* date,
                          const ProgressContext& ctx) {
  // The information entries, the creation date and the page tree are built only on the first
  // Write. A later call writes the same objects again, with fresh offsets and a new identifier.
  if (!m_pageTree) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &info.Title},       {"Author", &info.Author},   {"Subject", &info.Subject},
        {"Keywords", &info.Keywords}, {"Creator", &info.Creator}, {"Producer", &info.Producer}};
    for (const auto& [key, text] : texts)
      if (!text->empty()) m_info->SetString(key, *text);
    const TIEDateTime d = date ? *date : Now();
    m_info->SetString("CreationDate", "D:" + std::to_string(d.Year) + TwoDigits(d.Month) + TwoDigits(d.Day) +
                                          TwoDigits(d.Hour) + TwoDigits(d.Minute) + TwoDigits(d.Second));
    m_pageTree = AddObject(std::make_unique<TIEPDFDictionaryObject>());
    m_pageTree->SetName("Type", "Pages");
    auto kids = std::make_unique<TIEPDFArrayObject>();
    for (const Page& p : m_pages) {
      kids->Add(std::make_unique<TIEPDFRefObject>(p.Dictionary->Number));
      // Each page gets its Parent here, because the page tree did not exist when the page was
      // added.
      p.Dictionary->SetRef("Parent", m_pageTree->Number);
    }
    m_pageTree->Set("Kids", std::move(kids));
    m_pageTree->SetInteger("Count", int64_t(m_pages.size()));
    m_catalog->SetRef("Pages", m_pageTree->Number);
  }

  TIEPDFOutput out(stream);
  out.Put("%PDF-1.4\n%");
  // Bytes above 127 in the comment tell transfer programs that the file is binary.
  static const uint8_t kBinaryMark[] = {0xC8, 0xD2, 0xF0, 0xFE, '\n'};
  out.Put(kBinaryMark, sizeof kBinaryMark);
  // Progress counts objects, not picture rows. A false from Row stops the write without ctx.Fail,
  // as a cancellation does.
  const ProgressContext progress = RowProgress(ctx, int(m_objects.size()));
  for (size_t i = 0; i < m_objects.size() && out.Ok(); ++i) {
    TIEPDFObject& o = *m_objects[i];
    // Offsets are positions counted from the first byte this call wrote, and the cross-reference
    // table needs one for each object.
    o.Offset = out.Position();
    out.Put(std::to_string(o.Number) + " 0 obj\n");
    o.Write(out);
    out.Put("\nendobj\n");
    if (!progress.Row(int64_t(i) + 1)) return false;
  }
  const int64_t xref = out.Position();
  // Size counts object 0, the free head entry of the table, plus every numbered object.
  const std::string size = std::to_string(m_objects.size() + 1);
  std::string table = "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (const auto& o : m_objects) {
    std::string offset = std::to_string(o->Offset);
    // Each entry is a 10-digit zero-padded offset with generation 0, one line per object in number
    // order; offset 1234 becomes 0000001234.
    table += std::string(offset.size() < 10 ? 10 - offset.size() : 0, '0') + offset + " 00000 n \n";
  }
  out.Put(table);
  // The same identifier fills both /ID entries.
  std::string id = PdfNewIdentifier();
  id.insert(id.begin(), '<');
  id += '>';
  out.Put("trailer\n<< /Size " + size + "\n/Root " + std::to_string(m_catalog->Number) + " 0 R\n/Info " +
          std::to_string(m_info->Number) + " 0 R\n/ID [" + id + " " + id + "]>>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n");
  // Put does nothing after the first failed write, so a failure anywhere above is reported only
  // here.
  if (!out.Ok()) {
    ctx.Fail(out.Error());
    return false;
  }
  return true;
}

}  // namespace quodra
