#pragma once
// What every reader fuzz target shares: small limits, the option byte, and a progress
// context whose failures must carry a reason.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/progress.h"
#include "image/global_settings.h"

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

}  // namespace quodra::fuzz
