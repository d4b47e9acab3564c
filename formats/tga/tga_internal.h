#pragma once
// Sizes and field offsets of the TGA 2.0 file, shared by the reader and the writer.

#include <cstdint>

namespace quodra::tga {

constexpr int kHeaderSize = 18;
constexpr int kExtensionSize = 495;
constexpr int kFooterSize = 26;
constexpr char kSignature[] = "TRUEVISION-XFILE";  // 16 letters, then "." and a 0 byte

// Image types; bit 3 marks run-length coding.
constexpr uint8_t kColourMapped = 1;
constexpr uint8_t kTrueColour = 2;
constexpr uint8_t kGrey = 3;
constexpr uint8_t kRunLength = 8;

// Descriptor byte.
constexpr uint8_t kAlphaBitsMask = 0x0F;
constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopDown = 0x20;

// Extension area fields.
constexpr int kExtAuthor = 2;
constexpr int kExtDate = 367;  // month, day, year, hour, minute, second
constexpr int kExtJobName = 379;
constexpr int kExtKeyColour = 470;
constexpr int kExtAspect = 474;
constexpr int kExtGamma = 478;
constexpr int kTextField = 41;  // 40 characters and the closing 0

}  // namespace quodra::tga
