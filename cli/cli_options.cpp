#include "cli/cli_options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "engine/settings_store.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tioparams.h"
#include "platform/fs.h"

namespace quodra::cli {

namespace {

// Names in the order of the window's output format list.
const char* const kFormatNames[kOutputFormatCount] = {
    "original", "bmp", "jpg", "png", "gif", "tif", "pcx", "tga",
    "psd",      "jp2", "j2k", "dcx", "wbmp", "pdf", "ps"};

const char* const kColorNames[kColorCount] = {"bw", "gray", "16", "32", "64", "128", "256", "24"};

bool ParseLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno) return false;
  *out = v;
  return true;
}

int Clamp(long v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : int(v)); }

void SplitPath(const std::string& path, TSourceFileInfo& row) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    row.Folder = "./";
    row.Name = path;
  } else {
    row.Folder = path.substr(0, slash + 1);
    row.Name = path.substr(slash + 1);
  }
}

// The list entry a --compression value stands for, per output format index.
std::string CompressionEntryFor(int format, const std::string& v) {
  static const std::map<std::string, std::string> tiff = {
      {"none", "TIFF_UNCOMPRESSED"}, {"ccitt1d", "TIFF_CCITT1D(B/W)"}, {"g3-1d", "TIFF_G3FAX1D(B/W)"},
      {"g3-2d", "TIFF_G3FAX2D(B/W)"}, {"g4", "TIFF_G4FAX(B/W)"},      {"lzw", "TIFF_LZW"},
      {"jpeg", "TIFF_JPEG"},          {"packbits", "TIFF_PACKBITS"},  {"zip", "TIFF_ZIP"},
      {"deflate", "TIFF_DEFLATE"}};
  static const std::map<std::string, std::string> pdf = {
      {"none", "PDF_UNCOMPRESSED"}, {"rle", "PDF_RLE"}, {"g3", "PDF_G3FAX2D(B/W)"},
      {"g4", "PDF_G4FAX(B/W)"},     {"lzw", "PDF_LZW"}, {"jpeg", "PDF_JPEG"}};
  static const std::map<std::string, std::string> ps = {
      {"rle", "PS_RLE"}, {"g4", "PS_G4FAX(B/W)"}, {"g3", "PS_G3FAX2D(B/W)"}, {"jpeg", "PS_JPEG"}};
  auto lookup = [&v](const std::map<std::string, std::string>& m) {
    auto it = m.find(v);
    return it == m.end() ? std::string() : it->second;
  };
  long n;
  switch (format) {
    case 3:  // PNG levels 0..9
      return ParseLong(v, &n) ? std::to_string(Clamp(n, 0, 9)) : "";
    case 5:
      return lookup(tiff);
    case 9:
    case 10: {
      // Rates 1..9, then tens: a value between entries takes the nearest one.
      if (!ParseLong(v, &n)) return "";
      const int r = Clamp(n, 1, 100);
      return std::to_string(r < 10 ? r : (r + 5) / 10 * 10);
    }
    case 13:
      return lookup(pdf);
    case 14:
      return lookup(ps);
    default:
      return "";
  }
}

struct Parser {
  Parser(const std::vector<std::string>& a, Options& op, std::string& e) : args(a), o(op), error(e) {}
  const std::vector<std::string>& args;
  Options& o;
  std::string& error;
  size_t i = 0;
  std::string name, value;
  bool inlineValue = false;

  bool Fail(const std::string& e) {
    error = e;
    return false;
  }
  bool Take(std::string& out) {
    if (inlineValue) {
      out = value;
      return true;
    }
    if (i + 1 >= args.size()) return Fail("option " + name + " needs a value");
    out = args[++i];
    return true;
  }
  bool TakeInt(long* n) {
    std::string v;
    if (!Take(v)) return false;
    if (!ParseLong(v, n)) return Fail(name + " needs a whole number, not '" + v + "'");
    return true;
  }
  // "+N" increases, "-N" decreases, "0" leaves as it is.
  bool TakeSigned(int* mode, int* amount) {
    long n;
    if (!TakeInt(&n)) return false;
    *mode = n > 0 ? 0 : (n < 0 ? 1 : 2);
    *amount = Clamp(n < 0 ? -n : n, 0, 100);
    return true;
  }
};

}  // namespace

int FormatIndexByName(const std::string& name) {
  for (int i = 0; i < kOutputFormatCount; ++i)
    if (strcasecmp(name.c_str(), kFormatNames[i]) == 0) return i;
  if (strcasecmp(name.c_str(), "jpeg") == 0) return 2;
  if (strcasecmp(name.c_str(), "tiff") == 0) return 5;
  return -1;
}

std::string UsageText() {
  return "Usage: quodra-cli [options] -o DIR SOURCE...\n"
         "Converts image files into DIR; existing files are never overwritten\n"
         "(photo.jpg becomes photo_1.jpg, photo_2.jpg, ...).\n"
         "\n"
         "Output:\n"
         "  -o, --output DIR       destination folder (must exist)\n"
         "  -f, --format FMT       original|bmp|jpg|png|gif|tif|pcx|tga|psd|jp2|j2k|dcx|wbmp|pdf|ps\n"
         "                         (default original: each file keeps its format; files of\n"
         "                         formats that cannot be written become JPEG)\n"
         "      --quality N        JPEG quality 10..100 (in steps of 5; default 90)\n"
         "      --compression V    PNG 0..9; TIFF none|ccitt1d|g3-1d|g3-2d|g4|lzw|jpeg|packbits|\n"
         "                         zip|deflate; JP2/J2K rate 1..9,10,20..100 (percent of the\n"
         "                         uncompressed size); PDF none|rle|g3|g4|lzw|jpeg; PS rle|g4|g3|jpeg\n"
         "      --paper NAME       PDF and PS paper: A0..A6, B5, \"US Letter\", \"US Legal\",\n"
         "                         \"US Ledger\", \"US Tabloid\" (default A4)\n"
         "      --margin CM        PDF margin 0..5 cm\n"
         "      --merge            one multi-page file for PDF, PS, TIFF and DCX\n"
         "      --keep-exif        carry the source's EXIF block into JPEG outputs\n"
         "      --color C          bw|gray|16|32|64|128|256|24 (default 24)\n"
         "      --dpi N            set the resolution to N dots per inch (10..500)\n"
         "\n"
         "Processing:\n"
         "      --rotate R         ccw90|cw90|180|flipv|fliph\n"
         "      --resize N%|WxH    by percentage (5..10000) or to a size (5..10000 each)\n"
         "      --size-mode M      with WxH: stretch|crop|fit (default stretch)\n"
         "      --fill [#RRGGBB]   with fit: pad to the size with the colour (default black)\n"
         "      --brightness +-N   brighten (+) or darken (-) by N (0..100)\n"
         "      --contrast +-N     more (+) or less (-) contrast by N (0..100)\n"
         "      --watermark FILE   stamp this picture on every output\n"
         "      --wm-pos P         1..9, row by row from the top left (default 5)\n"
         "      --wm-margin X,Y    margins in pixels (0..500)\n"
         "      --wm-opacity N     0..255 (default 255)\n"
         "      --wm-scale N       percent 10..1000 (default 100)\n"
         "\n"
         "Other:\n"
         "      --settings FILE    start from a Convert.ini written by the window\n"
         "      --frame N          read page or frame N of multi-page sources (default 0)\n"
         "  -j, --jobs N           sources read and processed at once (default: cores)\n"
         "  -q, --quiet            no progress bar and no summary\n"
         "  -h, --help             show this help\n"
         "      --version          show the version\n"
         "\n"
         "Written files are listed on standard output, one per line; failures go to\n"
         "standard error as \"PATH: reason\". Exit status: 0 all converted, 1 some source\n"
         "failed, 2 usage error (nothing written). Ctrl+C stops after the current file.\n";
}

bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  TConversionSettings& s = o.Settings;
  // A settings file gives the start values; every other option overrides them.
  for (size_t k = 0; k < args.size(); ++k) {
    std::string file;
    if (args[k] == "--settings" && k + 1 < args.size()) file = args[k + 1];
    if (args[k].rfind("--settings=", 0) == 0) file = args[k].substr(11);
    if (args[k] == "--") break;
    if (file.empty() && (args[k] == "--settings" || args[k] == "--settings=")) {
      error = "option --settings needs a value";
      return false;
    }
    if (!file.empty()) {
      if (!platform::FileExists(file)) {
        error = "settings file \"" + file + "\" does not exist";
        return false;
      }
      LoadSettings(file, s, platform::AppDir());
    }
  }
  int frame = 0;
  bool haveOutput = false;
  std::string compression, wmFile;
  long quality = -1;
  std::vector<std::string> sources;
  bool endOfOptions = false;
  Parser p(args, o, error);
  for (p.i = 0; p.i < args.size(); ++p.i) {
    const std::string& a = args[p.i];
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      sources.push_back(a);
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    p.name = a;
    p.value.clear();
    p.inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        p.name = a.substr(0, eq);
        p.value = a.substr(eq + 1);
        p.inlineValue = true;
      }
    }
    const std::string& n = p.name;
    std::string v;
    long num;
    if (n == "-h" || n == "--help") {
      o.Help = true;
    } else if (n == "--version") {
      o.Version = true;
    } else if (n == "-q" || n == "--quiet") {
      o.Quiet = true;
    } else if (n == "--settings") {
      if (!p.Take(v)) return false;
    } else if (n == "-o" || n == "--output") {
      if (!p.Take(v)) return false;
      s.Destination = v;
      haveOutput = true;
    } else if (n == "-f" || n == "--format") {
      if (!p.Take(v)) return false;
      const int idx = FormatIndexByName(v);
      if (idx < 0) return p.Fail("unknown format '" + v + "'");
      s.OutputFormat = idx;
    } else if (n == "--color") {
      if (!p.Take(v)) return false;
      int idx = -1;
      for (int c = 0; c < kColorCount; ++c)
        if (v == kColorNames[c]) idx = c;
      if (v == "grey") idx = 1;
      if (idx < 0) return p.Fail("unknown colour '" + v + "' (bw, gray, 16, 32, 64, 128, 256 or 24)");
      s.Color = idx;
    } else if (n == "--dpi") {
      if (!p.TakeInt(&num)) return false;
      s.SetDPI = true;
      s.DPI = Clamp(num, 10, 500);
    } else if (n == "--frame") {
      if (!p.TakeInt(&num)) return false;
      if (num < 0 || num > INT_MAX) return p.Fail("--frame needs a frame number of 0 or more");
      frame = int(num);
    } else if (n == "--quality") {
      if (!p.TakeInt(&quality)) return false;
    } else if (n == "--compression") {
      if (!p.Take(compression)) return false;
    } else if (n == "--paper") {
      if (!p.Take(v)) return false;
      const int id = TIOParams::PaperSizeByName(v, -1);
      if (id < 0 || id >= kPaperAuto) return p.Fail("unknown paper '" + v + "'");
      s.Paper = TIOParams::PaperName(id);
    } else if (n == "--margin") {
      if (!p.TakeInt(&num)) return false;
      s.Margin = Clamp(num, 0, 5);
    } else if (n == "--merge") {
      s.MergeOutput = true;
    } else if (n == "--keep-exif") {
      s.KeepExif = true;
    } else if (n == "--rotate") {
      if (!p.Take(v)) return false;
      const char* names[] = {"ccw90", "cw90", "180", "flipv", "fliph"};
      int idx = -1;
      for (int r = 0; r < 5; ++r)
        if (v == names[r]) idx = r;
      if (idx < 0) return p.Fail("unknown rotation '" + v + "' (ccw90, cw90, 180, flipv or fliph)");
      s.Rotate = true;
      s.Rotation = idx;
    } else if (n == "--resize") {
      if (!p.Take(v)) return false;
      s.Resize = true;
      long w, h;
      const auto x = v.find_first_of("xX");
      if (!v.empty() && v.back() == '%' && ParseLong(v.substr(0, v.size() - 1), &w)) {
        s.ResizeMode = 0;
        s.Percentage = Clamp(w, 5, 10000);
      } else if (x != std::string::npos && ParseLong(v.substr(0, x), &w) && ParseLong(v.substr(x + 1), &h)) {
        s.ResizeMode = 1;
        s.ResizeWidth = Clamp(w, 5, 10000);
        s.ResizeHeight = Clamp(h, 5, 10000);
      } else {
        return p.Fail("--resize needs N% or WxH, not '" + v + "'");
      }
    } else if (n == "--size-mode") {
      if (!p.Take(v)) return false;
      if (v == "stretch") s.SizeMode = 0;
      else if (v == "crop") s.SizeMode = 1;
      else if (v == "fit") s.SizeMode = 2;
      else return p.Fail("unknown size mode '" + v + "' (stretch, crop or fit)");
    } else if (n == "--fill") {
      s.Fill = true;
      std::string colour;
      if (p.inlineValue) colour = p.value;
      else if (p.i + 1 < args.size() && !args[p.i + 1].empty() && args[p.i + 1][0] == '#') colour = args[++p.i];
      if (!colour.empty()) {
        char* end = nullptr;
        const unsigned long rgb = colour.size() == 7 && colour[0] == '#' ? std::strtoul(colour.c_str() + 1, &end, 16) : 0;
        if (!end || *end != '\0') return p.Fail("--fill needs a colour like #RRGGBB, not '" + colour + "'");
        // #RRGGBB to a colour value with red in the low byte.
        s.FillColor = TColor(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
      }
    } else if (n == "--brightness") {
      if (!p.TakeSigned(&s.Brightness, &s.BrightnessValue)) return false;
    } else if (n == "--contrast") {
      if (!p.TakeSigned(&s.Contrast, &s.ContrastValue)) return false;
    } else if (n == "--watermark") {
      if (!p.Take(wmFile)) return false;
    } else if (n == "--wm-pos") {
      if (!p.TakeInt(&num)) return false;
      s.WatermarkPosition = Clamp(num, 1, 9);
    } else if (n == "--wm-margin") {
      if (!p.Take(v)) return false;
      long mx, my;
      const auto comma = v.find(',');
      if (comma == std::string::npos || !ParseLong(v.substr(0, comma), &mx) || !ParseLong(v.substr(comma + 1), &my))
        return p.Fail("--wm-margin needs X,Y, not '" + v + "'");
      s.WatermarkMarginX = Clamp(mx, 0, 500);
      s.WatermarkMarginY = Clamp(my, 0, 500);
    } else if (n == "--wm-opacity") {
      if (!p.TakeInt(&num)) return false;
      s.WatermarkOpacity = Clamp(num, 0, 255);
    } else if (n == "--wm-scale") {
      if (!p.TakeInt(&num)) return false;
      s.WatermarkScale = Clamp(num, 10, 1000);
    } else if (n == "-j" || n == "--jobs") {
      if (!p.TakeInt(&num)) return false;
      o.Jobs = Clamp(num, 1, 64);
    } else {
      return p.Fail("unknown option " + a);
    }
  }
  if (o.Help || o.Version) return true;
  if (!haveOutput || s.Destination.empty()) return p.Fail("no destination folder (-o DIR)");
  if (!platform::DirectoryExists(s.Destination))
    return p.Fail("destination folder \"" + s.Destination + "\" does not exist");
  if (sources.empty()) return p.Fail("no source files");
  const int idx = s.OutputFormat;
  if (idx < 0) return p.Fail("no output format");
  if (idx > 0) {
    const std::string ext = OutputExtension(OutputFormatCaption(idx));
    const TIEFileFormatInfo* e = IEFileFormatInfo(FormatFromExtension(ext));
    if (!e || !e->WriteFunction)
      return p.Fail("writing " + std::string(kFormatNames[idx]) + " files is not available in this build");
  }
  if (quality >= 0) {
    // The quality list holds 10, 15, ... 100.
    const int q = (Clamp(quality, 10, 100) + 2) / 5 * 5;
    s.JpegQualityIndex = q / 5 - 2;
  }
  if (!compression.empty()) {
    const std::string entry = CompressionEntryFor(idx, compression);
    if (entry.empty() || !s.SelectCompression(entry))
      return p.Fail("--compression '" + compression + "' does not apply to " + kFormatNames[idx]);
  }
  // Margins the chosen position does not use are zero, as the position buttons make them.
  SelectWatermarkPosition(s, s.WatermarkPosition);
  if (!wmFile.empty()) {
    o.Watermark = std::make_shared<TIEBitmap>();
    TImageIO io(o.Watermark.get());
    if (!io.LoadFromFile(wmFile, true))
      return p.Fail("cannot read the watermark \"" + wmFile + "\": " + io.LastError());
    s.Watermark = true;
  }
  for (const auto& src : sources) {
    TSourceFileInfo row;
    SplitPath(src, row);
    row.FrameIndex = frame;
    o.Rows.push_back(row);
  }
  return true;
}

}  // namespace quodra::cli
