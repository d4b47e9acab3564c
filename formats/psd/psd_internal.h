#pragma once
// Numbers of the Photoshop file shared by the reader and the writer. All fields big-endian.

#include <cstdint>

namespace quodra::psd {

constexpr int kHeaderSize = 26;
constexpr char kSignature[] = "8BPS";
constexpr char kResourceSignature[] = "8BIM";

enum ColourMode : uint16_t {
  kBitmap = 0,
  kGrey = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9,
};

constexpr uint16_t kResolutionInfo = 1005;
constexpr uint16_t kTransparencyIndex = 1047;
constexpr uint16_t kVersionInfo = 1057;

// Photoshop's own size limits: 30000 pixels a side for PSD, 300000 for PSB.
constexpr int64_t kMaxSidePsd = 30000;
constexpr int64_t kMaxSidePsb = 300000;

}  // namespace quodra::psd
