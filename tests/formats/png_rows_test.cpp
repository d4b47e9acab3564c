/*
 * Checks the PNG row reader and writer against their whole-file counterparts. Bands of rows read
 * from a file must give the same pixels, params and failure reasons as ReadPng, and bands written
 * must give byte for byte the file WritePng makes. Inputs are PNGs built by MakePng plus fixture
 * files, fed through shared helpers from test_support. The tests also pin down which files and
 * settings the row path refuses, and with which reason, leaving those to the whole read or write.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/png/png.h"
#include "formats/registry.h"
#include "formats/row_form_checks.h"
#include "formats/row_io.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {


// Appends v as 4 big-endian bytes, the byte order PNG uses for lengths, sizes and CRCs.
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Writes a complete chunk. The CRC covers type and data but not the length, hence start is taken
// after the length has been written.
void AddChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBE32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A non-interlaced PNG of random samples (indices within the palette), each row unfiltered,
// with the ancillary chunks the reader turns into params.
struct PngLayout {
  PngLayout(const char* n, int w, int h, int d, int type, int palette = 0, std::vector<uint8_t> t = {})
      : name(n), width(w), height(h), depth(d), colorType(type), paletteSize(palette), trns(std::move(t)) {}
  const char* name;
  int width, height, depth, colorType;
  // Number of PLTE entries, 0 for a file without a palette.
  int paletteSize;
  std::vector<uint8_t> trns;  // tRNS chunk data, when there is one
};

// Builds the file for a layout. The seed fixes both palette colours and samples, so one seed
// always gives the same bytes.
std::vector<uint8_t> MakePng(const PngLayout& layout, uint32_t seed) {
  std::mt19937 rng(seed);
  // Colour type 2 (RGB) has three samples per pixel; grey and palette have one.
  const int samples = layout.colorType == 2 ? 3 : 1;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, uint32_t(layout.width));
  PutBE32(ihdr, uint32_t(layout.height));
  ihdr.insert(ihdr.end(), {uint8_t(layout.depth), uint8_t(layout.colorType), 0, 0, 0});
  AddChunk(png, "IHDR", ihdr);
  std::vector<uint8_t> phys;
  // pHYs of 5906 by 3780 pixels per metre with unit 1 (metre), about 150 by 96 DPI, so the two
  // directions differ.
  PutBE32(phys, 5906);
  PutBE32(phys, 3780);
  phys.push_back(1);
  AddChunk(png, "pHYs", phys);
  AddChunk(png, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'r', 'o', 'w', 's'});
  if (layout.paletteSize > 0) {
    std::vector<uint8_t> plte;
    for (int i = 0; i < layout.paletteSize * 3; ++i) plte.push_back(uint8_t(rng()));
    AddChunk(png, "PLTE", plte);
    // The background names the last palette entry.
    AddChunk(png, "bKGD", {uint8_t(layout.paletteSize - 1)});
  } else {
    // The largest sample at the depth, capped at 8 bits: 1 for 1 bit, 15 for 4 bits, 255 for both
    // 8 and 16.
    const uint8_t level = uint8_t((1 << std::min(layout.depth, 8)) - 1);
    // An RGB background is red = level, green 0, blue 1; a grey background is level 1.
    AddChunk(png, "bKGD", layout.colorType == 2 ? std::vector<uint8_t>{0, level, 0, 0, 0, 1} : std::vector<uint8_t>{0, 1});
  }
  if (!layout.trns.empty()) AddChunk(png, "tRNS", layout.trns);

  // Bytes per row are rounded up, so 333 one-bit samples need 42 bytes.
  const size_t rowBytes = (size_t(layout.width) * samples * layout.depth + 7) / 8;
  std::vector<uint8_t> raw;
  for (int y = 0; y < layout.height; ++y) {
    raw.push_back(0);
    for (size_t i = 0; i < rowBytes; ++i) {
      uint8_t v = uint8_t(rng());
      // 8-bit palette indices are taken mod the palette size so each points inside it. The layouts
      // with smaller depths have palettes of 2^depth entries, so any value fits.
      if (layout.paletteSize > 0 && layout.depth == 8) v = uint8_t(v % layout.paletteSize);
      raw.push_back(v);
    }
  }
  std::vector<uint8_t> idat(compressBound(uLong(raw.size())));
  uLongf size = uLongf(idat.size());
  EXPECT_EQ(compress2(idat.data(), &size, raw.data(), uLong(raw.size()), 6), Z_OK);
  idat.resize(size);
  AddChunk(png, "IDAT", idat);
  AddChunk(png, "IEND", {});
  return png;
}

void ExpectSameParams(const TIOParams& row, const TIOParams& whole, const std::string& what) {
  test::ExpectSameGeneralParams(row, whole, what);
  const auto png = [](const TIOParams& p) {
    return std::tie(p.PNG_Interlaced, p.PNG_Background, p.PNG_TextKeys, p.PNG_TextValues);
  };
  // The PNG-specific params are compared as one tuple on top of the general comparison.
  EXPECT_EQ(png(row), png(whole)) << what;
}

// Every colour type and depth without alpha, at sizes no band height divides.
std::vector<test::Source> Sources() {
  const PngLayout layouts[] = {
      {"grey 1 bit 1x1", 1, 1, 1, 0},          {"grey 1 bit 333x19", 333, 19, 1, 0},
      {"grey 2 bits 7x70", 7, 70, 2, 0},        {"grey 4 bits 333x19", 333, 19, 4, 0},
      {"grey 8 bits 7x5", 7, 5, 8, 0},          {"grey 16 bits 333x19", 333, 19, 16, 0},
      {"palette 1 bit 333x19", 333, 19, 1, 3, 2}, {"palette 2 bits 7x70", 7, 70, 2, 3, 4},
      {"palette 4 bits 13x11", 13, 11, 4, 3, 16}, {"palette 8 bits of 200 333x19", 333, 19, 8, 3, 200},
      {"RGB 8 bits 1x1", 1, 1, 8, 2},           {"RGB 8 bits 333x19", 333, 19, 8, 2},
      {"RGB 16 bits 7x70", 7, 70, 16, 2},
      // A transparent grey that a 1-bit picture cannot hold marks no pixel.
      {"grey 1 bit, tRNS of grey 2", 17, 9, 1, 0, 0, {0, 2}},
  };
  std::vector<test::Source> out;
  // Seeds count up from 1, so every layout gets its own samples and palette.
  uint32_t seed = 1;
  for (const PngLayout& s : layouts) out.push_back({s.name, MakePng(s, seed++)});
  for (const char* f : {"grey1.png", "grey16.png", "grey4_bkgd.png", "palette1.png", "rgb8_bkgd.png"})
    out.push_back({f, test::ReadFileBytes(test::FixturePath(std::string("png/") + f))});
  return out;
}

TEST(PngRows, RowsAndParamsEqualTheWholeRead) {
  // Each source is read in bands, and its rows and params are compared with one whole read.
  test::ExpectRowsOfTheWholeRead(ioPNG, Sources(), ExpectSameParams);
}

// Files the whole read gives an alpha channel, and interlaced ones, are left to it.
TEST(PngRows, AlphaAndInterlacedFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool native;
    // On refusal, the exact reason the row reader must give.
    const char* why;  // nullptr: accepted
  };
  const auto fixture = [](const char* f) { return test::ReadFileBytes(test::FixturePath(std::string("png/") + f)); };
  const Case cases[] = {
      {"RGBA", fixture("rgba8.png"), false, "alpha channel"},
      {"grey with tRNS", fixture("grey8_trns_phys.png"), false, "alpha channel"},
      // Native grey keeps its samples and drops the tRNS.
      {"grey with tRNS, native", fixture("grey8_trns_phys.png"), true, nullptr},
      {"palette with tRNS, native", fixture("palette8_trns_text.png"), true, "alpha channel"},
      {"palette with tRNS", fixture("palette8_trns_text.png"), false, "alpha channel"},
      {"1-bit palette with tRNS", MakePng({"", 9, 4, 1, 3, 2, {0}}, 5), false, "alpha channel"},
      {"1-bit grey with a transparent grey", MakePng({"", 9, 4, 1, 0, 0, {0, 1}}, 6), false, "alpha channel"},
      {"RGB with tRNS", MakePng({"", 9, 4, 8, 2, 0, {0, 1, 0, 2, 0, 3}}, 7), false, "alpha channel"},
      {"interlaced", fixture("rgb16_interlaced.png"), false, "interlaced PNG"},
      {"interlaced with alpha", fixture("grey_alpha16_interlaced.png"), false, "interlaced PNG"},
  };
  for (const Case& c : cases) {
    test::RowRead rows;
    // Reads in bands of 5 rows. A refusal leaves aborting false and the reader null, with why
    // naming the reason.
    test::ReadInBands(c.bytes, ioPNG, c.native, 5, false, rows);
    EXPECT_FALSE(rows.io.aborting) << c.name << ": " << rows.io.error;
    // An accepted case must match the whole read row for row.
    if (!c.why) {
      test::WholeRead whole;
      test::ReadWhole(c.bytes, ioPNG, c.native, whole);
      ASSERT_TRUE(rows.ok && whole.ok) << c.name << ": " << rows.why;
      test::ExpectSameRows(rows, whole.bitmap, c.name);
      continue;
    }
    EXPECT_EQ(rows.reader, nullptr) << c.name;
    EXPECT_EQ(rows.why, c.why) << c.name;
  }
}

TEST(PngRows, SizeLimitsApplyButNotTheMemoryLimit) {
  test::ExpectSizeLimitsOnly(ioPNG, MakePng({"", 333, 19, 8, 2}, 9));
}

// The offset of the first byte of the chunk of `type`.
size_t ChunkAt(const std::vector<uint8_t>& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size(); at += 12 + IEGetBE32(&png[at]))
    if (std::equal(type, type + 4, png.begin() + long(at + 4))) return at;
  // A missing chunk counts as a test failure and returns png.size(), past every chunk.
  ADD_FAILURE() << "no " << type << " chunk";
  return png.size();
}

// Damaged files fail as the whole read fails: a broken header when the reader opens, image
// data that ends or breaks, and an end cut off, in ReadRows.
TEST(PngRows, DamagedFilesFailWithTheWholeReadsReason) {
  TIEBitmap b;
  test::MakeTestImage(b, 200, 150);
  TIOParams p;
  p.PNG_Compression = 0;  // rows spread evenly over the data
  const std::vector<uint8_t> png = test::WriteToBytes(WritePng, b, p);
  const size_t idat = ChunkAt(png, "IDAT"), iend = ChunkAt(png, "IEND");
  // Byte 29 is the first IHDR CRC byte (8 signature + 4 length + 4 type + 13 data), and iend - 2
  // lies in the IDAT CRC. idat + 10 is the first byte after the 2-byte zlib header; 0x06 gives
  // that deflate block type 3, which is reserved. The third field marks failures expected when the
  // reader opens.
  test::ExpectFailuresOfTheWholeRead(ioPNG, {
      {"no signature", std::vector<uint8_t>(100, 0x50), true},
      {"cut in the header", test::Cut(png, 20), true},
      {"header CRC broken", test::With(png, 29, uint8_t(png[29] ^ 1)), true},
      {"cut among the rows", test::Cut(png, idat + (iend - idat) / 2), false},
      {"image data CRC broken", test::With(png, iend - 2, uint8_t(png[iend - 2] ^ 1)), false},
      {"image data of a reserved block type", test::With(png, idat + 10, 0x06), false},
      {"end chunk cut off", test::Cut(png, iend), false},
  });
}

// A picture of each layout the pipeline hands over.
void MakeLayout(TIEBitmap& b, TIEPixelFormat pf, bool greyPalette, int w, int h) {
  // Layouts other than a palette come straight from the test image maker.
  if (pf != ie8p) {
    test::MakeTestImage(b, w, h, pf, 4);
    return;
  }
  // At most 40 colours, fewer when the picture has fewer pixels, then converted to ie8p.
  test::MakeFewColours(b, w, h, std::min(40, w * h), 4, 9);
  b.SetPixelFormat(ie8p);
  // Replaces all 256 entries with a grey ramp, entry i = (i, i, i).
  if (greyPalette)
    for (int i = 0; i < 256; ++i) b.Palette()[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

TEST(PngRows, WrittenInBandsGivesTheWholeWritersBytes) {
  struct Layout {
    TIEPixelFormat pf;
    bool greyPalette;
  };
  const Layout layouts[] = {{ie24RGB, false}, {ie8g, false}, {ie1g, false}, {ie16g, false},
                            {ieRGB48, false}, {ie8p, false}, {ie8p, true}};
  // Bits and samples as the colour choices leave them (4, 1: a 16-colour palette), and as a
  // source's params bring them.
  const int depths[][2] = {{1, 1}, {8, 1}, {4, 1}, {16, 1}, {8, 3}, {16, 3}};
  const int sizes[][2] = {{1, 1}, {7, 3}, {333, 70}};
  int turn = 0;
  for (const Layout& l : layouts) {
    for (const auto& d : depths) {
      const TIEPixelFormat pf = l.pf;
      const int bits = d[0], spp = d[1];
      // A palette or grey is chosen by the picture's content, and 1 bit comes from a
      // conversion of it, except where the format itself decides.
      const bool accepted = bits == 1 ? pf == ie1g : spp != 1 || pf == ie8p || pf == ie8g || pf == ie16g || pf == ie1g;
      for (int filter = 0; filter <= 5; ++filter, ++turn) {
        // turn steps the size and the compression level together, and the band height every third
        // step, so the combinations vary across the loops.
        const auto& size = sizes[turn % 3];
        TIEBitmap b;
        MakeLayout(b, pf, l.greyPalette, size[0], size[1]);
        ASSERT_EQ(b.PixelFormat(), pf);
        TIOParams params = test::Depth(bits, spp);
        params.PNG_Filter = uint8_t(filter);
        params.PNG_Compression = std::array{0, 5, 9}[size_t(turn % 3)];
        params.SetDpi(200);
        params.PNG_Background = TRGB{10, 20, 30};
        params.PNG_TextKeys = {"Software"};
        params.PNG_TextValues = {"rows"};
        const int band = std::array{1, 3, 64}[size_t(turn / 3 % 3)];
        const std::string what = "format " + std::to_string(int(pf)) + (l.greyPalette ? " grey" : "") + ", " +
                                 std::to_string(bits) + " bits x " + std::to_string(spp) + ", filter " +
                                 std::to_string(filter) + ", " + std::to_string(size[0]) + " x " +
                                 std::to_string(size[1]) + ", bands of " + std::to_string(band);
        std::string why;
        // The row writer's acceptance must follow the rule above, and any refusal must come with a
        // reason.
        ASSERT_EQ(RowWriterAccepts(ioPNG, test::LayoutOf(b), params, &why), accepted) << what << ": " << why;
        if (!accepted) {
          EXPECT_FALSE(why.empty()) << what;
          // The filter plays no part in the rule, so after one refusal the remaining filters for
          // this depth are skipped.
          break;
        }
        // Each writer gets its own copy of the params, and the BitsPerSample each leaves behind
        // must agree.
        TIOParams wholeParams = params;
        const std::vector<uint8_t> expected = test::WriteToBytes(WritePng, b, wholeParams);
        const std::vector<uint8_t> bytes = test::WriteInBands(ioPNG, b, params, band, &why);
        ASSERT_FALSE(bytes.empty()) << what << ": " << why;
        EXPECT_TRUE(bytes == expected) << what;
        EXPECT_EQ(params.BitsPerSample, wholeParams.BitsPerSample) << what;
      }
    }
  }
}

TEST(PngRows, InterlacedWritingIsLeftToTheWholeWriter) {
  TIOParams p;
  p.PNG_Interlaced = true;
  std::string why;
  // Interlacing is refused up front, with exactly this reason.
  EXPECT_FALSE(RowWriterAccepts(ioPNG, TRowLayout{5, 5, ie24RGB, {}}, p, &why));
  EXPECT_EQ(why, "interlaced PNG");
}

TEST(PngRows, WriterCountsItsRows) {
  // 4 x 3 RGB, so each row is 12 bytes.
  const TRowLayout layout{4, 3, ie24RGB, {}};
  const std::vector<uint8_t> row(12, 0x80);
  TIOParams p;
  TIEMemoryStream s;
  test::Io io;
  std::unique_ptr<TRowWriter> w = BeginRowWriter(ioPNG, s, layout, p, io.ctx);
  ASSERT_TRUE(w) << io.error;
  // Four rows from row 0 exceed the 3 the layout holds, so the write fails.
  EXPECT_FALSE(w->WriteRows(row.data(), 0, 4));
  EXPECT_NE(io.error.find("beyond the end"), std::string::npos) << io.error;
  test::Io io2;
  std::unique_ptr<TRowWriter> w2 = BeginRowWriter(ioPNG, s, layout, p, io2.ctx);
  ASSERT_TRUE(w2->WriteRows(row.data(), 0, 2));
  // After only 2 of the 3 rows, Finish fails and reports the rows as missing.
  EXPECT_FALSE(w2->Finish());
  EXPECT_NE(io2.error.find("missing"), std::string::npos) << io2.error;
}

}  // namespace
}  // namespace quodra
