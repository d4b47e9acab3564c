#include "cli/cli_options.h"

#include <cstdlib>

#include "formats/registry.h"
#include "platform/fs.h"

namespace quodra::cli {

namespace {

// Names in the order of the window's output format list.
const char* const kFormatNames[kOutputFormatCount] = {
    "original", "bmp", "jpg", "png", "gif", "tif", "pcx", "tga",
    "psd",      "jp2", "j2k", "dcx", "wbmp", "pdf", "ps"};

const char* const kColorNames[kColorCount] = {"bw", "gray", "16", "32", "64", "128", "256", "24"};

bool ParseInt(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno) return false;
  *out = v;
  return true;
}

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

}  // namespace

int FormatIndexByName(const std::string& name) {
  for (int i = 0; i < kOutputFormatCount; ++i)
    if (name == kFormatNames[i]) return i;
  if (name == "jpeg") return 2;
  if (name == "tiff") return 5;
  return -1;
}

std::string UsageText() {
  return "Usage: quodra-cli [options] -o DIR SOURCE...\n"
         "Converts image files into DIR; existing files are never overwritten\n"
         "(photo.jpg becomes photo_1.jpg, photo_2.jpg, ...).\n"
         "\n"
         "Options:\n"
         "  -o, --output DIR   destination folder (must exist)\n"
         "  -f, --format FMT   original|bmp|jpg|png|gif|tif|pcx|tga|psd|jp2|j2k|dcx|wbmp|pdf|ps\n"
         "                     (default original: each file keeps its format; files of\n"
         "                     formats that cannot be written become JPEG)\n"
         "      --color C      bw|gray|16|32|64|128|256|24 (default 24)\n"
         "      --dpi N        set the resolution to N dots per inch (10..500)\n"
         "      --frame N      read page or frame N of multi-page sources (default 0)\n"
         "  -q, --quiet        no progress bar and no summary\n"
         "  -h, --help         show this help\n"
         "      --version      show the version\n"
         "\n"
         "Written files are listed on standard output, one per line; failures go to\n"
         "standard error as \"PATH: reason\". Exit status: 0 all converted, 1 some source\n"
         "failed, 2 usage error (nothing written). Ctrl+C stops after the current file.\n";
}

bool ParseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  o.Settings.OutputFormat = 0;
  o.Settings.Color = 7;
  int frame = 0;
  bool haveOutput = false;
  std::vector<std::string> sources;
  bool endOfOptions = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      sources.push_back(a);
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inlineValue = true;
      }
    }
    auto takeValue = [&](std::string& out) {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (name == "-h" || name == "--help") {
      o.Help = true;
    } else if (name == "--version") {
      o.Version = true;
    } else if (name == "-q" || name == "--quiet") {
      o.Quiet = true;
    } else if (name == "-o" || name == "--output") {
      if (!takeValue(v)) return false;
      o.Settings.Destination = v;
      haveOutput = true;
    } else if (name == "-f" || name == "--format") {
      if (!takeValue(v)) return false;
      const int idx = FormatIndexByName(v);
      if (idx < 0) {
        error = "unknown format '" + v + "'";
        return false;
      }
      o.Settings.OutputFormat = idx;
    } else if (name == "--color") {
      if (!takeValue(v)) return false;
      int idx = -1;
      for (int c = 0; c < kColorCount; ++c)
        if (v == kColorNames[c]) idx = c;
      if (v == "grey") idx = 1;
      if (idx < 0) {
        error = "unknown colour '" + v + "' (bw, gray, 16, 32, 64, 128, 256 or 24)";
        return false;
      }
      o.Settings.Color = idx;
    } else if (name == "--dpi") {
      long n;
      if (!takeValue(v)) return false;
      if (!ParseInt(v, &n)) {
        error = "--dpi needs a whole number, not '" + v + "'";
        return false;
      }
      o.Settings.SetDPI = true;
      o.Settings.DPI = ClampToBox(int(std::clamp<long>(n, -1000000, 1000000)), 10, 500);
    } else if (name == "--frame") {
      long n;
      if (!takeValue(v)) return false;
      if (!ParseInt(v, &n) || n < 0 || n > 1000000) {
        error = "--frame needs a frame number of 0 or more, not '" + v + "'";
        return false;
      }
      frame = int(n);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (o.Help || o.Version) return true;
  if (!haveOutput || o.Settings.Destination.empty()) {
    error = "no destination folder (-o DIR)";
    return false;
  }
  if (!platform::DirectoryExists(o.Settings.Destination)) {
    error = "destination folder \"" + o.Settings.Destination + "\" does not exist";
    return false;
  }
  if (sources.empty()) {
    error = "no source files";
    return false;
  }
  const int idx = o.Settings.OutputFormat;
  if (idx > 0) {
    const std::string ext = OutputExtension(OutputFormatCaption(idx));
    const TIEFileFormatInfo* e = IEFileFormatInfo(FormatFromExtension(ext));
    if (!e || !e->WriteFunction) {
      error = "writing " + std::string(kFormatNames[idx]) + " files is not available in this build";
      return false;
    }
  }
  for (const auto& s : sources) {
    TSourceFileInfo row;
    SplitPath(s, row);
    row.FrameIndex = frame;
    o.Rows.push_back(row);
  }
  return true;
}

}  // namespace quodra::cli
