/*
 * Builds the format table once, on first use, and answers lookups on it: by format id, by
 * extension, and the save format for a file name. Each entry pairs a format id with its names, its
 * upper-case ';'-separated extension list and whichever read, write, probe, page-insertion and
 * document functions this build has; entries without functions still give names and extensions.
 * Extension lookups scan the table in registration order and take the first entry whose list holds
 * the extension exactly. Saving uses its own fixed list of extension masks, so its extensions need
 * not match the read table's (TGA there also takes WIN, TIFF there lacks XIF).
 */
#include "formats/registry.h"

#include <algorithm>
#include <cctype>

#include "formats/bmp/bmp.h"
#include "formats/gif/gif.h"
#include "formats/heif/heif.h"
#include "formats/ico/ico.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "formats/pcx/pcx.h"
#include "formats/pdf/pdf.h"
#include "formats/png/png.h"
#include "formats/pnm/pnm.h"
#include "formats/psd/psd.h"
#include "formats/raw/raw.h"
#include "formats/ps/ps.h"
#include "formats/tiff/tiff.h"
#include "formats/tga/tga.h"
#include "formats/wbmp/wbmp.h"
#include "formats/webp/webp.h"
#include "platform/fs.h"

namespace quodra {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values, which
// is undefined behaviour.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<TIEFileFormatInfo> BuildRegistry() {
  // Registration order matters: lookups by extension take the first entry that lists it.
  // A read function only reads: the dispatch in TImageIO clears the metadata, drops the old
  // alpha channel and sets FileType for every format alike. Readers whose arguments differ
  // are adapted here.
  std::vector<TIEFileFormatInfo> r;
  // Fills one entry; without a default extension the first item of the list is used, so "ABC;DEF"
  // would give "ABC", and an empty list leaves it empty. Every entry is marked InternalFormat.
  auto add = [&r](int id, const char* name, const char* exts, const char* def,
                  TIEReadFunction read = nullptr, TIEWriteFunction write = nullptr) {
    TIEFileFormatInfo e;
    e.FileType = id;
    e.FullName = name;
    e.Extensions = exts;
    e.DefaultExtension = def;
    if (e.DefaultExtension.empty() && !e.Extensions.empty()) {
      auto semi = e.Extensions.find(';');
      e.DefaultExtension = e.Extensions.substr(0, semi);
    }
    e.InternalFormat = true;
    e.ReadFunction = read;
    e.WriteFunction = write;
    r.push_back(std::move(e));
  };
  // The TIFF reader takes headerOnly before the context, so a captureless lambda reorders the
  // arguments; such a lambda converts to the TIEReadFunction pointer.
  add(ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        ReadTiff(s, b, p, h, c);
      },
      TiffWriteFunction);
  // r.back() is the entry just added, so this must follow its add call directly.
  r.back().InsertPageFunction = TiffInsertPageFunction;
  add(ioGIF, "GIF Image", "GIF", "gif", GifReadFunction, GifWriteFunction);
  add(ioJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", JpegReadFunction, JpegWriteFunction);
  add(ioPCX, "PaintBrush", "PCX", "pcx", PcxReadFunction, PcxWriteFunction);
  add(ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", BmpReadFunction, BmpWriteFunction);
  // This entry and those for DICOM, WMF, EMF and the vector and layer formats have no functions:
  // they give names and extensions only, and IsKnownFormat reports them as unreadable.
  add(ioBMPRAW, "Raw Bitmap", "", "");
  add(ioICO, "Windows Icon", "ICO", "ico",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        // ICO and CUR share one reader; the flag is true for cursor files.
        ReadIco(s, b, p, false, c, h);
      });
  add(ioCUR, "Windows Cursor", "CUR", "cur",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        ReadIco(s, b, p, true, c, h);
      });
  add(ioPNG, "Portable Network Graphics", "PNG", "png",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        ReadPng(s, b, p, h, c);
      },
      PngWriteFunction);
  add(ioDICOM, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom");
  add(ioWMF, "Windows Metafile", "WMF", "wmf");
  add(ioEMF, "Enhanced Windows Metafile", "EMF", "emf");
  add(ioTGA, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", ReadTga, TgaWriteFunction);
  add(ioPXM, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm", ReadPnm);
  add(ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", ReadWbmp, WbmpWriteFunction);
  add(ioJP2, "JPEG2000", "JP2", "jp2",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        // JP2 and J2K share one reader; the flag is true for a bare code stream.
        ReadJpeg2000(s, b, p, false, c, h);
      },
      Jp2WriteFunction);
  add(ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k",
      [](TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& c, bool h) {
        ReadJpeg2000(s, b, p, true, c, h);
      },
      J2kWriteFunction);
  // PostScript and PDF have no reader; multi-page output goes through DocumentFunction.
  add(ioPS, "PostScript", "PS;EPS", "eps", nullptr, PsWriteFunction);
  r.back().DocumentFunction = PsDocumentFunction;
  add(ioPDF, "Adobe PDF", "PDF", "pdf", nullptr, PdfWriteFunction);
  r.back().DocumentFunction = PdfDocumentFunction;
  add(ioDCX, "Multipage PCX", "DCX", "dcx", DcxReadFunction, DcxWriteFunction);
  r.back().InsertPageFunction = DcxInsertPage;
  add(ioRAW, "Camera Raw Image",
      "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
      "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
      "raw", ReadCameraRaw);
  add(ioPSD, "Photoshop PSD", "PSD;PSB", "psd", ReadPsd, PsdWriteFunction);
  add(ioIEV, "Vectorial Objects", "IEV", "iev");
  add(ioALL, "Layers and Objects", "ALL", "all");
  add(ioLYR, "Layers", "IEN;LYR", "ien");
  add(ioSVG, "Scalable Vector Graphics", "SVG", "svg");
  // Phone and web pictures, recognised by their container signatures.
  add(ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF", "heif", ReadHeif);
  // The probe lets content detection recognise the format from its first bytes.
  r.back().TryFunction = HeifProbe;
  add(ioWEBP, "WebP", "WEBP", "webp", ReadWebp);
  r.back().TryFunction = WebpProbe;
  return r;
}

// Matches upperExt against each ';'-separated item exactly and case-sensitively, so "TIF" does not
// match inside "TIFF". Looping while start <= size reaches the last item; end > start rejects
// empty items, so an empty upperExt never matches. For "PS;EPS" and "EPS": "PS" fails, start
// becomes 3, "EPS" matches.
bool ListHas(const std::string& list, const std::string& upperExt) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, upperExt) == 0 && end > start) return true;
    start = end + 1;
  }
  return false;
}

// Removes one leading dot only.
std::string StripDot(const std::string& ext) {
  return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
}

}  // namespace

// A function-local static: built once on the first call, with initialisation safe across threads,
// and the reference stays valid for the program's life.
const std::vector<TIEFileFormatInfo>& IEFileFormats() {
  static const std::vector<TIEFileFormatInfo> registry = BuildRegistry();
  return registry;
}

const TIEFileFormatInfo* IEFileFormatInfo(int fileType) {
  for (const auto& e : IEFileFormats())
    if (e.FileType == fileType) return &e;
  return nullptr;
}

// An empty extension or a lone "." gives nullptr before any scan.
const TIEFileFormatInfo* IEFileFormatByExtension(const std::string& ext) {
  const std::string u = Upper(StripDot(ext));
  if (u.empty()) return nullptr;
  for (const auto& e : IEFileFormats())
    if (ListHas(e.Extensions, u)) return &e;
  return nullptr;
}

// Cutting at the last '.' or '/' keeps a dot in a directory name from counting: "dir.v2/file"
// gives "" and "a/b.tar.gz" gives "gz"; a trailing dot gives "".
std::string ExtractFileExt(const std::string& fileName) {
  const auto cut = fileName.find_last_of("./");
  if (cut == std::string::npos || fileName[cut] != '.') return "";
  return fileName.substr(cut + 1);
}

// Video extensions are not in the table, so they are mapped here only after the table lookup
// fails.
int FormatFromExtension(const std::string& ext) {
  if (const TIEFileFormatInfo* e = IEFileFormatByExtension(ext)) return e->FileType;
  const std::string u = Upper(StripDot(ext));
  if (u == "MPE" || u == "MPG" || u == "MPEG") return ioMPEG;
  if (u == "WMV") return ioWMV;
  return ioUnknown;
}

int SaveFormatFromName(const std::string& fileName) {
  const std::string u = Upper(ExtractFileExt(fileName));
  if (u.empty()) return ioUnknown;
  static const std::pair<const char*, int> kMasks[] = {
      {"JPG;JPEG;JPE;JIF", ioJPEG}, {"JP2", ioJP2},
      {"J2K;JPC;J2C", ioJ2K},       {"PCX", ioPCX},
      {"DCX", ioDCX},               {"GIF", ioGIF},
      {"TIF;TIFF;FAX;G3F;G3N", ioTIFF}, {"PNG", ioPNG},
      {"BMP;DIB;RLE", ioBMP},       {"TGA;TARGA;VDA;ICB;VST;WIN", ioTGA},
      {"PXM;PBM;PGM;PPM", ioPXM},   {"ICO", ioICO},
      {"WBMP", ioWBMP},             {"PS;EPS", ioPS},
      {"PDF;PDFA;EPDF", ioPDF},     {"PSD;PSB", ioPSD},
      {"WDP;JXR;HDP", ioHDP},       {"DDS", ioDDS},
      {"HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF", ioHEIF}, {"WEBP", ioWEBP},
      {"DCM;DIC;DICOM;V2", ioDICOM}, {"ALL", ioALL},
      {"IEN;LYR", ioLYR},           {"CUR", ioCUR},
      {"EMF", ioEMF},               {"WMF", ioWMF},
      {"IEV", ioIEV},               {"SVG", ioSVG},
  };
  for (const auto& [masks, id] : kMasks) {
    // The PDF mask counts only when the table has a PDF entry.
    if (id == ioPDF && !IEFileFormatInfo(ioPDF)) continue;
    if (ListHas(masks, u)) return id;
  }
  // Raw extensions come from the table's raw entry and are checked last, so any mask wins over
  // them.
  if (const TIEFileFormatInfo* raw = IEFileFormatInfo(ioRAW); raw && ListHas(raw->Extensions, u))
    return ioRAW;
  return ioUnknown;
}

// With includeVideo, video names pass first; otherwise the extension must map to an entry with a
// read function, and a name without an extension gives false.
bool IsKnownFormat(const std::string& fileName, bool includeVideo) {
  const std::string u = Upper(ExtractFileExt(fileName));
  if (includeVideo && ListHas("AVI;MPE;MPG;MPEG;WMV", u)) return true;
  const TIEFileFormatInfo* e = IEFileFormatByExtension(u);
  return e && e->ReadFunction;
}

}  // namespace quodra
