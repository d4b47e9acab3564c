/*
 * Turns the command-line words into Options: named settings files give the start values, each
 * option then overrides one field of the TConversionSettings, and the sources become the rows to
 * convert. Parsing takes two passes: the first only loads --settings files, the second walks every
 * word with a Parser holding the current index and the option's name and inline value. Values are
 * checked against the same bounds as the window's boxes and refused with a message, never clamped.
 * Checks that need several options together (destination, a writer for the format, compression,
 * shard with merge, base folder) run after the walk, and only then is the watermark loaded and are
 * rows built, one of every N for --shard.
 */
#include "cli/cli_options.h"

#include <filesystem>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The index of a name is the value stored in Color, from 0 for bw to 7 for 24; --color looks names
// up here.
const char* const kColorNames[kColorCount] = {"bw", "gray", "16", "32", "64", "128", "256", "24"};

// Takes only a whole decimal string with no trailing text: "12" gives 12, while "12a" and "" are
// refused; *out is left alone on failure.
bool ParseLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // errno is cleared first because strtol sets it only on overflow, so a stale value would refuse
  // a good number.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno) return false;
  *out = v;
  return true;
}

// What an option accepts: whole numbers from Lo to Hi.
struct Range {
  long Lo, Hi;
  // Both ends are included: kMargin {0, 5} holds 0 and 5.
  bool Holds(long v) const { return v >= Lo && v <= Hi; }
  std::string Text() const { return std::to_string(Lo) + ".." + std::to_string(Hi); }
};

// The window's boxes have these bounds; a value typed here is used as given or refused.
constexpr Range kDpi{10, 500}, kMargin{0, 5}, kResize{5, 10000}, kSigned{-100, 100}, kWmPos{1, 9},
    kWmOpacity{0, 255}, kWmScale{10, 1000}, kWmMargin{0, 500}, kQuality{1, 100}, kPngLevel{0, 9},
    kJ2kRate{1, 100}, kJobs{1, 64};

// Builds the refusal text, e.g. OutOfRange("--dpi", "600", kDpi) gives "--dpi '600': a whole
// number from 10 to 500 is needed".
std::string OutOfRange(const std::string& option, const std::string& value, Range r,
                       const std::string& what = "a whole number") {
  return option + " '" + value + "': " + what + " from " + std::to_string(r.Lo) + " to " + std::to_string(r.Hi) +
         " is needed";
}

// False for text that is no number and for a number out of range; in the second case *out still
// holds the parsed value.
bool ParseInRange(const std::string& s, Range r, long* out) { return ParseLong(s, out) && r.Holds(*out); }

// The paths of a --files-from list: one a line, or NUL-separated; empty entries are no paths.
bool ReadFileList(const std::string& file, bool nul, std::vector<std::string>& paths, std::string& error) {
  // A list named "-" is standard input, which is left open; only a file opened here is closed.
  const bool stdinList = file == "-";
  std::FILE* f = stdinList ? stdin : std::fopen(file.c_str(), "rb");
  if (!f) {
    error = "cannot read the list \"" + file + "\": " + std::strerror(errno);
    return false;
  }
  const char separator = nul ? '\0' : '\n';
  std::string entry;
  int c;
  // Bytes are read one at a time and a separator ends the entry, so "a\n\nb\n" yields a and b, the
  // empty line being skipped.
  while ((c = std::getc(f)) != EOF) {
    if (char(c) != separator) {
      entry += char(c);
      continue;
    }
    if (!entry.empty()) paths.push_back(entry);
    entry.clear();
  }
  // A last entry with no separator after it still counts.
  if (!entry.empty()) paths.push_back(entry);
  // getc returns EOF for both end of file and a read error, so ferror tells them apart; paths read
  // before an error stay in the vector.
  const bool failed = std::ferror(f) != 0;
  if (!stdinList) std::fclose(f);
  if (failed) error = "cannot read the list \"" + file + "\"";
  return !failed;
}

// "K/N": this process takes sources K, K+N, K+2N, ... of the whole list.
bool ParseShard(const std::string& v, int* k, int* n) {
  // E.g. "2/5" gives k 2 and n 5; "5/5", "-1/3", "1/0" and "3" are refused, and n is checked
  // against INT_MAX before the casts.
  const auto slash = v.find('/');
  long a, b;
  if (slash == std::string::npos || !ParseLong(v.substr(0, slash), &a) || !ParseLong(v.substr(slash + 1), &b))
    return false;
  if (b < 1 || b > INT_MAX || a < 0 || a >= b) return false;
  *k = int(a);
  *n = int(b);
  return true;
}

// Output formats that --merge turns into one document.
bool MergesPages(int format) { return format == 5 || format == 11 || format == 13 || format == 14; }

// A path with no slash is placed in the working folder "./"; otherwise Folder keeps its trailing
// slash: "a/b/c.png" gives "a/b/" and "c.png".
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

// The path made absolute against the working folder, with "." and ".." worked out by name
// (links are not followed: the tree kept is the one the user named).
std::string Absolute(const std::string& path) {
  // lexically_normal can leave a trailing slash, as for "dir/" or "dir/.", which is removed unless
  // the whole path is "/", so folder prefixes compare alike.
  std::string out = std::filesystem::absolute(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The list entry a --compression value stands for, per output format index; "" when none.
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
  // An unknown name gives the empty string, which the caller takes as a value that does not apply.
  auto lookup = [&v](const std::map<std::string, std::string>& m) {
    auto it = m.find(v);
    return it == m.end() ? std::string() : it->second;
  };
  long n;
  // Indices follow kFormatNames: 3 png, 5 tif, 13 pdf, 14 ps; a PNG level 0..9 is passed as its
  // digits, "7" giving "7", and every other format has no entry here.
  switch (format) {
    case 3:
      return ParseInRange(v, kPngLevel, &n) ? std::to_string(n) : "";
    case 5:
      return lookup(tiff);
    case 13:
      return lookup(pdf);
    case 14:
      return lookup(ps);
    default:
      return "";
  }
}

// Holds the walk's position: i is the index of the current word, and name and value are the option
// split at '=' when inlineValue is set. args, o and error are the caller's, so a Parser must not
// outlive them.
struct Parser {
  Parser(const std::vector<std::string>& a, Options& op, std::string& e) : args(a), o(op), error(e) {}
  const std::vector<std::string>& args;
  Options& o;
  std::string& error;
  size_t i = 0;
  std::string name, value;
  bool inlineValue = false;

  // Stores the message in the caller's error string and returns false, so a failing check can end
  // with return p.Fail(...).
  bool Fail(const std::string& e) {
    error = e;
    return false;
  }
  // An inline value ("--dpi=300") is used as given, even when empty; otherwise the next word is
  // consumed whatever it looks like, so "-o -q" takes "-q" as the folder.
  bool Take(std::string& out) {
    if (inlineValue) {
      out = value;
      return true;
    }
    if (i + 1 >= args.size()) return Fail("option " + name + " needs a value");
    out = args[++i];
    return true;
  }
  // A refusal names the option as typed before any '=', e.g. "--dpi '5': a whole number from 10 to
  // 500 is needed".
  bool TakeInt(long* n, Range r) {
    std::string v;
    if (!Take(v)) return false;
    if (!ParseInRange(v, r, n)) return Fail(OutOfRange(name, v, r));
    return true;
  }
  // The cast keeps the value, as every Range passed here lies within int.
  bool TakeInt(int* n, Range r) {
    long v;
    if (!TakeInt(&v, r)) return false;
    *n = int(v);
    return true;
  }
  // "+N" increases, "-N" decreases, "0" leaves as it is.
  bool TakeSigned(int* mode, int* amount) {
    long n;
    // After the -100..100 check, +25 gives mode 0 and amount 25, -25 mode 1 and amount 25, and 0
    // mode 2 and amount 0.
    if (!TakeInt(&n, kSigned)) return false;
    *mode = n > 0 ? 0 : (n < 0 ? 1 : 2);
    *amount = int(n < 0 ? -n : n);
    return true;
  }
};

}  // namespace

// Case is ignored, so "PNG" gives 3; "jpeg" and "tiff" are also taken, giving 2 and 5, and any
// other name gives -1.
int FormatIndexByName(const std::string& name) {
  for (int i = 0; i < kOutputFormatCount; ++i)
    if (strcasecmp(name.c_str(), kFormatNames[i]) == 0) return i;
  if (strcasecmp(name.c_str(), "jpeg") == 0) return 2;
  if (strcasecmp(name.c_str(), "tiff") == 0) return 5;
  return -1;
}

// The ranges shown here repeat the Range constants above, so a changed bound needs both changed.
std::string UsageText() {
  return "Usage: quodra-cli [options] -o DIR SOURCE...\n"
         "       quodra-cli [options] -o DIR --files-from LIST [SOURCE...]\n"
         "Converts image files into DIR; existing files are never overwritten\n"
         "(photo.jpg becomes photo_1.jpg, photo_2.jpg, ...).\n"
         "\n"
         "Output:\n"
         "  -o, --output DIR       destination folder (must exist)\n"
         "  -f, --format FMT       original|bmp|jpg|png|gif|tif|pcx|tga|psd|jp2|j2k|dcx|wbmp|pdf|ps\n"
         "                         (default original: each file keeps its format; files of\n"
         "                         formats that cannot be written become JPEG)\n"
         "      --quality N        JPEG quality 1..100 (default 90)\n"
         "      --compression V    PNG 0..9; TIFF none|ccitt1d|g3-1d|g3-2d|g4|lzw|jpeg|packbits|\n"
         "                         zip|deflate; JP2/J2K rate 1..100 (percent of the uncompressed\n"
         "                         size); PDF none|rle|g3|g4|lzw|jpeg; PS rle|g4|g3|jpeg\n"
         "      --paper NAME       PDF and PS paper: A0..A6, B5, \"US Letter\", \"US Legal\",\n"
         "                         \"US Ledger\", \"US Tabloid\" (default A4)\n"
         "      --margin CM        PDF margin 0..5 whole centimetres\n"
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
         "      --brightness N     -100..100: brighten (+) or darken (-) by |N|\n"
         "      --contrast N       -100..100: more (+) or less (-) contrast by |N|\n"
         "      --watermark FILE   stamp this picture on every output\n"
         "      --wm-pos P         1..9, row by row from the top left (default 5)\n"
         "      --wm-margin X,Y    margins in pixels, 0..500 each\n"
         "      --wm-opacity N     0..255 (default 255)\n"
         "      --wm-scale N       percent 10..1000 (default 100)\n"
         "\n"
         "Folders:\n"
         "  -r, --recursive        a folder among the sources stands for the pictures in it and\n"
         "                         below it, in name order\n"
         "      --keep-folders     keep the tree: a picture found in an added folder goes to\n"
         "                         DIR/<folder's name>/<its path below the folder>/\n"
         "      --base FOLDER      with --files-from and --keep-folders: list paths are placed\n"
         "                         relative to FOLDER (a path outside it is refused)\n"
         "\n"
         "Lists and several processes:\n"
         "      --files-from LIST  also convert the paths in LIST (- for standard input), one a\n"
         "                         line, after those on the command line\n"
         "  -0, --null             the paths in LIST end with NUL characters (find -print0)\n"
         "      --shard K/N        convert only sources K, K+N, K+2N, ... (K from 0) of the whole\n"
         "                         list, so that N processes share one list; not with --merge\n"
         "\n"
         "Other:\n"
         "      --settings FILE    start from a Convert.ini written by the window\n"
         "      --frame N          page or frame N (0 = first, the default) of multi-page sources\n"
         "  -j, --jobs N           sources read and processed at once, 1..64 (default: cores)\n"
         "  -q, --quiet            no progress bar and no summary\n"
         "  -h, --help             show this help\n"
         "      --version          show the version\n"
         "\n"
         "Written files are listed on standard output, one per line; failures go to\n"
         "standard error as \"PATH: reason\". Exit status: 0 all converted, 1 some source\n"
         "failed, 2 usage error (nothing written). A value outside its range is a usage\n"
         "error; a --settings file is the window's and keeps its limits. Ctrl+C stops after\n"
         "the current file.\n";
}

// Returns true with o filled, or false with error set. Words are walked in order, so a repeated
// option keeps its last value, and --quality and --compression are checked only after the walk,
// against the last --format given.
bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  TConversionSettings& s = o.Settings;
  // A settings file gives the start values; every other option overrides them.
  for (size_t k = 0; k < args.size(); ++k) {
    std::string file;
    // This pass loads settings files before any option is applied, so a --settings given last
    // still only sets start values; several files load in order, each over the last.
    if (args[k] == "--settings" && k + 1 < args.size()) file = args[k + 1];
    if (args[k].rfind("--settings=", 0) == 0) file = args[k].substr(11);
    if (args[k] == "--") break;
    // --settings as the last word, or "--settings=", names no file and is refused here.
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
  std::string compression, wmFile, quality;
  bool haveCompression = false, haveQuality = false;
  std::vector<std::string> sources, lists;
  bool endOfOptions = false, nulList = false, recursive = false;
  std::string baseDir;
  int shard = 0, shards = 1;
  Parser p(args, o, error);
  // Second pass over the same words: each is a source, "--" or an option.
  for (p.i = 0; p.i < args.size(); ++p.i) {
    const std::string& a = args[p.i];
    // A word not starting with '-' is a source, and so is "-" alone; after "--" every word is a
    // source, even one like "-q".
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
    // Only long options split at '=': "--dpi=300" gives name "--dpi" and value "300", while "-j4"
    // stays one name and is refused as unknown.
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        p.name = a.substr(0, eq);
        p.value = a.substr(eq + 1);
        p.inlineValue = true;
      }
    }
    const std::string& n = p.name;
    std::string v;
    if (n == "-h" || n == "--help") {
      o.Help = true;
    } else if (n == "--version") {
      o.Version = true;
    } else if (n == "-q" || n == "--quiet") {
      o.Quiet = true;
    } else if (n == "--settings") {
      // The file was loaded in the first pass; here its value word is only stepped over.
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
      if (!p.TakeInt(&s.DPI, kDpi)) return false;
      s.SetDPI = true;
    } else if (n == "--frame") {
      // Only a negative frame is refused here; there is no upper bound.
      if (!p.TakeInt(&frame, Range{0, INT_MAX})) return false;
    } else if (n == "--quality") {
      if (!p.Take(quality)) return false;
      haveQuality = true;
    } else if (n == "--compression") {
      if (!p.Take(compression)) return false;
      haveCompression = true;
    } else if (n == "--paper") {
      if (!p.Take(v)) return false;
      const int id = TIOParams::PaperSizeByName(v, -1);
      // PaperSizeByName gives -1 for an unknown name; ids from kPaperAuto on are refused too, so
      // only a named size is stored, as PaperName gives it.
      if (id < 0 || id >= kPaperAuto) return p.Fail("unknown paper '" + v + "'");
      s.Paper = TIOParams::PaperName(id);
    } else if (n == "--margin") {
      if (!p.TakeInt(&s.Margin, kMargin)) return false;
    } else if (n == "--merge") {
      s.MergeOutput = true;
    } else if (n == "-r" || n == "--recursive") {
      recursive = true;
    } else if (n == "--keep-folders") {
      s.KeepFolders = true;
    } else if (n == "--base") {
      if (!p.Take(v)) return false;
      if (v.empty()) return p.Fail("--base needs a folder");
      baseDir = v;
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
      // "50%" sets mode 0 with Percentage 50 and "800x600" sets mode 1 with 800 and 600; the '%'
      // test comes first, and any other form is refused.
      if (!p.Take(v)) return false;
      s.Resize = true;
      long w, h;
      const auto x = v.find_first_of("xX");
      if (!v.empty() && v.back() == '%') {
        if (!ParseInRange(v.substr(0, v.size() - 1), kResize, &w))
          return p.Fail(OutOfRange(n, v, kResize, "a percentage"));
        s.ResizeMode = 0;
        s.Percentage = int(w);
      } else if (x != std::string::npos) {
        if (!ParseInRange(v.substr(0, x), kResize, &w) || !ParseInRange(v.substr(x + 1), kResize, &h))
          return p.Fail(OutOfRange(n, v, kResize, "WxH with each side"));
        s.ResizeMode = 1;
        s.ResizeWidth = int(w);
        s.ResizeHeight = int(h);
      } else {
        return p.Fail(n + " '" + v + "': N% (" + kResize.Text() + ") or WxH (each " + kResize.Text() + ") is needed");
      }
    } else if (n == "--size-mode") {
      if (!p.Take(v)) return false;
      if (v == "stretch") s.SizeMode = 0;
      else if (v == "crop") s.SizeMode = 1;
      else if (v == "fit") s.SizeMode = 2;
      else return p.Fail("unknown size mode '" + v + "' (stretch, crop or fit)");
    } else if (n == "--fill") {
      // The colour is optional: it comes from "--fill=..." or from the next word only when that
      // word starts with '#', so "--fill photo.jpg" leaves photo.jpg a source and the colour as it
      // was.
      s.Fill = true;
      std::string colour;
      if (p.inlineValue) colour = p.value;
      else if (p.i + 1 < args.size() && !args[p.i + 1].empty() && args[p.i + 1][0] == '#') colour = args[++p.i];
      if (!colour.empty()) {
        char* end = nullptr;
        // A value of another length or without '#' leaves end null and is refused; otherwise
        // strtoul must use all six hex digits.
        const unsigned long rgb = colour.size() == 7 && colour[0] == '#' ? std::strtoul(colour.c_str() + 1, &end, 16) : 0;
        // E.g. "#FF8000" gives rgb 0xFF8000 and, with red moved to the low byte, the colour
        // 0x0080FF.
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
      if (!p.TakeInt(&s.WatermarkPosition, kWmPos)) return false;
    } else if (n == "--wm-margin") {
      // E.g. "10,20" sets X 10 and Y 20; a missing comma or either side outside 0..500 is refused.
      if (!p.Take(v)) return false;
      long mx, my;
      const auto comma = v.find(',');
      if (comma == std::string::npos || !ParseInRange(v.substr(0, comma), kWmMargin, &mx) ||
          !ParseInRange(v.substr(comma + 1), kWmMargin, &my))
        return p.Fail(OutOfRange(n, v, kWmMargin, "X,Y with each"));
      s.WatermarkMarginX = int(mx);
      s.WatermarkMarginY = int(my);
    } else if (n == "--wm-opacity") {
      if (!p.TakeInt(&s.WatermarkOpacity, kWmOpacity)) return false;
    } else if (n == "--wm-scale") {
      if (!p.TakeInt(&s.WatermarkScale, kWmScale)) return false;
    } else if (n == "--files-from") {
      if (!p.Take(v)) return false;
      if (v.empty()) return p.Fail("--files-from needs a file name, or - for standard input");
      // Lists are kept in the order given and read only after the walk, once -0 is known.
      lists.push_back(v);
    } else if (n == "-0" || n == "--null") {
      nulList = true;
    } else if (n == "--shard") {
      if (!p.Take(v)) return false;
      if (!ParseShard(v, &shard, &shards)) return p.Fail("--shard '" + v + "': K/N with N from 1 and K from 0 to N-1 is needed");
    } else if (n == "-j" || n == "--jobs") {
      if (!p.TakeInt(&o.Jobs, kJobs)) return false;
    } else {
      return p.Fail("unknown option " + a);
    }
  }
  // Help and version need no destination or sources, so they return before those checks; an
  // invalid earlier option has still ended the parse.
  if (o.Help || o.Version) return true;
  // A destination from the settings file alone is not enough: haveOutput is set only by -o.
  if (!haveOutput || s.Destination.empty()) return p.Fail("no destination folder (-o DIR)");
  if (!platform::DirectoryExists(s.Destination))
    return p.Fail("destination folder \"" + s.Destination + "\" does not exist");
  // The command line's sources come first, then each list's in turn.
  const size_t fromCommandLine = sources.size();
  for (const std::string& list : lists) {
    // Standard input holds one list, so a second "-" is refused when the loop reaches it.
    if (list == "-" && std::count(lists.begin(), lists.end(), "-") > 1)
      return p.Fail("--files-from - given twice: standard input holds one list");
    if (!ReadFileList(list, nulList, sources, error)) return false;
  }
  if (!baseDir.empty() && lists.empty()) return p.Fail("--base applies to the paths of --files-from lists");
  if (!baseDir.empty() && !platform::DirectoryExists(baseDir))
    return p.Fail("--base folder \"" + baseDir + "\" does not exist");
  // Every source with the base its place in a kept tree is taken relative to.
  std::vector<std::pair<std::string, std::string>> entries;
  // List paths are compared with the base as absolute, normalised text, so "sub/../x.jpg" is
  // judged by where it lands, not by how it is written.
  const std::string base = baseDir.empty() ? std::string() : WithTrailingBackslash(Absolute(baseDir));
  for (size_t k = 0; k < sources.size(); ++k) {
    const std::string& src = sources[k];
    std::string entryBase;
    if (k >= fromCommandLine && !base.empty()) {
      const std::string abs = Absolute(src);
      if (abs.compare(0, base.size(), base) != 0)
        return p.Fail("\"" + src + "\" is not inside the --base folder \"" + baseDir + "\"");
      entryBase = base;
    }
    // A folder is expanded only with -r; without it the folder is refused, not skipped.
    if (platform::DirectoryExists(src)) {
      if (!recursive) return p.Fail("\"" + src + "\" is a folder: -r converts the pictures in it and below it");
      // E.g. "/home/u/pics" gives the base "/home/u/", so its pictures keep pics/ in the tree; a
      // folder from a list with --base keeps that base instead.
      const std::string folder = Absolute(src);
      // The folder's own name is kept in the tree: its parent is the base.
      if (entryBase.empty()) entryBase = folder.substr(0, folder.rfind('/') + 1);
      for (const std::string& f : PicturesBelow(folder)) entries.emplace_back(f, entryBase);
      continue;
    }
    // A file with a base is made absolute so the base is a prefix of it; files from the command
    // line have an empty base and keep their path as typed.
    entries.emplace_back(entryBase.empty() ? src : Absolute(src), entryBase);
  }
  if (entries.empty()) return p.Fail(lists.empty() ? "no source files" : "no source files (the lists are empty)");
  const int idx = s.OutputFormat;
  // -f never stores a negative index, so a negative one here comes from the loaded settings.
  if (idx < 0) return p.Fail("no output format");
  // Index 0 (original) writes each file in its own format, so only a fixed format is checked for a
  // writer in this build.
  if (idx > 0) {
    const std::string ext = OutputExtension(OutputFormatCaption(idx));
    const TIEFileFormatInfo* e = IEFileFormatInfo(FormatFromExtension(ext));
    if (!e || !e->WriteFunction)
      return p.Fail("writing " + std::string(kFormatNames[idx]) + " files is not available in this build");
  }
  // Quality is checked whatever the output format, so "--quality 0" is refused even with PNG
  // output.
  if (haveQuality) {
    long q;
    if (!ParseInRange(quality, kQuality, &q)) return p.Fail(OutOfRange("--quality", quality, kQuality));
    // The window's list goes in steps of 5; the typed value bypasses it.
    s.ExactJpegQuality = int(q);
  }
  // Only formats that merge pages (tif, dcx, pdf, ps) conflict; png with --merge and --shard is
  // accepted.
  if (shards > 1 && s.MergeOutput && MergesPages(idx))
    return p.Fail("--shard with --merge: one document cannot be written by several processes");
  // Indices 9 and 10 are jp2 and j2k, whose rate is stored as typed rather than chosen from a
  // list.
  if (haveCompression && (idx == 9 || idx == 10)) {
    // The window's list of rates is 1..9 and tens; the typed rate bypasses it.
    long n;
    if (!ParseInRange(compression, kJ2kRate, &n))
      return p.Fail(OutOfRange("--compression", compression, kJ2kRate, "a rate in percent"));
    s.ExactJp2Rate = int(n);
  } else if (haveCompression) {
    // Other formats need a mapped entry that SelectCompression accepts; PNG text that is no level
    // 0..9 gets the range message, while any other refusal says the value does not apply.
    const std::string entry = CompressionEntryFor(idx, compression);
    if (entry.empty() || !s.SelectCompression(entry)) {
      long n;
      if (idx == 3 && !ParseInRange(compression, kPngLevel, &n))
        return p.Fail(OutOfRange("--compression", compression, kPngLevel, "a PNG level"));
      return p.Fail("--compression '" + compression + "' does not apply to " + kFormatNames[idx]);
    }
  }
  // Margins the chosen position does not use are zero, as the position buttons make them.
  SelectWatermarkPosition(s, s.WatermarkPosition);
  if (!wmFile.empty()) {
    // The watermark is read here, so an unreadable file is a usage error before anything is
    // converted; Options holds it through a shared pointer.
    o.Watermark = std::make_shared<TIEBitmap>();
    TImageIO io(o.Watermark.get());
    if (!io.LoadFromFile(wmFile, true))
      return p.Fail("cannot read the watermark \"" + wmFile + "\": " + io.LastError());
    s.Watermark = true;
  }
  // Rows take every shards-th entry from shard on, after folders are expanded: with --shard 2/3
  // and 7 entries the rows are entries 2 and 5, all with the same frame.
  for (size_t k = size_t(shard); k < entries.size(); k += size_t(shards)) {
    TSourceFileInfo row;
    SplitPath(entries[k].first, row);
    row.Base = entries[k].second;
    row.FrameIndex = frame;
    o.Rows.push_back(row);
  }
  return true;
}

}  // namespace quodra::cli
