// GIF block structure, colour tables and the guarded decoding of one frame.

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/codec/lzw_gif.h"
#include "formats/gif/gif_internal.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::gif {
namespace {

// Block introducers and the extension labels the parser reads. Any other extension label is
// skipped.
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kComment = 0xFE;

bool ReadByte(TIEStream& s, uint8_t& b) { return s.Read(&b, 1) == 1; }

// Reads 2^bits entries of red, green, blue into a blue-green-red table of `size` entries
// (at least 2^bits; the rest black).
bool ReadTable(TIEStream& s, int bits, size_t size, std::vector<TRGB>& table) {
  // `bits` is 1 to 8, a 3-bit field plus one, so at most 256 entries and 768 bytes fit in `rgb`.
  const int count = 1 << bits;
  uint8_t rgb[256 * 3];
  // The table is cleared before the read, so a truncated table leaves every entry black. Size 256
  // lets any byte index the global table.
  table.assign(std::max(size, size_t(count)), TRGB{});
  if (!s.ReadExact(rgb, size_t(count) * 3)) return false;
  // The file stores red, green, blue, and TRGB is built blue first: bytes 10 20 30 become {30, 20,
  // 10}.
  for (int i = 0; i < count; ++i) table[size_t(i)] = TRGB{rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3]};
  return true;
}

// Walks sub-blocks up to the zero-length one, handing each block to `sink` (may be empty).
// Returns the data bytes seen; `*complete` tells whether the terminator was found.
template <typename Sink>
uint64_t WalkSubBlocks(TIEStream& s, bool* complete, Sink&& sink) {
  uint8_t block[256];
  uint64_t total = 0;
  *complete = false;
  for (;;) {
    uint8_t len = 0;
    if (!ReadByte(s, len)) return total;
    if (len == 0) {
      *complete = true;
      return total;
    }
    // A short block adds its bytes to the total but is not handed to `sink`. The walk then stops
    // without the terminator.
    const size_t got = s.Read(block, len);
    total += got;
    if (got < len) return total;
    sink(block, size_t(len));
  }
}

uint64_t SkipSubBlocks(TIEStream& s, bool* complete) {
  return WalkSubBlocks(s, complete, [](const uint8_t*, size_t) {});
}

}  // namespace

std::string Dimensions(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// A damaged block sets `truncated`, ends the walk and still returns true, keeping what was found.
bool ParseFile(TIEStream& s, int32_t lastKept, File& file, std::string* error) {
  uint8_t header[13];
  const size_t got = s.Read(header, sizeof header);
  // Only the first three bytes are checked; the version bytes are taken as they stand.
  if (got < 3 || std::memcmp(header, "GIF", 3) != 0) {
    *error = "not a GIF file (the GIF signature is missing)";
    return false;
  }
  if (got < sizeof header) {
    *error = "truncated data: the GIF header ends after " + std::to_string(got) + " of 13 bytes";
    return false;
  }
  file.version.assign(reinterpret_cast<const char*>(header), 6);
  file.screenWidth = IEGetLE16(header + 6);
  file.screenHeight = IEGetLE16(header + 8);
  file.backgroundIndex = header[11];
  file.aspect = header[12];
  // Bit 7 of the flags byte marks a global table of 2^((flags & 7) + 1) entries: flags 0x91 give 2
  // bits, so 4 colours.
  if (header[10] & 0x80) {
    file.globalBits = (header[10] & 7) + 1;
    if (!ReadTable(s, file.globalBits, 256, file.globalTable)) {
      *error = "truncated data: the global colour table is incomplete";
      return false;
    }
  }

  // Holds the fields of the latest graphic control until the next image takes them. It is then
  // reset, so each control applies to one image, and a second control before that image replaces
  // the first.
  Frame control;  // graphic control fields waiting for their image
  bool complete = false;
  for (;;) {
    uint8_t b = 0;
    if (!ReadByte(s, b) || b == kTrailer) break;
    if (b == kExtension) {
      uint8_t label = 0;
      if (!ReadByte(s, label)) {
        file.truncated = true;
        break;
      }
      if (label == kGraphicControl) {
        // Only the first sub-block is used for the fields; the later ones are read past.
        bool first = true;
        WalkSubBlocks(s, &complete, [&](const uint8_t* p, size_t n) {
          if (!first) return;
          first = false;
          if (n < 4) return;  // too short to hold the fields: ignored
          control.hasControl = true;
          // Disposal is bits 2 to 4 of the packed byte and transparency is bit 0, followed by the
          // 16-bit little-endian delay and the index.
          control.disposal = uint8_t((p[0] >> 2) & 7);
          control.transparent = (p[0] & 1) != 0;
          control.delay = IEGetLE16(p + 1);
          control.transparentIndex = p[3];
        });
      } else if (label == kComment) {
        WalkSubBlocks(s, &complete, [&](const uint8_t* p, size_t n) {
          // Each sub-block of a comment becomes its own entry, and blocks starting with a zero
          // byte are dropped.
          if (p[0] != 0) file.comments.emplace_back(reinterpret_cast<const char*>(p), n);
        });
      } else {
        SkipSubBlocks(s, &complete);
      }
      if (!complete) {
        file.truncated = true;
        break;
      }
    } else if (b == kImage) {
      uint8_t d[9];
      if (!s.ReadExact(d, sizeof d)) {
        file.truncated = true;
        break;
      }
      // Every image is counted, even past `lastKept`, so imageCount is the file's total when the
      // walk reaches its end.
      const int32_t index = file.imageCount++;
      const bool keep = index <= lastKept;
      Frame frame = control;
      control = Frame{};
      frame.left = IEGetLE16(d);
      frame.top = IEGetLE16(d + 2);
      frame.width = IEGetLE16(d + 4);
      frame.height = IEGetLE16(d + 6);
      frame.interlaced = (d[8] & 0x40) != 0;
      bool ok = true;
      if (d[8] & 0x80) {
        frame.localBits = (d[8] & 7) + 1;
        // Only as many entries as the file holds: the frames kept in memory stay in
        // proportion to the file.
        ok = ReadTable(s, frame.localBits, 0, frame.localTable);
      }
      uint8_t codeSize = 0;
      if (ok && ReadByte(s, codeSize)) {
        // dataOffset points at the code size byte, where DecodeFrame later places the decoder.
        frame.dataOffset = s.Position() - 1;
        frame.minCodeSize = codeSize;
        frame.dataBytes = SkipSubBlocks(s, &frame.complete);
      }
      const bool whole = ok && frame.complete;
      // A damaged frame is still kept, so asking for it gets a specific error from DecodeFrame.
      // dataOffset stays -1 when the local table or the code size byte is cut off.
      if (keep) file.frames.push_back(std::move(frame));
      if (!whole) {
        file.truncated = true;
        break;
      }
    }
    // Any other byte between blocks is skipped.
  }
  return true;
}

// The returned bit count tells how many of the 256 entries belong to the table.
int FrameTable(const File& file, const Frame& frame, TRGB* table) {
  if (frame.localBits) {
    // A local table holds only 2^localBits entries, so the rest of the 256 entries are cleared
    // first.
    std::fill(table, table + 256, TRGB{});
    std::copy(frame.localTable.begin(), frame.localTable.end(), table);
    return frame.localBits;
  }
  if (file.globalBits) {
    // The global table always has 256 entries, the unused ones black.
    std::copy(file.globalTable.begin(), file.globalTable.end(), table);
    return file.globalBits;
  }
  // No table at all: the indices are grey levels, as other decoders show such files.
  for (int i = 0; i < 256; ++i) table[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  return 8;
}

TIEPixelFormat FramePixelFormat(const TRGB* table, int bits, bool native) {
  // Gives ie1g only for a 2-entry table of black then white; white then black stays in colour or
  // palette.
  if (bits == 1 && table[0] == TRGB{0, 0, 0} && table[1] == TRGB{255, 255, 255}) return ie1g;
  return native ? ie8p : ie24RGB;
}

bool DecodeFrame(TIEStream& s, const File& file, const Frame& frame, int32_t index,
                 int64_t extraBytes, const TIOParams& params, std::vector<uint8_t>& indices,
                 std::string* error) {
  const std::string name = "frame " + std::to_string(index);
  const int64_t w = frame.width, h = frame.height;
  // The guards run from cheapest to costliest, all before any pixel memory is taken.
  if (frame.dataOffset < 0) {
    *error = "truncated data: the image data of " + name + " are missing";
    return false;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (w > gs.MaxImageWidth || h > gs.MaxImageHeight) {
    *error = "GIF " + name + " of " + Dimensions(w, h) + " pixels exceeds the limit of " +
             Dimensions(gs.MaxImageWidth, gs.MaxImageHeight);
    return false;
  }
  TRGB table[256];
  const int bits = FrameTable(file, frame, table);
  const int64_t follow = s.Size() - frame.dataOffset;
  // A side over 65000 with under 2000 bytes from the data start to the end of the stream counts as
  // corrupt, unless the frame would be 1-bit.
  if ((w > 65000 || h > 65000) && FramePixelFormat(table, bits, false) != ie1g && follow < 2000) {
    *error = "corrupt file: " + name + " of " + Dimensions(w, h) + " pixels with only " +
             std::to_string(follow) + " bytes after it";
    return false;
  }
  // For code sizes 2 to 9, a frame that claims more pixels than dataBytes can describe is
  // rejected. With complete sub-blocks this counts as corruption, otherwise as truncation.
  if (frame.minCodeSize >= 2 && frame.minCodeSize <= 9) {
    const uint64_t most = GifLzwMaxPixels(frame.dataBytes, frame.minCodeSize);
    if (uint64_t(w * h) > most) {
      *error = std::string(frame.complete ? "corrupt file: " : "truncated data: ") + name +
               " declares " + Dimensions(w, h) + " pixels, but its " +
               std::to_string(frame.dataBytes) + " bytes of image data can hold at most " +
               std::to_string(most);
      return false;
    }
  }
  // One index byte per pixel plus what the caller will allocate: 1000 x 1000 with 3,000,000 extra
  // bytes needs 4,000,000.
  const int64_t bytes = w * h + extraBytes;
  if (bytes > gs.MaxPixelBytes) {
    *error = "GIF " + name + " of " + Dimensions(w, h) + " pixels needs " + std::to_string(bytes) +
             " bytes, more than the limit of " + std::to_string(gs.MaxPixelBytes);
    return false;
  }
  try {
    indices.assign(size_t(w * h), 0);
  } catch (const std::bad_alloc&) {
    *error = "out of memory for GIF " + name + " of " + Dimensions(w, h) + " pixels";
    return false;
  }
  // A decoder set in the params takes precedence over the installed one.
  TIEGifLzwDecompressFunction decode = params.GIF_LzwDecompressor;
  if (!decode) decode = IEGifLzwCoders().Decompress;
  if (!decode) {
    *error = "no GIF LZW decoder is installed";
    return false;
  }
  // The stream has moved on since ParseFile, so it is placed back at the code size byte for the
  // decoder.
  if (!s.Seek(frame.dataOffset)) {
    *error = "cannot seek to the image data of " + name;
    return false;
  }
  int64_t pixels = 0;
  std::string why;
  if (!decode(s, int32_t(h), int32_t(w), indices.data(), frame.interlaced, &pixels, &why)) {
    *error = name + ": " + (why.empty() ? "the image data cannot be decoded" : why);
    return false;
  }
  // A decode that succeeds with fewer pixels than declared still fails. With w = 100 and 2550
  // pixels, 25 rows are whole, so rows 26 to h are reported missing. Interlaced frames report only
  // a count, because their rows arrive out of order.
  if (pixels < w * h) {
    const std::string what = frame.complete ? "incomplete image data: " : "truncated data: ";
    const int64_t rows = pixels / w;
    if (frame.interlaced)
      *error = what + std::to_string(h - rows) + " of " + std::to_string(h) +
               " rows of interlaced " + name + " missing";
    else
      *error = what + "rows " + std::to_string(rows + 1) + " to " + std::to_string(h) + " of " +
               name + " missing";
    return false;
  }
  return true;
}

void SetFileParams(const File& file, TIOParams& params) {
  params.GIF_Version = file.version;
  params.GIF_ScreenWidth = file.screenWidth;
  params.GIF_ScreenHeight = file.screenHeight;
  params.GIF_PixelAspect = file.aspect;
  // The background comes from the global table only; without one, GIF_Background keeps its
  // previous value. Any index is in range, as that table has 256 entries.
  if (file.globalBits) params.GIF_Background = file.globalTable[file.backgroundIndex];
  params.SetDpi(IEGlobalSettings().DefaultDPI);
  params.SamplesPerPixel = 1;
  params.GIF_Comments = file.comments;
  params.ImageCount = file.imageCount;
  params.GIF_ImageCount = file.imageCount;
}

void SetFrameParams(const File& file, const Frame& frame, TIOParams& params) {
  TRGB table[256];
  const int bits = FrameTable(file, frame, table);
  params.GIF_XPosition = frame.left;
  params.GIF_YPosition = frame.top;
  params.GIF_Interlaced = frame.interlaced;
  params.GIF_Transparent = frame.transparent;
  // Without a graphic control, GIF_TransparentColor keeps its previous value. With one, the index
  // is looked up in the frame's table even when transparency is off.
  if (frame.hasControl) params.GIF_TransparentColor = table[frame.transparentIndex];
  // A frame without graphic control has no transparency, no delay and no disposal.
  params.GIF_DelayTime = frame.delay;
  params.GIF_Disposal = frame.disposal;
  params.Width = params.OriginalWidth = frame.width;
  params.Height = params.OriginalHeight = frame.height;
  params.BitsPerSample = bits;
  // The colour map holds the table's 2^bits entries, for example 16 for a 4-bit local table.
  params.ColorMap.assign(table, table + (1 << bits));
  params.ColorMapCount = 1 << bits;
}

}  // namespace quodra::gif
