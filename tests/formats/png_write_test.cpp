/*
 * Tests the PNG writer by encoding pictures into a memory stream and checking the bytes two ways.
 * A small chunk parser reads IHDR, PLTE, tRNS, bKGD, pHYs, tEXt and the inflated IDAT rows
 * straight from the file. Pillow decodes the file so that each pixel can be compared with the
 * source. Encode is the way into WritePng for most tests and reports an abort through the Io
 * context. Chunks feeds IhdrOf, Find and RawRows. Each test of the PngWrite fixture is skipped
 * when Pillow is absent.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/png/png.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

// Uses a fresh Io context. The EXPECT reports the writer's error text but still returns whatever
// bytes reached the stream, so later checks also run on partial output.
std::vector<uint8_t> Encode(TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  Io io;
  WritePng(stream, bitmap, params, io.ctx);
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

// One parsed chunk: its four-character type and its data, without the length and CRC fields around
// them.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunk list of a PNG, checked for structure on the way.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> out;
  EXPECT_GE(png.size(), 8u);
  // Skips the 8-byte PNG signature. Each chunk is then a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence the 12 bytes of overhead.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t len = IEGetBE32(&png[at]);
    // A chunk whose declared length runs past the end stops the walk, so a cut file yields only
    // its complete chunks. CRCs are skipped, never compared.
    if (at + 12 + len > png.size()) break;
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    c.data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
    out.push_back(std::move(c));
    // For example, an IHDR at offset 8 has length 13, so the next chunk starts at 8 + 12 + 13 =
    // 33.
    at += 12 + len;
  }
  return out;
}

// Returns the first chunk of that type, or nullptr. The pointer points into `chunks` and lives
// only as long as that vector.
const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const auto& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

// Defaults of 0 and -1 are no valid PNG depth or colour type, so a missing or malformed IHDR fails
// every comparison instead of passing by chance.
struct Header {
  int depth = 0, colorType = -1, interlace = -1;
};
Header IhdrOf(const std::vector<uint8_t>& png) {
  const auto chunks = Chunks(png);
  const Chunk* h = Find(chunks, "IHDR");
  if (!h || h->data.size() != 13) return {};
  // IHDR data is width (4 bytes), height (4), depth, colour type, compression, filter and
  // interlace, so indices 8, 9 and 12 are depth, colour type and interlace.
  return {h->data[8], h->data[9], h->data[12]};
}

// Pillow reads from a file, so the bytes go to a fresh temporary directory first. A failed decode
// is reported and returns a default-constructed DecodedImage.
DecodedImage Decode(const std::vector<uint8_t>& png) {
  TempDir tmp;
  const std::string path = tmp / "out.png";
  test::WriteFileBytes(path, png);
  DecodedImage img;
  std::string error;
  EXPECT_TRUE(test::DecodeWithPillow(path, img, &error)) << error;
  return img;
}

// Every pixel of the decode equals the picture's colour; alpha as given (255 without).
void ExpectPixels(const DecodedImage& img, const TIEBitmap& b, const TIEBitmap* alpha = nullptr) {
  // Size mismatches end the helper at once, because indexing the decode with the source's
  // coordinates could then run out of range.
  ASSERT_EQ(img.width, b.Width());
  ASSERT_EQ(img.height, b.Height());
  std::vector<TRGB> row(static_cast<size_t>(b.Width()));
  int bad = 0;
  for (int y = 0; y < b.Height(); ++y) {
    // IEDecodeRowRGB turns each source row into RGB, so any pixel format can be compared. The
    // decode is read as four channels, the fourth being alpha.
    IEDecodeRowRGB(b, y, row.data());
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = img.Pixel(x, y);
      const TRGB c = row[size_t(x)];
      const int a = alpha ? alpha->ScanLine(y)[x] : 255;
      // Only the first five mismatches are printed; bad still counts the rest, so the final EXPECT
      // fails on any mismatch.
      if ((p[0] != c.r || p[1] != c.g || p[2] != c.b || p[3] != a) && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": decoded " << int(p[0]) << "," << int(p[1])
                      << "," << int(p[2]) << "," << int(p[3]) << " expected " << int(c.r) << ","
                      << int(c.g) << "," << int(c.b) << "," << a;
    }
  }
  EXPECT_EQ(bad, 0);
}

// A picture of `colours` distinct colours in runs and single pixels.
void MakeFewColours(TIEBitmap& b, int w, int h, int colours, uint32_t seed = 7) {
  // A fixed seed gives the same picture on each run. The first byte is c * 37 + 11 modulo 256, and
  // since 37 is odd it differs for every c below 256, so distinct indices give distinct colours.
  b.Allocate(w, h, ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // x / 3 makes runs of three, y * 5 shifts each row, and the random 0 or 1 breaks runs into
      // single pixels. Example: c = 2 gives bytes 85, 229, 28.
      const int c = (x / 3 + y * 5 + int(rng() % 2)) % colours;
      p[3 * x] = uint8_t(c * 37 + 11);
      p[3 * x + 1] = uint8_t(255 - c * 13);
      p[3 * x + 2] = uint8_t((c * c * 7) & 0xFF);
    }
  }
}

// The stored bytes of a picture, to show that writing left it alone.
std::vector<uint8_t> Snapshot(const TIEBitmap& b) {
  // Copies RowLen bytes of every row. Any conversion in place or other change to the rows alters
  // the snapshot.
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowLen());
  return out;
}

// The filtered rows of a non-interlaced PNG (filter byte first).
std::vector<std::vector<uint8_t>> RawRows(const std::vector<uint8_t>& png, size_t rowBytes, int rows) {
  // IDAT data of all chunks is joined before inflating, because one zlib stream may be split
  // across chunks.
  std::vector<uint8_t> idat;
  for (const auto& c : Chunks(png))
    if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
  // The buffer holds exactly `rows` rows of rowBytes plus the filter byte. uncompress fails with a
  // buffer error if the stream inflates to more than that.
  std::vector<uint8_t> raw((rowBytes + 1) * size_t(rows));
  uLongf size = uLongf(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), uLong(idat.size())), Z_OK);
  std::vector<std::vector<uint8_t>> out;
  for (int r = 0; r < rows; ++r)
    out.emplace_back(raw.begin() + long(r * (rowBytes + 1)), raw.begin() + long((r + 1) * (rowBytes + 1)));
  return out;
}

class PngWrite : public ::testing::Test {
 protected:
  // Skips before the test body runs, since most checks decode through Pillow.
  void SetUp() override {
    if (!test::HavePillow()) GTEST_SKIP() << "Pillow not available";
  }
};

// Filter settings 0 to 5 and 9 and compression levels 0 to 9, some interlaced. Every case must
// still give 8-bit truecolour (colour type 2) whose decode matches the source exactly.
TEST_F(PngWrite, TrueColourIsExactWithEveryFilterLevelAndInterlace) {
  TIEBitmap b;
  test::MakeTestImage(b, 67, 41);
  struct Case {
    int filter, level;
    bool interlaced;
  } cases[] = {{0, 5, false}, {1, 9, false}, {2, 5, true}, {3, 0, false},
               {4, 1, true},  {5, 6, false}, {9, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("filter " + std::to_string(c.filter) + " level " + std::to_string(c.level));
    TIOParams p;
    p.PNG_Filter = uint8_t(c.filter);
    p.PNG_Compression = c.level;
    p.PNG_Interlaced = c.interlaced;
    const auto png = Encode(b, p);
    const Header h = IhdrOf(png);
    EXPECT_EQ(h.colorType, 2);
    EXPECT_EQ(h.depth, 8);
    // The IHDR interlace byte is 1 for Adam7 and 0 for none.
    EXPECT_EQ(h.interlace, c.interlaced ? 1 : 0);
    const DecodedImage img = Decode(png);
    EXPECT_EQ(img.mode, "RGB");
    ExpectPixels(img, b);
  }
}

// Settings map to PNG filter bytes: 0 to None (0), 1 to Sub (1), 2 to Paeth (4), 3 to Up (2), 4 to
// Average (3). Each row must carry that same byte, so these settings never choose a filter per
// row.
TEST_F(PngWrite, FilterChoiceReachesEveryRow) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 12);
  const std::pair<int, int> kFilters[] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}};
  for (const auto& [setting, filterByte] : kFilters) {
    TIOParams p;
    p.PNG_Filter = uint8_t(setting);
    // 40 RGB pixels are 120 bytes per row, before the filter byte.
    const auto rows = RawRows(Encode(b, p), 40 * 3, 12);
    for (size_t r = 0; r < rows.size(); ++r)
      EXPECT_EQ(rows[r][0], filterByte) << "setting " << setting << " row " << r;
  }
}

TEST_F(PngWrite, AlphaGivesRgbaUnlessFullyOpaque) {
  TIEBitmap b;
  test::MakeTestImage(b, 30, 20);
  TIEBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) a->ScanLine(y)[x] = uint8_t((x * 9 + y * 13) & 0xFF);
  // Clearing Full marks the channel as holding values below 255. The writer then emits colour type
  // 6, RGBA.
  a->Full = false;
  TIOParams p;
  auto png = Encode(b, p);
  EXPECT_EQ(IhdrOf(png).colorType, 6);
  DecodedImage img = Decode(png);
  EXPECT_EQ(img.mode, "RGBA");
  ExpectPixels(img, b, a);

  // An alpha channel known to be fully opaque carries nothing worth writing.
  b.FillAlpha(255);
  // FillAlpha sets the Full mark, which lets the writer drop alpha and write colour type 2.
  ASSERT_TRUE(b.AlphaChannel()->Full);
  png = Encode(b, p);
  EXPECT_EQ(IhdrOf(png).colorType, 2);
  ExpectPixels(Decode(png), b);

  // Drawn into after that, by whatever built the picture: the mark is checked, not trusted.
  b.AlphaChannel()->ScanLine(3)[4] = 0;
  png = Encode(b, p);
  EXPECT_EQ(IhdrOf(png).colorType, 6);
  // Pixel (4, 3) decodes with alpha 0, so the writer scanned the channel even though FillAlpha had
  // set the mark.
  EXPECT_EQ(Decode(png).Pixel(4, 3)[3], 0);
}

TEST_F(PngWrite, PaletteRequestsGiveFullEightBitPalettes) {
  TIEBitmap b;
  MakeFewColours(b, 50, 30, 200);
  // 4- to 7-bit requests and 16-bit ones all become 8-bit palettes of 256 entries.
  for (int bits : {4, 5, 8, 16}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    TIOParams p;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = 1;
    const auto png = Encode(b, p);
    // The writer rewrites the request in p: 4, 5 and 8 become 8 while 16 stays 16. The file's
    // depth is 8 in every case.
    EXPECT_EQ(p.BitsPerSample, bits > 8 ? 16 : 8);
    const Header h = IhdrOf(png);
    EXPECT_EQ(h.colorType, 3);
    EXPECT_EQ(h.depth, 8);
    const auto chunks = Chunks(png);
    ASSERT_TRUE(Find(chunks, "PLTE"));
    // 768 bytes are 256 entries of three bytes each. No tRNS is written because the picture has no
    // alpha.
    EXPECT_EQ(Find(chunks, "PLTE")->data.size(), 768u);
    EXPECT_FALSE(Find(chunks, "tRNS"));
    const DecodedImage img = Decode(png);
    EXPECT_EQ(img.mode, "P");
    ExpectPixels(img, b);  // 200 colours fit: the quantizer's exact table
  }
}

TEST_F(PngWrite, PalettedPictureKeepsItsIndices) {
  // Indices x * 12 + y reach at most 20 * 12 + 8 = 248, so they stay in range and spread over the
  // palette.
  TIEBitmap b(21, 9, ie8p);
  for (int i = 0; i < 256; ++i) b.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) b.ScanLine(y)[x] = uint8_t(x * 12 + y);
  TIOParams p;
  // One sample per pixel from an ie8p source writes colour type 3 from the picture's own palette.
  // RawRows then reads back the unchanged indices, one byte per pixel.
  p.SamplesPerPixel = 1;
  const auto png = Encode(b, p);
  EXPECT_EQ(IhdrOf(png).colorType, 3);
  const auto rows = RawRows(png, 21, 9);  // filter none by default: the indices themselves
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(rows[size_t(y)][size_t(x) + 1], uint8_t(x * 12 + y));
  ExpectPixels(Decode(png), b);
}

TEST_F(PngWrite, PaletteWithAlphaMakesEntryZeroTransparent) {
  TIEBitmap b;
  MakeFewColours(b, 40, 25, 120);
  TIEBitmap* a = b.GetAlphaChannel();
  TIEBitmap expectedAlpha(40, 25, ie8g);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 40; ++x) {
      // Alpha cycles through 0, 128 and 255 along diagonals. Only opaque or fully transparent
      // survive in this output, so 128 is expected as 0.
      const uint8_t v = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 128 : 255;
      a->ScanLine(y)[x] = v;
      expectedAlpha.ScanLine(y)[x] = v == 255 ? 255 : 0;  // partial becomes full transparency
    }
  a->Full = false;
  TIOParams p;
  p.SamplesPerPixel = 1;
  // The background becomes palette entry 0. A tRNS of just {0} gives entry 0 alpha 0 and leaves
  // every other entry opaque under the PNG rules.
  p.PNG_Background = TRGB{30, 20, 10};
  const auto png = Encode(b, p);
  const auto chunks = Chunks(png);
  EXPECT_EQ(IhdrOf(png).colorType, 3);
  ASSERT_TRUE(Find(chunks, "tRNS"));
  EXPECT_EQ(Find(chunks, "tRNS")->data, std::vector<uint8_t>{0});
  const auto& plte = Find(chunks, "PLTE")->data;
  ASSERT_EQ(plte.size(), 768u);
  // The TRGB brace order here is the reverse of PLTE's red, green, blue order, as the expected 10,
  // 20, 30 show.
  EXPECT_EQ(plte[0], 10);  // entry 0 is the background, red first
  EXPECT_EQ(plte[1], 20);
  EXPECT_EQ(plte[2], 30);
  ASSERT_TRUE(Find(chunks, "bKGD"));
  // bKGD of a palette image is a single index, here entry 0.
  EXPECT_EQ(Find(chunks, "bKGD")->data, std::vector<uint8_t>{0});

  const DecodedImage img = Decode(png);
  EXPECT_EQ(img.mode, "P");
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t* px = img.Pixel(x, y);
      ASSERT_EQ(px[3], expectedAlpha.ScanLine(y)[x]) << x << "," << y;
      // Colours are compared only where opaque, since transparent pixels all use entry 0 and
      // decode to the background colour.
      if (px[3] == 255) {
        const TRGB c = b.GetPixelRGB(x, y);
        ASSERT_EQ(px[0], c.r);
        ASSERT_EQ(px[1], c.g);
        ASSERT_EQ(px[2], c.b);
      }
    }
}

// Grey samples of a decoded 8- or 16-bit grey PNG, as Pillow reads them.
std::vector<int> PillowGreyValues(const std::vector<uint8_t>& png, std::string* mode) {
  // The Python snippet prints the mode on the first line and each sample on the second, joined by
  // spaces.
  TempDir tmp;
  const std::string path = tmp / "grey.png";
  test::WriteFileBytes(path, png);
  std::string out;
  EXPECT_EQ(test::RunPython("from PIL import Image\nim = Image.open('" + path +
                                "')\nprint(im.mode)\nprint(' '.join(map(str, im.getdata())))",
                            &out),
            0)
      << out;
  std::vector<int> values;
  // The mode is the text before the first newline.
  const size_t nl = out.find('\n');
  *mode = out.substr(0, nl);
  const char* s = out.c_str() + nl + 1;
  char* end = nullptr;
  // strtol skips spaces and the trailing newline. The loop ends when no digits are parsed, which
  // leaves end equal to s.
  for (long v = std::strtol(s, &end, 10); end != s; v = std::strtol(s, &end, 10)) {
    values.push_back(int(v));
    s = end;
  }
  return values;
}

TEST_F(PngWrite, GreyPicturesBecomeGreyPngs) {
  TIEBitmap rgbGrey;
  test::MakeTestImage(rgbGrey, 33, 17);
  for (int y = 0; y < 17; ++y) {
    uint8_t* p = rgbGrey.ScanLine(y);
    // Copying the third byte into the first two makes every pixel grey. The writer must detect
    // this to write colour type 0.
    for (int x = 0; x < 33; ++x) p[3 * x] = p[3 * x + 1] = p[3 * x + 2];
  }
  TIEBitmap g8;
  test::MakeTestImage(g8, 33, 17, ie8g);
  TIEBitmap g16(33, 17, ie16g);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) {
      const uint16_t v = uint16_t(x * 1900 + y * 97);
      // memcpy stores the sample in host byte order. x * 1900 + y * 97 fits 16 bits, since the
      // largest is 32 * 1900 + 16 * 97 = 62352.
      std::memcpy(g16.ScanLine(y) + 2 * x, &v, 2);
    }
  TIEBitmap greyPalette(33, 17, ie8p);
  // Greys in reverse order: index i shows level 255 - i. The writer must map through the palette
  // rather than write the indices.
  for (int i = 0; i < 256; ++i) greyPalette.Palette()[i] = TRGB{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) greyPalette.ScanLine(y)[x] = uint8_t(x * 7 + y);

  struct Case {
    const char* name;
    TIEBitmap* bitmap;
    int bits;
  } cases[] = {{"grey ie24RGB", &rgbGrey, 8},  {"ie8g", &g8, 8},        {"ie8g to 16", &g8, 16},
               {"ie16g", &g16, 16},            {"ie16g to 8", &g16, 8}, {"grey ie8p", &greyPalette, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Conversions to 8 or 16 bits must leave the source untouched. Snapshots taken before and
    // after the write are compared.
    const auto before = Snapshot(*c.bitmap);
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = 1;
    const auto png = Encode(*c.bitmap, p);
    EXPECT_EQ(Snapshot(*c.bitmap), before);
    const Header h = IhdrOf(png);
    EXPECT_EQ(h.colorType, 0);
    EXPECT_EQ(h.depth, c.bits);
    EXPECT_FALSE(Find(Chunks(png), "PLTE"));
    std::string mode;
    const auto values = PillowGreyValues(png, &mode);
    ASSERT_EQ(values.size(), 33u * 17u) << mode;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x) {
        // The level is the high byte of a 16-bit sample, the low byte 0.
        const int level = c.bitmap->GetPixelRGB(x, y).r;
        // For example, level 200 reads as 200 from an 8-bit file and as 200 << 8 = 51200 from a
        // 16-bit one.
        ASSERT_EQ(values[size_t(y) * 33 + x], c.bits == 16 ? level << 8 : level) << x << "," << y;
      }
  }
}

TEST_F(PngWrite, BlackAndWhiteRequestsWriteOneBitGrey) {
  TIEBitmap bw;
  test::MakeTestImage(bw, 45, 19, ie1g);
  TIEBitmap twoColours(45, 19, ie24RGB);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 45; ++x) {
      uint8_t* p = twoColours.ScanLine(y) + 3 * x;
      const bool red = (x * y) % 3 == 0;
      p[0] = red ? 0 : 128;  // navy is darker than red
      p[1] = 0;
      p[2] = red ? 255 : 0;
    }
  TIEBitmap photo;
  test::MakeTestImage(photo, 45, 19);
  TIEBitmap photoBw;
  // photoBw is the library's own 1-bit conversion of the photo. It is the reference for how the
  // writer thresholds the full-colour picture.
  photoBw.Assign(photo);
  photoBw.SetPixelFormat(ie1g);

  for (TIEBitmap* b : {&bw, &twoColours, &photo}) {
    TIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    const auto png = Encode(*b, p);
    const Header h = IhdrOf(png);
    EXPECT_EQ(h.colorType, 0);
    EXPECT_EQ(h.depth, 1);
    const DecodedImage img = Decode(png);
    // Pillow's mode "1" is its one-bit bilevel mode.
    EXPECT_EQ(img.mode, "1");
    if (b == &twoColours) {
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 45; ++x)
          ASSERT_EQ(img.Pixel(x, y)[0], (x * y) % 3 == 0 ? 255 : 0) << x << "," << y;
    } else {
      ExpectPixels(img, b == &bw ? bw : photoBw);
    }
  }
}

// With three samples, every source format must give exact truecolour. With one sample, 32-bit and
// 48-bit RGB are quantized, so only the width is checked. In each case the source's pixel format
// and stored bytes must survive the write.
TEST_F(PngWrite, FormatsWithoutRowPreparationAreConvertedOnACopy) {
  struct Case {
    TIEPixelFormat pf;
    int spp;
  } cases[] = {{ie32RGB, 3}, {ieRGB48, 3}, {ieCMYK, 3}, {ieCIELab, 3}, {ie32f, 3}, {ie16g, 3},
               {ie8g, 3},    {ie8p, 3},    {ie1g, 3},   {ie32RGB, 1}, {ieRGB48, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IEPixelFormatName(c.pf)) + " spp " + std::to_string(c.spp));
    TIEBitmap b;
    test::MakeTestImage(b, 26, 14, c.pf);
    ASSERT_EQ(b.PixelFormat(), c.pf);
    const auto before = Snapshot(b);
    TIOParams p;
    p.SamplesPerPixel = c.spp;
    const auto png = Encode(b, p);
    EXPECT_EQ(b.PixelFormat(), c.pf);
    EXPECT_EQ(Snapshot(b), before);
    const DecodedImage img = Decode(png);
    if (c.spp == 3) {
      EXPECT_EQ(IhdrOf(png).colorType, 2);
      ExpectPixels(img, b);
    } else {
      EXPECT_EQ(img.width, 26);  // quantized: colours need not be exact
    }
  }
}

TEST_F(PngWrite, ResolutionBackgroundAndText) {
  TIEBitmap b;
  test::MakeTestImage(b, 8, 8);
  TIOParams p;
  p.SetDpiX(72);
  p.SetDpiY(300);
  // Three keys but two values: the unpaired key Orphan is expected to be dropped, so two tEXt
  // chunks are written.
  p.PNG_TextKeys = {"Title", "Comment", "Orphan"};
  p.PNG_TextValues = {"A picture", "second text"};
  auto chunks = Chunks(Encode(b, p));
  const Chunk* phys = Find(chunks, "pHYs");
  ASSERT_TRUE(phys);
  // pHYs is in pixels per metre when its unit byte is 1: 72 / 0.0254 ≈ 2834.6 gives 2835, and 300
  // / 0.0254 ≈ 11811.0 gives 11811.
  EXPECT_EQ(IEGetBE32(phys->data.data()), 2835u);
  EXPECT_EQ(IEGetBE32(phys->data.data() + 4), 11811u);
  EXPECT_EQ(phys->data[8], 1);
  std::vector<std::string> texts;
  for (const auto& c : chunks)
    if (c.type == "tEXt") texts.emplace_back(c.data.begin(), c.data.end());
  // A tEXt chunk is keyword, NUL byte and text. The explicit lengths 15 and 19 keep the NUL inside
  // the strings.
  EXPECT_EQ(texts, (std::vector<std::string>{std::string("Title\0A picture", 15),
                                             std::string("Comment\0second text", 19)}));
  // Text comes before the image data, where header-only reads see it.
  size_t textAt = 0, idatAt = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == "tEXt" && !textAt) textAt = i;
    if (chunks[i].type == "IDAT" && !idatAt) idatAt = i;
  }
  EXPECT_LT(textAt, idatAt);

  // A black background fits 8-bit colour; any other 16-bit value is dropped by the library.
  const Chunk* bkgd = Find(chunks, "bKGD");
  ASSERT_TRUE(bkgd);
  // Six zero bytes are three 16-bit samples, the bKGD layout for truecolour.
  EXPECT_EQ(bkgd->data, std::vector<uint8_t>(6, 0));
  p.PNG_Background = TRGB{1, 2, 3};
  EXPECT_FALSE(Find(Chunks(Encode(b, p)), "bKGD"));

  // A palette output names the background's palette index.
  TIEBitmap few;
  MakeFewColours(few, 20, 10, 6);
  p.SamplesPerPixel = 1;
  // The colour of one pixel of the six-colour picture, so the background is sure to be among the
  // palette entries.
  p.PNG_Background = few.GetPixelRGB(4, 3);
  chunks = Chunks(Encode(few, p));
  ASSERT_TRUE(Find(chunks, "bKGD"));
  const int index = Find(chunks, "bKGD")->data.at(0);
  const auto& plte = Find(chunks, "PLTE")->data;
  // The bKGD index must point at a PLTE entry whose three bytes equal the background.
  EXPECT_EQ(plte[size_t(index) * 3], p.PNG_Background.r);
  EXPECT_EQ(plte[size_t(index) * 3 + 1], p.PNG_Background.g);
  EXPECT_EQ(plte[size_t(index) * 3 + 2], p.PNG_Background.b);
}

TEST_F(PngWrite, ProgressCoversEveryPassAndAbortLeavesNoEndChunk) {
  TIEBitmap b;
  test::MakeTestImage(b, 30, 40);
  TIOParams p;
  p.PNG_Interlaced = true;
  Io io;
  std::vector<int> seen;
  io.ctx.Callback = [&](void*, int percent) { seen.push_back(percent); };
  TIEMemoryStream stream;
  WritePng(stream, b, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  // Interlacing writes seven Adam7 passes, and the callback fires once per source row in each
  // pass: 7 * 40 = 280 calls, never falling and ending at 100.
  ASSERT_EQ(seen.size(), 7u * 40u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  Io stop;
  stop.ctx.Callback = [&](void*, int percent) {
    // Setting aborting from inside the callback stops the writer partway, so the stream never gets
    // its IEND chunk.
    if (percent >= 50) stop.aborting = true;
  };
  TIEMemoryStream cut;
  WritePng(cut, b, p, stop.ctx);
  EXPECT_TRUE(stop.aborting);
  EXPECT_FALSE(Find(Chunks(cut.Data()), "IEND"));
}

using test::FullDisk;

TEST_F(PngWrite, FailuresCarryReasons) {
  TIEBitmap b;
  test::MakeTestImage(b, 64, 64);
  TIOParams p;
  {
    FullDisk disk(100);
    Io io;
    WritePng(disk, b, p, io.ctx);
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(io.error.find("write failed"), std::string::npos) << io.error;
  }
  {
    // An empty keyword is refused by the library.
    p.PNG_TextKeys = {""};
    p.PNG_TextValues = {"text"};
    TIEMemoryStream stream;
    Io io;
    WritePng(stream, b, p, io.ctx);
    EXPECT_TRUE(io.aborting);
    // rfind at position 0 tests that the error starts with the prefix. The rest is the library's
    // own message, which names the keyword.
    EXPECT_EQ(io.error.rfind("Error on creating PNG: ", 0), 0u) << io.error;
    EXPECT_NE(io.error.find("keyword"), std::string::npos) << io.error;
  }
  {
    TIEBitmap empty;
    TIEMemoryStream stream;
    Io io;
    // An unallocated bitmap must abort with some message instead of writing a file.
    WritePng(stream, empty, p, io.ctx);
    EXPECT_TRUE(io.aborting);
    EXPECT_FALSE(io.error.empty());
  }
}

TEST_F(PngWrite, SavesThroughTheRegistry) {
  TempDir tmp;
  TIEBitmap b;
  test::MakeTestImage(b, 19, 11);
  TImageIO io(&b);
  // The file extension selects the PNG writer through TImageIO. FileType records the format that
  // was used.
  io.SaveToFile(tmp / "picture.png");
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, 8);
  DecodedImage img;
  ASSERT_TRUE(test::DecodeWithPillow(tmp / "picture.png", img));
  ExpectPixels(img, b);
}

}  // namespace
}  // namespace quodra
