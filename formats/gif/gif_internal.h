#pragma once
// Pieces shared by the GIF reader and its frame composition.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/progress.h"
#include "image/ie_types.h"

namespace quodra {
class TIEBitmap;
class TIOParams;
class TIEStream;
}  // namespace quodra

namespace quodra::gif {

/// One image descriptor with what precedes it (its graphic control extension) and where
/// its data are.
struct Frame {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int localBits = 0;             // 0: no local colour table
  std::vector<TRGB> localTable;  // 2^localBits entries, blue-green-red
  bool hasControl = false;
  uint8_t disposal = 0;
  bool transparent = false;
  uint8_t transparentIndex = 0;
  uint16_t delay = 0;
  int64_t dataOffset = -1;       // the minimum code size byte; -1 when the file ends before
  int minCodeSize = 0;
  uint64_t dataBytes = 0;        // code bytes in the sub-blocks
  bool complete = false;         // the sub-blocks end with their zero-length block

  int64_t Pixels() const { return int64_t(width) * height; }
};

/// What a walk over the whole file found.
struct File {
  std::string version;
  int32_t screenWidth = 0, screenHeight = 0;
  uint8_t backgroundIndex = 0;
  uint8_t aspect = 0;
  int globalBits = 0;             // 0: no global colour table
  std::vector<TRGB> globalTable;  // 256 entries when present
  std::vector<Frame> frames;      // the first ones, up to the index asked for
  int32_t imageCount = 0;
  std::vector<std::string> comments;
  bool truncated = false;         // the data end inside a block
};

/// Walks every block of the file from the stream's position, keeping frames 0 to `lastKept`
/// in `file.frames`; the end of the data counts as the trailer. False, with a reason, only
/// when the signature or the header is missing.
bool ParseFile(TIEStream& stream, int32_t lastKept, File& file, std::string* error);

/// The frame's colour table (local, else global, else a grey ramp for files with none):
/// 256 entries in `table`; returns its bit count (1 to 8).
int FrameTable(const File& file, const Frame& frame, TRGB* table);

/// The pixel format a frame is delivered in: ie1g for a 1-bit black, white table; ie8p
/// when native formats are asked for; ie24RGB otherwise.
TIEPixelFormat FramePixelFormat(const TRGB* table, int bits, bool native);

/// Decodes frame `index` into `indices` (width x height bytes, top row first) after the
/// size guards: the global limits, `extraBytes` more of pixel memory that the caller will
/// allocate, and the most pixels the frame's data can describe. Truncated or short data
/// fail with the rows that are missing.
bool DecodeFrame(TIEStream& stream, const File& file, const Frame& frame, int32_t index,
                 int64_t extraBytes, const TIOParams& params, std::vector<uint8_t>& indices,
                 std::string* error);

/// Sets the params that describe the file (signature, screen, background, comments, counts,
/// resolution) and those of `frame`.
void SetFileParams(const File& file, TIOParams& params);
void SetFrameParams(const File& file, const Frame& frame, TIOParams& params);

/// Reads frame `index` alone (raw) and sets the params that describe it.
void ReadRawFrame(TIEStream& stream, const File& file, int32_t index, TIEBitmap& bitmap,
                  bool ignoreTransparency, std::unique_ptr<TIEBitmap>* mask,
                  const ProgressContext& ctx, TIOParams& params);
/// Composes frames 0 to `index` (clamped to the last one) on the logical screen, or with
/// `headerOnly` only sets the params such a read gives; see gif.h.
void ComposeFrames(TIEStream& stream, const File& file, int32_t index, TIEBitmap& bitmap,
                   bool headerOnly, const ProgressContext& ctx, TIOParams& params);
/// False, after ctx.Fail, when the file has no frame `index`.
bool FrameExists(const File& file, int32_t index, const ProgressContext& ctx);

/// "W x H".
std::string Dimensions(int64_t width, int64_t height);

}  // namespace quodra::gif
