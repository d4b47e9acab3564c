#pragma once
// Shared helpers of the test suite: temporary folders, files, external decoders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/progress.h"
#include "image/tiebitmap.h"

namespace quodra::test {

namespace fs = std::filesystem;

/// A progress context with its own abort flag and failure reason, for calling readers and
/// writers directly.
struct Io {
  bool aborting = false;
  std::string error;
  ProgressContext ctx;
  Io() {
    ctx.Aborting = &aborting;
    ctx.Error = &error;
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
};

/// A fresh folder removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }

 private:
  fs::path m_path;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string FixturePath(const std::string& relative);

/// Runs a shell command; returns its exit status and stores standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
bool HaveCommand(const std::string& name);
std::string ShellQuote(const std::string& s);

/// Debian's python3 with Pillow, the independent decoder of most tests.
bool HavePillow();
/// A picture decoded by an independent decoder, as 8-bit RGBA rows top-down.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::string mode;  // the decoder's own name of the stored layout ("P", "RGB", "1", ...)
  std::vector<uint8_t> rgba;
  const uint8_t* Pixel(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
/// Decodes with Pillow; false (with a message in `error`) when Pillow cannot open the file.
bool DecodeWithPillow(const std::string& path, DecodedImage& out, std::string* error = nullptr);
/// Decodes the first picture of a file with ImageMagick (identify and convert).
bool DecodeWithMagick(const std::string& path, DecodedImage& out);
/// Runs a small Python program (with Pillow available); returns its exit status.
int RunPython(const std::string& program, std::string* output = nullptr);
/// The same with command-line arguments (sys.argv[1:]).
int RunPython(const std::string& program, const std::vector<std::string>& args,
              std::string* output = nullptr);

/// A deterministic test picture: smooth gradients with some hard edges.
void MakeTestImage(TIEBitmap& bitmap, int width, int height, TIEPixelFormat pf = ie24RGB,
                   uint32_t seed = 1);

}  // namespace quodra::test
