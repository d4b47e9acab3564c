#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/gif/gif.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

struct ReadResult {
  bool ok = false;
  std::string error;
  std::vector<int> progress;
};

ReadResult Read(const std::vector<uint8_t>& bytes, TIEBitmap& b, TIOParams& p,
                bool headerOnly = false) {
  TIEMemoryStream s(bytes.data(), bytes.size());
  test::Io io;
  ReadResult r;
  io.ctx.Callback = [&r](void*, int percent) { r.progress.push_back(percent); };
  GifReadFunction(s, b, p, io.ctx, headerOnly);
  r.ok = !io.aborting;
  r.error = io.error;
  if (!r.ok) {
    EXPECT_FALSE(r.error.empty()) << "a failure without a reason";
  }
  return r;
}

ReadResult ReadFile(const std::string& name, TIEBitmap& b, TIOParams& p, int frame = 0,
                    bool raw = false) {
  p.SetImageIndex(frame);
  p.GIF_RawFrames = raw ? 1 : 0;
  return Read(test::ReadFileBytes(test::FixturePath("gif/" + name)), b, p);
}

// --- A small GIF builder for the cases the fixtures do not show exactly. -----------------

struct FrameSpec {
  int x = 0, y = 0, w = 1, h = 1;
  std::vector<uint8_t> px;     // w x h indices, top row first
  std::vector<uint8_t> local;  // red, green, blue triples; empty: no local table
  bool interlaced = false;
  int disposal = -1;           // -1: no graphic control extension
  int transparent = -1;
  int delay = 0;
};

void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

int TableBits(size_t entries) {
  int bits = 1;
  while ((size_t(1) << bits) < entries) ++bits;
  return bits;
}

std::vector<uint8_t> BuildGif(int sw, int sh, const std::vector<uint8_t>& global, int background,
                              const std::vector<FrameSpec>& frames,
                              const std::vector<std::vector<std::string>>& comments = {}) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, sw);
  Put16(b, sh);
  const int gbits = global.empty() ? 0 : TableBits(global.size() / 3);
  b.push_back(global.empty() ? 0 : uint8_t(0x80 | ((gbits - 1) << 4) | (gbits - 1)));
  b.push_back(uint8_t(background));
  b.push_back(0);
  if (gbits) {
    b.insert(b.end(), global.begin(), global.end());
    b.resize(b.size() + (size_t(3) << gbits) - global.size(), 0);
  }
  for (const auto& block : comments) {
    b.insert(b.end(), {0x21, 0xFE});
    for (const auto& text : block) {
      b.push_back(uint8_t(text.size()));
      b.insert(b.end(), text.begin(), text.end());
    }
    b.push_back(0);
  }
  for (const FrameSpec& f : frames) {
    if (f.disposal >= 0) {
      b.insert(b.end(), {0x21, 0xF9, 4, uint8_t((f.disposal << 2) | (f.transparent >= 0)),
                         uint8_t(f.delay), uint8_t(f.delay >> 8),
                         uint8_t(f.transparent >= 0 ? f.transparent : 0), 0});
    }
    b.push_back(0x2C);
    Put16(b, f.x);
    Put16(b, f.y);
    Put16(b, f.w);
    Put16(b, f.h);
    const int lbits = f.local.empty() ? 0 : TableBits(f.local.size() / 3);
    b.push_back(uint8_t((lbits ? 0x80 | (lbits - 1) : 0) | (f.interlaced ? 0x40 : 0)));
    if (lbits) {
      b.insert(b.end(), f.local.begin(), f.local.end());
      b.resize(b.size() + (size_t(3) << lbits) - f.local.size(), 0);
    }
    TIEMemoryStream data;
    EXPECT_TRUE(GifLzwCompress(data, f.h, f.w, lbits ? lbits : std::max(gbits, 2), f.px.data(),
                               f.interlaced));
    b.insert(b.end(), data.Data().begin(), data.Data().end());
  }
  b.push_back(0x3B);
  return b;
}

FrameSpec Solid(int x, int y, int w, int h, uint8_t index, int disposal = 1) {
  FrameSpec f;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  f.px.assign(size_t(w) * h, index);
  f.disposal = disposal;
  return f;
}

// Red, green, blue, white, black, then grey.
const std::vector<uint8_t> kTable = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0,
                                     128, 128, 128, 10, 20, 30, 40, 50, 60};
const TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0}, kGrey{128, 128, 128};

TRGB At(const TIEBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }
uint8_t AlphaAt(const TIEBitmap& b, int x, int y) {
  return b.AlphaChannel() ? b.AlphaChannel()->ScanLine(y)[x] : 255;
}

// --- Other decoders' composed frames. ----------------------------------------------------

std::vector<DecodedImage> SplitFrames(const std::string& sizes, const std::vector<uint8_t>& bytes) {
  std::vector<DecodedImage> frames;
  std::istringstream lines(sizes);
  size_t at = 0;
  DecodedImage d;
  while (lines >> d.width >> d.height) {
    const size_t n = size_t(d.width) * d.height * 4;
    if (at + n > bytes.size()) break;
    d.rgba.assign(bytes.begin() + long(at), bytes.begin() + long(at + n));
    at += n;
    frames.push_back(d);
  }
  return frames;
}

// Pillow's ImageSequence with convert('RGBA') composes every frame over the ones before.
std::vector<DecodedImage> PillowFrames(const std::string& path) {
  TempDir tmp;
  const std::string raw = tmp / "frames.raw";
  const std::string program =
      "import sys\n"
      "from PIL import Image, ImageSequence\n"
      "im = Image.open(sys.argv[1])\n"
      "out = open(sys.argv[2], 'wb')\n"
      "for f in ImageSequence.Iterator(im):\n"
      "    r = f.convert('RGBA')\n"
      "    out.write(r.tobytes())\n"
      "    print(r.size[0], r.size[1])\n";
  std::string text;
  if (test::RunPython(program, {path, raw}, &text) != 0) {
    ADD_FAILURE() << text;
    return {};
  }
  return SplitFrames(text, test::ReadFileBytes(raw));
}

// ImageMagick's -coalesce; it clears to transparent where disposal asks for the background.
std::vector<DecodedImage> MagickFrames(const std::string& path) {
  TempDir tmp;
  const std::string raw = tmp / "frames.rgba";
  std::string sizes;
  if (test::RunCommand("convert " + test::ShellQuote(path) + " -coalesce -format '%w %h\\n' info:",
                       &sizes) != 0 ||
      test::RunCommand("convert " + test::ShellQuote(path) + " -coalesce -depth 8 rgba:" +
                       test::ShellQuote(raw)) != 0) {
    ADD_FAILURE() << "ImageMagick cannot coalesce " << path;
    return {};
  }
  return SplitFrames(sizes, test::ReadFileBytes(raw));
}

// Our composed frame against another decoder's: opaque pixels agree exactly. With
// `checkClear`, pixels we leave transparent (never drawn, or cleared by disposal) are
// transparent there too; Pillow 9 is not asked that, since it paints cleared areas opaque
// and takes their colour from the wrong table.
void ExpectSameComposition(const TIEBitmap& ours, const DecodedImage& other, bool checkClear,
                           const std::string& what) {
  ASSERT_EQ(ours.Width(), other.width) << what;
  ASSERT_EQ(ours.Height(), other.height) << what;
  int mismatches = 0;
  for (int y = 0; y < other.height && mismatches < 5; ++y)
    for (int x = 0; x < other.width && mismatches < 5; ++x) {
      const uint8_t* p = other.Pixel(x, y);
      const TRGB c = At(ours, x, y);
      const uint8_t a = AlphaAt(ours, x, y);
      const bool same = a == 255 ? p[3] == 255 && TRGB{p[2], p[1], p[0]} == c
                                 : !checkClear || p[3] == 0;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << what << " at " << x << "," << y << ": ours " << int(c.r) << " " << int(c.g)
                      << " " << int(c.b) << " alpha " << int(a) << ", theirs " << int(p[0]) << " "
                      << int(p[1]) << " " << int(p[2]) << " alpha " << int(p[3]);
      }
    }
}

// Every variant the encoders in use write: each frame composed as Pillow and ImageMagick
// compose it.
TEST(GifRead, CommonVariantsMatchPillowFrameByFrame) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow not installed";
  const char* const files[] = {
      "pil_still.gif",       "pil_still_interlaced.gif", "pil_bw.gif",
      "pil_comment.gif",     "pil_anim_rgba.gif",        "pil_local_palettes.gif",
      "im_still.gif",        "im_interlaced.gif",        "im_comment.gif",
      "im_bw.gif",           "im_anim_dispose.gif",      "im_anim_transparent.gif",
      "giflib_still.gif",    "pamtogif_still.gif",
  };
  const bool magick = test::HaveCommand("convert");
  for (const char* name : files) {
    const std::string path = test::FixturePath(std::string("gif/") + name);
    const auto pil = PillowFrames(path);
    ASSERT_FALSE(pil.empty()) << name;
    const auto im = magick ? MagickFrames(path) : std::vector<DecodedImage>{};
    if (magick) {
      ASSERT_EQ(im.size(), pil.size()) << name;
    }
    for (size_t i = 0; i < pil.size(); ++i) {
      TIEBitmap b;
      TIOParams p;
      const ReadResult r = ReadFile(name, b, p, int(i));
      ASSERT_TRUE(r.ok) << name << " frame " << i << ": " << r.error;
      EXPECT_EQ(p.ImageCount, int(pil.size())) << name;
      EXPECT_EQ(p.GIF_ImageCount, int(pil.size())) << name;
      EXPECT_EQ(p.Width, b.Width());
      EXPECT_EQ(p.Height, b.Height());
      const std::string what = std::string(name) + " frame " + std::to_string(i);
      ExpectSameComposition(b, pil[i], false, what + " (Pillow)");
      if (magick) ExpectSameComposition(b, im[i], true, what + " (ImageMagick)");
    }
  }
}

// The decoder on data from other encoders: raw frames give the very indices giflib reads.
TEST(GifRead, RawIndicesMatchGiflib) {
  if (!test::HaveCommand("giftext")) GTEST_SKIP() << "giftext not installed";
  const char* const files[] = {"pil_still.gif",  "pil_still_interlaced.gif", "pil_anim_rgba.gif",
                               "im_interlaced.gif", "im_anim_dispose.gif", "giflib_still.gif",
                               "pamtogif_still.gif", "pil_local_palettes.gif"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    std::string dump;
    ASSERT_EQ(test::RunCommand("giftext -r " +
                                   test::ShellQuote(test::FixturePath(std::string("gif/") + name)),
                               &dump),
              0);
    size_t at = 0;
    for (int frame = 0;; ++frame) {
      TIEBitmap b;
      TIOParams p;
      p.IsNativePixelFormat = true;
      const ReadResult r = ReadFile(name, b, p, frame, /*raw=*/true);
      if (frame >= p.ImageCount) {
        EXPECT_FALSE(r.ok);
        break;
      }
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(b.PixelFormat(), ie8p);
      // giflib hands out interlaced rows in the order they are stored.
      GifRowOrder order(b.Height(), p.GIF_Interlaced);
      for (int row = order.Next(); row >= 0; row = order.Next()) {
        ASSERT_LE(at + size_t(b.Width()), dump.size());
        ASSERT_EQ(0, std::memcmp(b.ScanLine(row), dump.data() + at, size_t(b.Width())))
            << "frame " << frame << " row " << row;
        at += size_t(b.Width());
      }
    }
    EXPECT_EQ(at, dump.size());
  }
}

TEST(GifRead, FileAndFrameParams) {
  std::vector<FrameSpec> frames = {Solid(0, 0, 6, 4, 1, 2), Solid(2, 1, 3, 2, 0, 3)};
  frames[1].transparent = 5;
  frames[1].delay = 77;
  frames[1].local = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  auto bytes = BuildGif(6, 4, kTable, 2, frames);
  bytes[12] = 49;  // pixel aspect
  TIEBitmap b;
  TIOParams p;
  p.SetImageIndex(1);
  p.GIF_RawFrames = 1;
  p.SetDpi(72);
  const ReadResult r = Read(bytes, b, p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.GIF_ScreenWidth, 6);
  EXPECT_EQ(p.GIF_ScreenHeight, 4);
  EXPECT_EQ(p.GIF_PixelAspect, 49);
  EXPECT_EQ(p.GIF_Background, kBlue);
  EXPECT_EQ(p.GIF_XPosition, 2);
  EXPECT_EQ(p.GIF_YPosition, 1);
  EXPECT_EQ(p.GIF_DelayTime, 77);
  EXPECT_EQ(p.GIF_Disposal, 3);
  EXPECT_TRUE(p.GIF_Transparent);
  EXPECT_EQ(p.GIF_TransparentColor, (TRGB{18, 17, 16}));  // from the local table
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.OriginalHeight, 2);
  EXPECT_EQ(p.BitsPerSample, 3);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMapCount, 8);
  EXPECT_EQ(p.ColorMap[0], (TRGB{3, 2, 1}));
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.ImageCount, 2);
  EXPECT_EQ(r.progress.front(), 0);
  EXPECT_EQ(r.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
}

// Two entries black then white give a 1-bit picture; white then black do not.
TEST(GifRead, PixelFormatFromTheTable) {
  struct Case {
    std::vector<uint8_t> table;
    bool native;
    TIEPixelFormat want;
  };
  const Case cases[] = {
      {{0, 0, 0, 255, 255, 255}, false, ie1g},
      {{0, 0, 0, 255, 255, 255}, true, ie1g},
      {{255, 255, 255, 0, 0, 0}, false, ie24RGB},
      {{255, 255, 255, 0, 0, 0}, true, ie8p},
      {kTable, false, ie24RGB},
  };
  for (const Case& c : cases) {
    FrameSpec f = Solid(0, 0, 9, 3, 0, -1);
    for (size_t i = 0; i < f.px.size(); ++i) f.px[i] = uint8_t(i % 3 == 0);
    TIEBitmap b;
    TIOParams p;
    p.IsNativePixelFormat = c.native;
    ASSERT_TRUE(Read(BuildGif(9, 3, c.table, 0, {f}), b, p).ok);
    EXPECT_EQ(b.PixelFormat(), c.want);
    for (int x = 0; x < 9; ++x) {
      const uint8_t* e = &c.table[(x % 3 == 0) * 3];
      EXPECT_EQ(At(b, x, 1), (TRGB{e[2], e[1], e[0]})) << x;
    }
  }
}

// The transparent index becomes alpha 0 exactly there; a frame that never uses it has no
// alpha channel.
TEST(GifRead, TransparencyBecomesAlpha) {
  FrameSpec f = Solid(0, 0, 5, 4, 1, 0);
  f.px[3] = f.px[7] = 2;
  f.transparent = 2;
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(BuildGif(5, 4, kTable, 0, {f}), b, p).ok);
  ASSERT_TRUE(b.HasAlphaChannel());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(AlphaAt(b, i % 5, i / 5), i == 3 || i == 7 ? 0 : 255) << i;

  f.transparent = 4;
  TIEBitmap b2;
  ASSERT_TRUE(Read(BuildGif(5, 4, kTable, 0, {f}), b2, p).ok);
  EXPECT_FALSE(b2.HasAlphaChannel());
  EXPECT_TRUE(p.GIF_Transparent);
}

TEST(GifRead, CommentSubBlocks) {
  TIEBitmap b;
  TIOParams p;
  const auto bytes = BuildGif(1, 1, kTable, 0, {Solid(0, 0, 1, 1, 0)},
                              {{"first part", "second part"}, {std::string("\0x", 2), "third"}});
  ASSERT_TRUE(Read(bytes, b, p, /*headerOnly=*/true).ok);
  EXPECT_EQ(p.GIF_Comments, (std::vector<std::string>{"first part", "second part", "third"}));
}

TEST(GifRead, InterlacedRowsInPassOrder) {
  FrameSpec f = Solid(0, 0, 3, 10, 0, -1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x) f.px[size_t(y * 3 + x)] = uint8_t(y % 8);
  f.interlaced = true;
  TIEBitmap b;
  TIOParams p;
  p.IsNativePixelFormat = true;
  ASSERT_TRUE(Read(BuildGif(3, 10, kTable, 0, {f}), b, p).ok);
  EXPECT_TRUE(p.GIF_Interlaced);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(b.ScanLine(y)[1], y % 8) << y;
}

// Disposal 2 clears the frame's rectangle to the background with alpha 0 before the next
// frame; disposal 3 puts back what was under it, also for two such frames in a row.
TEST(GifRead, DisposalMethods) {
  const std::vector<FrameSpec> frames = {
      Solid(0, 0, 8, 6, 5, 1),  // grey everywhere, kept
      Solid(1, 1, 3, 2, 0, 2),  // red, then cleared to the background
      Solid(5, 1, 2, 2, 1, 3),  // green, then restored
      Solid(5, 3, 2, 2, 2, 3),  // blue, then restored
      Solid(0, 5, 2, 1, 3, 1),  // white, kept
  };
  const auto bytes = BuildGif(8, 6, kTable, 4, frames);  // background black
  auto compose = [&](int index, TIEBitmap& b, TIOParams& p) {
    p.SetImageIndex(index);
    ASSERT_TRUE(Read(bytes, b, p).ok);
  };
  {
    TIEBitmap b;
    TIOParams p;
    compose(1, b, p);
    EXPECT_EQ(At(b, 1, 1), kRed);
    EXPECT_EQ(At(b, 0, 0), kGrey);
    EXPECT_FALSE(b.HasAlphaChannel());  // every pixel drawn
    EXPECT_EQ(p.GIF_Disposal, 2);       // the composed picture
    EXPECT_EQ(p.GIF_XPosition, 0);
    EXPECT_EQ(p.Width, 8);
  }
  {
    TIEBitmap b;
    TIOParams p;
    compose(2, b, p);
    EXPECT_EQ(At(b, 1, 1), kBlack);  // frame 1 cleared
    EXPECT_EQ(AlphaAt(b, 1, 1), 0);
    EXPECT_EQ(AlphaAt(b, 3, 2), 0);
    EXPECT_EQ(AlphaAt(b, 4, 2), 255);
    EXPECT_EQ(At(b, 5, 1), kGreen);
  }
  {
    TIEBitmap b;
    TIOParams p;
    compose(3, b, p);
    EXPECT_EQ(At(b, 5, 1), kGrey);  // green restored away
    EXPECT_EQ(At(b, 5, 3), kBlue);
  }
  {
    TIEBitmap b;
    TIOParams p;
    compose(4, b, p);
    EXPECT_EQ(At(b, 5, 1), kGrey);
    EXPECT_EQ(At(b, 6, 4), kGrey);  // blue restored away
    EXPECT_EQ(At(b, 1, 5), kWhite);
    EXPECT_EQ(At(b, 2, 5), kGrey);
    EXPECT_EQ(AlphaAt(b, 1, 1), 0);
    // An index beyond the last frame gives the composition of them all.
    TIEBitmap b2;
    TIOParams p2;
    compose(40, b2, p2);
    EXPECT_EQ(p2.ImageCount, 5);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(At(b2, x, y), At(b, x, y));
  }
  {
    // Raw frames: the frame alone; an index beyond the last fails.
    TIEBitmap b;
    TIOParams p;
    p.SetImageIndex(3);
    p.GIF_RawFrames = 1;
    ASSERT_TRUE(Read(bytes, b, p).ok);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(p.GIF_XPosition, 5);
    EXPECT_EQ(p.GIF_Disposal, 3);
    p.SetImageIndex(5);
    const ReadResult r = Read(bytes, b, p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("5 frames"), std::string::npos) << r.error;
  }
}

// A frame larger than the logical screen grows the canvas; the new area shows the
// background colour, opaque; transparent pixels leave the canvas as it was.
TEST(GifRead, CanvasGrowsWithLargerFrames) {
  std::vector<FrameSpec> frames = {Solid(0, 0, 4, 3, 1, 1), Solid(0, 0, 6, 5, 2, 1)};
  frames[1].transparent = 2;  // all transparent
  frames[1].px[0] = 0;        // but one red pixel
  const auto bytes = BuildGif(4, 3, kTable, 3, frames);
  TIEBitmap b;
  TIOParams p;
  p.SetImageIndex(1);
  ASSERT_TRUE(Read(bytes, b, p).ok);
  ASSERT_EQ(b.Width(), 6);
  ASSERT_EQ(b.Height(), 5);
  EXPECT_EQ(p.Width, 6);
  EXPECT_EQ(At(b, 0, 0), kRed);
  EXPECT_EQ(At(b, 3, 2), kGreen);
  EXPECT_EQ(At(b, 5, 4), kWhite);
  EXPECT_EQ(AlphaAt(b, 5, 4), 255);

  // A header-only read says the same size, and nothing is decoded.
  TIEBitmap untouched;
  TIOParams h;
  h.SetImageIndex(1);
  ASSERT_TRUE(Read(bytes, untouched, h, /*headerOnly=*/true).ok);
  EXPECT_EQ(h.Width, 6);
  EXPECT_EQ(h.OriginalHeight, 5);
  EXPECT_EQ(h.ImageCount, 2);
  EXPECT_TRUE(untouched.IsEmpty());
  h.SetImageIndex(0);
  ASSERT_TRUE(Read(bytes, untouched, h, true).ok);
  EXPECT_EQ(h.Width, 4);
}

// A black-and-white animation stays 1-bit after composition.
TEST(GifRead, BlackAndWhiteAnimationStaysOneBit) {
  const std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
  const auto bytes = BuildGif(8, 2, bw, 0, {Solid(0, 0, 8, 2, 1, 1), Solid(2, 0, 3, 1, 0, 1)});
  TIEBitmap b;
  TIOParams p;
  p.SetImageIndex(1);
  ASSERT_TRUE(Read(bytes, b, p).ok);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_FALSE(b.HasAlphaChannel());
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(b, x, 0), x >= 2 && x < 5 ? kBlack : kWhite) << x;
}

// Damaged and hostile files fail with a reason, never a picture padded with black.
TEST(GifRead, DamagedFilesFailWithAReason) {
  struct Case {
    const char* file;
    int frame;
    const char* reason;
  };
  const Case cases[] = {
      {"not_gif.gif", 0, "not a GIF"},
      {"truncated_header.gif", 0, "truncated data"},
      {"truncated_data.gif", 0, "truncated data: rows"},
      {"code_size_10.gif", 0, "minimum code size 10"},
      {"huge_frame.gif", 0, "60000 x 60000"},
      {"huge_screen.gif", 1, "out of proportion"},
      {"truncated_third_frame.gif", 2, "truncated data"},
      {"truncated_third_frame.gif", 5, "truncated data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TIEBitmap b;
    TIOParams p;
    const ReadResult r = ReadFile(c.file, b, p, c.frame);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
  // The whole frames before the cut still load, and the cut frame is counted.
  TIEBitmap b;
  TIOParams p;
  const ReadResult r = ReadFile("truncated_third_frame.gif", b, p, 1);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(p.ImageCount, 3);
  // A single frame of one pixel on a huge screen is the frame itself: fine.
  TIEBitmap one;
  EXPECT_TRUE(ReadFile("huge_screen.gif", one, p, 0, /*raw=*/true).ok);
  // Whole pixels without the closing bytes (trailer, then the zero-length block too) load.
  const auto whole = BuildGif(7, 5, kTable, 0, {Solid(0, 0, 7, 5, 2, -1)});
  for (size_t cut : {1, 2}) {
    TIEBitmap c;
    TIOParams cp;
    const ReadResult rc = Read(std::vector<uint8_t>(whole.begin(), whole.end() - long(cut)), c, cp);
    EXPECT_TRUE(rc.ok) << cut << ": " << rc.error;
    EXPECT_EQ(At(c, 6, 4), kBlue);
  }
}

// Codes that point beyond the table, and data that end before the frame is full.
TEST(GifRead, CorruptImageData) {
  FrameSpec f = Solid(0, 0, 4, 4, 1, -1);
  auto bytes = BuildGif(4, 4, kTable, 0, {f});
  // Image data start after header 13, table 24, descriptor 10: code size, length, codes.
  const size_t data = 13 + 24 + 10;
  ASSERT_EQ(bytes[data], 3);
  auto bad = bytes;
  bad[data + 2] = 0x18;  // 4-bit codes: clear (8), pixel 1, then 15 while 10 is next
  bad[data + 3] = 0xFF;
  TIEBitmap b;
  TIOParams p;
  ReadResult r = Read(bad, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("frame 0"), std::string::npos) << r.error;

  // The end code after one pixel, then padding: 15 pixels missing.
  auto early = std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(data));
  early.insert(early.end(), {3, 6, 0x18, 0x09, 0, 0, 0, 0, 0, 0x3B});  // codes 8, 1, 9
  r = Read(early, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("incomplete image data: rows 1 to 4"), std::string::npos) << r.error;
}

// The global limits are checked before anything is allocated.
TEST(GifRead, GlobalLimits) {
  TIEGlobalSettings& gs = IEGlobalSettings();
  const TIEGlobalSettings saved = gs;
  gs.MaxImageWidth = 50;
  TIEBitmap b;
  TIOParams p;
  ReadResult r = ReadFile("pil_still.gif", b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("limit"), std::string::npos) << r.error;
  gs = saved;
  gs.MaxPixelBytes = 1000;
  r = ReadFile("im_anim_dispose.gif", b, p, 3);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("limit"), std::string::npos) << r.error;
  gs = saved;
}

// Through the file I/O object: detection, loading and the header-only read of the list.
TEST(GifRead, ThroughTheFileObject) {
  TIEBitmap b;
  TImageIO io(&b);
  ASSERT_TRUE(io.LoadFromFile(test::FixturePath("gif/im_anim_dispose.gif")));
  EXPECT_EQ(io.Params().FileType, 2);
  EXPECT_EQ(io.Params().ImageCount, 6);
  EXPECT_EQ(b.Width(), 60);
  ASSERT_TRUE(io.ReadParamsFromFile(test::FixturePath("gif/pil_still.gif"), false));
  EXPECT_EQ(io.Params().Width, 64);
  EXPECT_EQ(io.Params().OriginalHeight, 48);
  EXPECT_EQ(b.Width(), 60);  // untouched by the header-only read
  EXPECT_FALSE(io.LoadFromFile(test::FixturePath("gif/truncated_data.gif")));
  EXPECT_NE(io.LastError().find("truncated"), std::string::npos) << io.LastError();

  // What the writer makes, the reader reads back with the same colours.
  TempDir tmp;
  TIEBitmap src;
  test::MakeTestImage(src, 33, 21);
  TImageIO out(&src);
  out.Params().BitsPerSample = 8;
  out.SaveToFile(tmp / "back.gif");
  ASSERT_FALSE(out.Aborting) << out.LastError();
  TIEBitmap back;
  TImageIO in(&back);
  ASSERT_TRUE(in.LoadFromFile(tmp / "back.gif")) << in.LastError();
  ASSERT_EQ(back.Width(), 33);
  TIEBitmap again;
  TImageIO out2(&back);
  out2.Params().BitsPerSample = 8;
  out2.SaveToFile(tmp / "again.gif");
  TImageIO in2(&again);
  ASSERT_TRUE(in2.LoadFromFile(tmp / "again.gif"));
  // A picture of at most 256 colours survives a second round exactly.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) ASSERT_EQ(At(again, x, y), At(back, x, y));
}

}  // namespace
}  // namespace quodra
