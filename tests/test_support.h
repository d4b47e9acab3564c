#pragma once
// Shared helpers of the test suite: temporary folders, files, external decoders.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "formats/progress.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::test {

namespace fs = std::filesystem;

/// A progress context with its own abort flag and failure reason, for calling readers and
/// writers directly.
struct Io : ProgressOutcome {
  ProgressContext ctx = Context();
  Io() = default;
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
};

/// Writes with a writer of the registry's shape into memory; the write must succeed.
std::vector<uint8_t> WriteToBytes(TIEWriteFunction write, TIEBitmap& bitmap, TIOParams& params);
/// Reads `bytes` with a reader of the registry's shape; a failure must carry a reason, which
/// `error` (when given) receives. True on success.
bool ReadFromBytes(TIEReadFunction read, const std::vector<uint8_t>& bytes, TIEBitmap& bitmap,
                   TIOParams& params, std::string* error = nullptr, bool headerOnly = false);

/// A damaged file and words that its reader's failure must contain.
struct DamagedFile {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* reason;
};
/// The first `n` bytes of `bytes`.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t n);
/// `bytes` with the byte at `at` set to `value`.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value);
/// Each file fails to read with `read`, with a reason that contains its words.
void ExpectEachFails(TIEReadFunction read, const std::vector<DamagedFile>& files);

/// A stream that takes `room` bytes and then refuses to write, as a full disk does.
class FullDisk final : public TIEStream {
 public:
  explicit FullDisk(size_t room) : m_room(room) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t n) override {
    const size_t took = std::min(n, m_room);
    m_room -= took;
    m_pos += int64_t(took);
    return took;
  }
  bool Seek(int64_t) override { return false; }
  int64_t Position() const override { return m_pos; }
  int64_t Size() const override { return m_pos; }

 private:
  size_t m_room;
  int64_t m_pos = 0;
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

/// Every pixel of `ours` equals the independent decoder's: the colour within `tolerance`, and
/// exactly the alpha of `alpha` (255 without it). The sizes must match; at most five
/// differing pixels are named.
void ExpectSamePixels(const TIEBitmap& ours, const DecodedImage& decoded, const std::string& what,
                      const TIEBitmap* alpha = nullptr, int tolerance = 0);

/// A picture of exactly `colours` distinct colours, in runs of up to `longestRun` pixels,
/// single pixels and pairs, with every colour present: exact palettes, every kind of packet.
void MakeFewColours(TIEBitmap& bitmap, int width, int height, int colours, uint32_t seed,
                    int longestRun);

/// A photograph-like picture for lossy coding: smooth colour changes and soft detail.
void Smooth(TIEBitmap& bitmap, int width, int height);

/// Params asking for `bits` per sample and `samples` per pixel.
TIOParams Depth(int bits, int samples);

/// A deterministic test picture: smooth gradients with some hard edges.
void MakeTestImage(TIEBitmap& bitmap, int width, int height, TIEPixelFormat pf = ie24RGB,
                   uint32_t seed = 1);

/// A run host for tests that drive the batch run without a window: answers every question
/// with Yes, keeps the messages shown, and asks to cancel once a row of the given name starts.
class QuietRunHost : public IRunHost {
 public:
  std::vector<TRunMessage> shown;
  std::string cancelDuring;
  bool cancel = false;
  void ShowMessage(const TRunMessage& m) override { shown.push_back(m); }
  bool Ask(const TRunMessage&) override { return true; }
  void ShowRunState(int64_t) override {}
  void UpdateRunProgress(const std::string& text, int64_t) override {
    if (!cancelDuring.empty() && text == cancelDuring) cancel = true;
  }
  void HideRunState() override {}
  void ProcessPendingEvents() override {}
  bool CancelRequested() const override { return cancel; }
  void SetCancelRequested(bool v) override { cancel = v; }
};

}  // namespace quodra::test
