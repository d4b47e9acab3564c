/*
 * Shared helpers for the format tests: in-memory write and read through a format's functions with
 * the error state captured, damaged-file construction and checking, synthetic pictures, temporary
 * directories and file I/O, and shell commands that run Python with Pillow or ImageMagick as
 * reference decoders. A typical check writes a bitmap with WriteToBytes, damages the bytes with
 * Cut or With and expects ExpectEachFails to see the right message. Another route writes a file,
 * decodes it with DecodeWithPillow or DecodeWithMagick, and compares the RGBA result against the
 * bitmap with ExpectSamePixels.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

#include "image/global_settings.h"
#include "image/tioparams.h"

namespace quodra::test {

namespace {
// The test program is not built beside the camera raw decoder, where it is looked for.
[[maybe_unused]] const bool kRawDecoderSet = [] {
  // Runs during static initialisation, so the decoder path is set before any test starts.
  IEGlobalSettings().RawDecoder = QUODRA_RAW_DECODER;
  return true;
}();
}  // namespace

std::vector<uint8_t> WriteToBytes(TIEWriteFunction write, TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  Io io;
  write(stream, bitmap, params, io.ctx);
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

bool ReadFromBytes(TIEReadFunction read, const std::vector<uint8_t>& bytes, TIEBitmap& bitmap,
                   TIOParams& params, std::string* error, bool headerOnly) {
  TIEMemoryStream in(bytes.data(), bytes.size());
  Io io;
  read(in, bitmap, params, io.ctx, headerOnly);
  if (error) *error = io.error;
  // Holds every reader to the rule that it aborts exactly when it reports an error message.
  EXPECT_EQ(io.aborting, !io.error.empty());
  return !io.aborting;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t n) {
  // n must not exceed bytes.size(); nothing here checks it.
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
  // bytes arrives by value, so the caller's vector is left unchanged and only the copy carries the
  // damage.
  bytes[at] = value;
  return bytes;
}

void ExpectEachFails(TIEReadFunction read, const std::vector<DamagedFile>& files) {
  for (const DamagedFile& f : files) {
    TIEBitmap b;
    TIOParams p;
    std::string error;
    EXPECT_FALSE(ReadFromBytes(read, f.bytes, b, p, &error)) << f.name;
    // The expected reason only has to appear somewhere in the error text.
    EXPECT_NE(error.find(f.reason), std::string::npos) << f.name << ": " << error;
  }
}

void ExpectSamePixels(const TIEBitmap& ours, const DecodedImage& decoded, const std::string& what,
                      const TIEBitmap* alpha, int tolerance) {
  ASSERT_EQ(ours.Width(), decoded.width) << what;
  ASSERT_EQ(ours.Height(), decoded.height) << what;
  int bad = 0;
  // Both loops stop after five mismatches so one bad picture does not flood the output.
  for (int y = 0; y < decoded.height && bad < 5; ++y)
    for (int x = 0; x < decoded.width && bad < 5; ++x) {
      const TRGB c = ours.GetPixelRGB(x, y);
      // With no alpha bitmap the decoder's alpha is expected to be fully opaque, 255.
      const uint8_t a = alpha ? alpha->ScanLine(y)[x] : 255;
      const uint8_t* p = decoded.Pixel(x, y);
      // Colour channels may differ by tolerance, but alpha must match exactly; the decoded bytes
      // are in R, G, B, A order.
      if (std::abs(p[0] - c.r) > tolerance || std::abs(p[1] - c.g) > tolerance ||
          std::abs(p[2] - c.b) > tolerance || p[3] != a) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int(c.r) << " "
                      << int(c.g) << " " << int(c.b) << " " << int(a) << ", the decoder says "
                      << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
        ++bad;
      }
    }
}

void Smooth(TIEBitmap& bitmap, int width, int height) {
  bitmap.Allocate(width, height, ie24RGB);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Byte 0 of an ie24RGB pixel is blue; 128 plus or minus 100 stays inside 28..228, so the
      // cast never wraps.
      row[3 * x] = uint8_t(128 + 100 * std::sin((x + 2 * y) / 9.0));
      // std::max keeps the divisor at least 1 for a one-row or one-column picture.
      row[3 * x + 1] = uint8_t(y * 255 / std::max(height - 1, 1));
      row[3 * x + 2] = uint8_t(x * 255 / std::max(width - 1, 1));
    }
  }
}

TIOParams Depth(int bits, int samples) {
  TIOParams p;
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  return p;
}

void MakeFewColours(TIEBitmap& bitmap, int width, int height, int colours, uint32_t seed,
                    int longestRun) {
  bitmap.Allocate(width, height, ie24RGB);
  std::mt19937 rng(seed);
  const auto colour = [](int c) {
    // Colour c is derived arithmetically and the uint8_t casts wrap, so with more than nine
    // colours some components repeat modulo 256.
    return TRGB{uint8_t(c * 29 + 3), uint8_t(255 - c * 11), uint8_t(c * 53)};
  };
  const auto set = [&bitmap](int x, int y, TRGB c) {
    reinterpret_cast<TRGB*>(bitmap.ScanLine(y))[x] = c;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width;) {
      const int c = int(rng() % colours);
      // One draw in three starts a run of 1 to longestRun pixels of the same colour, clipped at
      // the row end.
      const int run = rng() % 3 == 0 ? int(rng() % longestRun) + 1 : 1;
      for (int k = 0; k < run && x < width; ++k, ++x) set(x, y, colour(c));
    }
  // Writes each colour index once into the first pixels, so every colour appears when the picture
  // is large enough; with 4 colours and width 3 these are (0,0), (1,0), (2,0) and (0,1).
  for (int c = 0; c < colours && c < width * height; ++c) set(c % width, c / width, colour(c));
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quodra-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  fs::remove_all(m_path, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string FixturePath(const std::string& relative) {
  return std::string(QUODRA_FIXTURES) + "/" + relative;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    if (output) output->append(buf.data(), n);
  int status = pclose(p);
  // -1 covers both a failed popen and a command that did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Each quote becomes close-quote, escaped quote, reopen: it's turns into 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

bool HaveCommand(const std::string& name) {
  return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

int RunPython(const std::string& program, std::string* output) { return RunPython(program, {}, output); }

int RunPython(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  std::string command = "/usr/bin/python3 -c " + ShellQuote(program);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return RunCommand(command + " 2>&1", output);
}

bool HavePillow() {
  // The static caches the result, so Python is probed once per test run.
  static const bool have = RunPython("import PIL") == 0;
  return have;
}

bool DecodeWithPillow(const std::string& path, DecodedImage& out, std::string* error) {
  TempDir tmp;
  const std::string raw = tmp / "decoded.raw";
  // The script writes the picture converted to RGBA into the second argument and prints width,
  // height and original mode on stdout.
  const std::string program =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.load()\n"
      "mode = im.mode\n"
      "rgba = im.convert('RGBA')\n"
      "open(sys.argv[2], 'wb').write(rgba.tobytes())\n"
      "print(im.size[0], im.size[1], mode)\n";
  std::string text;
  int rc = RunCommand("/usr/bin/python3 -c " + ShellQuote(program) + " " + ShellQuote(path) +
                          " " + ShellQuote(raw) + " 2>&1",
                      &text);
  if (rc != 0) {
    if (error) *error = text;
    return false;
  }
  char mode[32] = {};
  // %31s leaves room for the terminator in the 32-byte mode buffer.
  if (std::sscanf(text.c_str(), "%d %d %31s", &out.width, &out.height, mode) != 3) {
    if (error) *error = text;
    return false;
  }
  out.mode = mode;
  out.rgba = ReadFileBytes(raw);
  // Succeeds only if the raw file holds exactly four bytes per pixel.
  return out.rgba.size() == size_t(out.width) * out.height * 4;
}

bool DecodeWithMagick(const std::string& path, DecodedImage& out) {
  // The [0] suffix makes ImageMagick read only the first image of a multi-image file.
  const std::string first = ShellQuote(path + "[0]");
  std::string size;
  if (RunCommand("identify -format '%w %h' " + first + " 2>/dev/null", &size) != 0 ||
      std::sscanf(size.c_str(), "%d %d", &out.width, &out.height) != 2)
    return false;
  // The raw output is written beside the input file, not in a temporary directory.
  const std::string raw = path + ".rgba";
  if (RunCommand("convert " + first + " -depth 8 rgba:" + ShellQuote(raw) + " 2>/dev/null") != 0) return false;
  out.rgba = ReadFileBytes(raw);
  return out.rgba.size() == size_t(out.width) * out.height * 4;
}

void MakeTestImage(TIEBitmap& bitmap, int width, int height, TIEPixelFormat pf, uint32_t seed) {
  bitmap.Allocate(width, height, ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Red ramps across, green ramps down, blue alternates 40/200 in 8x8 squares, with random
      // blue where (7x + 3y) is a multiple of 31.
      int r = width > 1 ? x * 255 / (width - 1) : 0;
      int g = height > 1 ? y * 255 / (height - 1) : 0;
      int b = ((x / 8 + y / 8) % 2) ? 200 : 40;
      if ((x * 7 + y * 3) % 31 == 0) b = int(rng() & 0xFF);
      row[x * 3 + 0] = uint8_t(b);
      row[x * 3 + 1] = uint8_t(g);
      row[x * 3 + 2] = uint8_t(r);
    }
  }
  // The picture is built in ie24RGB and only then converted to the requested format.
  if (pf != ie24RGB) bitmap.SetPixelFormat(pf);
}

}  // namespace quodra::test
