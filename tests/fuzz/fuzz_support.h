#pragma once
// What every reader fuzz target shares: small limits, the option byte, a progress context
// whose failures must carry a reason, and the read-write-read check.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/progress.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::fuzz {

/// Small limits keep every iteration fast; the checks that apply them are what is tested.
inline void LowerLimits() {
  TIEGlobalSettings& gs = IEGlobalSettings();
  gs.MaxImageWidth = 4096;
  gs.MaxImageHeight = 4096;
  gs.MaxPixelBytes = int64_t(16) << 20;
}

/// Takes the first byte as the reader options, so that every path is reachable.
inline uint8_t TakeOptions(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  return options;
}

struct Context {
  bool aborting = false;
  std::string error;
  ProgressContext ctx;
  Context() {
    ctx.Aborting = &aborting;
    ctx.Error = &error;
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  /// A failure without a reason is a bug of its own.
  void Check() const {
    if (aborting && error.empty()) __builtin_trap();
  }
};

/// The body of a reader target around its own calls: lowered limits, the option byte taken
/// from the front (when `optionsFirst`; otherwise the whole input is the file, so that a file
/// as it is makes a seed), the rest as a stream, and the picture and params to read into.
struct ReaderTarget {
  uint8_t options;
  /// The input after the option byte.
  const uint8_t* input;
  size_t inputSize;
  TIEMemoryStream stream;
  Context fc;
  TIEBitmap bitmap;
  TIOParams params;

  ReaderTarget(const uint8_t* data, size_t size, bool optionsFirst = true)
      : options(optionsFirst ? TakeOptions(data, size) : 0),
        input(data),
        inputSize(size),
        stream(data, size) {
    LowerLimits();
  }
  ReaderTarget(const ReaderTarget&) = delete;
  ReaderTarget& operator=(const ReaderTarget&) = delete;

  const ProgressContext& ctx() const { return fc.ctx; }
  /// After a read or a write: a failure must carry a reason. True when the step succeeded
  /// (and, for a read, delivered a whole picture).
  bool Checked(bool headerOnly = false) const {
    fc.Check();
    return !fc.aborting && !headerOnly;
  }
  /// Writes the picture by `write(out)` and reads that back by `read(in, back, backParams)`:
  /// both must succeed, and the picture must come back at the size that was read; then
  /// `check(back)` may ask for more.
  template <typename Write, typename ReadBack, typename Check>
  void WriteAndReadBack(Write&& write, ReadBack&& read, Check&& check) {
    TIEMemoryStream out;
    write(out);
    if (fc.aborting) __builtin_trap();
    TIEMemoryStream again(out.Data().data(), out.Data().size());
    TIEBitmap back;
    TIOParams backParams;
    read(again, back, backParams);
    if (fc.aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height())
      __builtin_trap();
    check(back);
  }
  template <typename Write, typename ReadBack>
  void WriteAndReadBack(Write&& write, ReadBack&& read) {
    WriteAndReadBack(write, read, [](const TIEBitmap&) {});
  }
};

}  // namespace quodra::fuzz
