/*
 * Reads EXIF from JPEG fixtures in both byte orders, checks that a built block parses back into
 * the same bytes and entries, that edited fields replace their stored entries, and that hostile
 * TIFF structures are refused or kept within bounds. BuildExifBlock makes a block with the Exif
 * signature in front; Tiff strips it, because ParseExifBlock takes the TIFF structure alone.
 * Besides the named fields in TIOParams, the parser keeps every raw entry in EXIF_Tags, where
 * Entry finds it by directory and tag. Block builds small little-endian structures by hand for the
 * hostile cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using namespace exif_tag;

TIOParams ReadParams(const std::string& fixture) {
  TIEBitmap b;
  TIOParams p;
  bool aborting = false;
  std::string error;
  ProgressContext ctx;
  // The read reports failure only through these two pointers, so they must point at locals that
  // outlive the call.
  ctx.Aborting = &aborting;
  ctx.Error = &error;
  TIEFileStream in(test::FixturePath("jpeg/" + fixture), TIEFileStream::Mode::Read);
  TJpegReadOptions o;
  // A header-only read is enough: the EXIF fields and even the decoded thumbnail are filled
  // without decoding the main picture.
  o.HeaderOnly = true;
  ReadJpeg(in, b, o, ctx, p);
  EXPECT_FALSE(aborting) << error;
  return p;
}

// The TIFF structure of a built block, without its "Exif\0\0".
std::vector<uint8_t> Tiff(const std::vector<uint8_t>& block) {
  EXPECT_GE(block.size(), sizeof kExifSignature);
  // A block without the signature in front fails here rather than being parsed from the wrong
  // offset.
  EXPECT_EQ(0, std::memcmp(block.data(), kExifSignature, sizeof kExifSignature));
  return std::vector<uint8_t>(block.begin() + sizeof kExifSignature, block.end());
}

bool Parse(const std::vector<uint8_t>& tiff, TIOParams& p) {
  return ParseExifBlock(tiff.data(), tiff.size(), p);
}

// Linear search that returns the first matching entry, or null when the tag is absent.
const TIEExifEntry* Entry(const TIOParams& p, uint8_t dir, uint16_t tag) {
  for (const TIEExifEntry& e : p.EXIF_Tags)
    if (e.Directory == dir && e.Tag == tag) return &e;
  return nullptr;
}

TEST(Exif, CameraFieldsInBothByteOrders) {
  const TIOParams le = ReadParams("exif_thumb.jpg");
  ASSERT_TRUE(le.EXIF_HasEXIFData);
  EXPECT_FALSE(le.EXIF_BigEndian);
  EXPECT_EQ(le.EXIF_Make, "Quodra Optics");
  EXPECT_EQ(le.EXIF_Model, "QX-1");
  // The fixture's orientation value is 6, read as a plain number.
  EXPECT_EQ(le.EXIF_Orientation, 6);
  EXPECT_EQ(le.EXIF_DateTimeOriginal, "2021:06:05 14:30:00");
  EXPECT_EQ(le.EXIF_DateTimeDigitized, "2021:06:05 14:30:00");
  EXPECT_DOUBLE_EQ(le.EXIF_ExposureTime, 1.0 / 250);
  EXPECT_DOUBLE_EQ(le.EXIF_FNumber, 5.6);
  EXPECT_DOUBLE_EQ(le.EXIF_FocalLength, 35);
  EXPECT_EQ(le.EXIF_ISOSpeedRatings, 200);
  EXPECT_DOUBLE_EQ(le.EXIF_XResolution, 180);
  EXPECT_EQ(le.EXIF_ResolutionUnit, 2);
  ASSERT_TRUE(le.EXIF_Bitmap);
  EXPECT_EQ(le.EXIF_Bitmap->Width(), 32);
  EXPECT_EQ(le.EXIF_Bitmap->Height(), 24);
  // The thumbnail's own JPEG bytes are kept next to its decoded bitmap.
  EXPECT_EQ(le.EXIF_ThumbnailData.size(), 1016u);
  // Tags without a field are kept: the lens, GPS and interoperability entries.
  EXPECT_TRUE(Entry(le, exifSubIFD, 0xA434));
  EXPECT_TRUE(Entry(le, exifGPS, 2));
  EXPECT_TRUE(Entry(le, exifInterop, 1));

  const TIOParams be = ReadParams("exif_motorola.jpg");
  ASSERT_TRUE(be.EXIF_HasEXIFData);
  // The second fixture uses big-endian byte order, and the flag records it so a rebuilt block
  // keeps it.
  EXPECT_TRUE(be.EXIF_BigEndian);
  EXPECT_EQ(be.EXIF_Make, "Motorola Order");
  EXPECT_EQ(be.EXIF_DateTimeOriginal, "2020:01:02 03:04:05");
  EXPECT_DOUBLE_EQ(be.EXIF_XResolution, 72);
  ASSERT_TRUE(be.EXIF_Bitmap);
  EXPECT_EQ(be.EXIF_Bitmap->Width(), 32);
}

TEST(Exif, BlockRoundTripIsByteStableAndLosesNothing) {
  for (const char* fixture : {"exif_thumb.jpg", "exif_motorola.jpg", "ratio_exif_cm.jpg"}) {
    SCOPED_TRACE(fixture);
    const TIOParams read = ReadParams(fixture);
    const std::vector<uint8_t> first = BuildExifBlock(read);
    TIOParams again;
    ASSERT_TRUE(Parse(Tiff(first), again));
    // Building from the parsed result gives the first block again, so a round trip is a fixed
    // point.
    EXPECT_EQ(BuildExifBlock(again), first);
    EXPECT_EQ(again.EXIF_BigEndian, read.EXIF_BigEndian);
    for (const TIEExifEntry& e : read.EXIF_Tags) {
      const TIEExifEntry* kept = Entry(again, e.Directory, e.Tag);
      ASSERT_TRUE(kept) << "tag " << e.Tag << " of directory " << int(e.Directory);
      // Each entry of the fixture must come back in the same directory with an equal value.
      EXPECT_TRUE(*kept == e) << "tag " << e.Tag;
    }
    // The thumbnail's bytes are carried over, not coded again.
    EXPECT_EQ(again.EXIF_ThumbnailData, read.EXIF_ThumbnailData);
  }
}

TEST(Exif, ChangedFieldsOverrideTheirEntries) {
  TIOParams p = ReadParams("exif_thumb.jpg");
  p.EXIF_Make = "Other Maker";
  p.EXIF_Model = "";  // removes the tag
  p.EXIF_Orientation = 1;
  p.EXIF_ExposureTime = 1.0 / 60;
  p.EXIF_FNumber = 2.8;
  p.EXIF_ISOSpeedRatings = 1600;
  // Setting 300 dpi horizontally overrides only XResolution; YResolution keeps the file's 180.
  p.SetDpiX(300);
  TIOParams q;
  ASSERT_TRUE(Parse(Tiff(BuildExifBlock(p)), q));
  EXPECT_EQ(q.EXIF_Make, "Other Maker");
  EXPECT_FALSE(Entry(q, exifIFD0, kModel));
  EXPECT_EQ(q.EXIF_Orientation, 1);
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime, 1.0 / 60);
  EXPECT_DOUBLE_EQ(q.EXIF_FNumber, 2.8);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings, 1600);
  EXPECT_DOUBLE_EQ(q.EXIF_XResolution, 300);
  EXPECT_DOUBLE_EQ(q.EXIF_YResolution, 180);
  // A field left alone keeps the value from its stored entry.
  EXPECT_EQ(q.EXIF_DateTimeOriginal, p.EXIF_DateTimeOriginal);

  // A new thumbnail is coded anew; no thumbnail drops the second directory.
  p.EXIF_Bitmap.reset(new TIEBitmap(16, 12, ie24RGB));
  p.EXIF_Bitmap->Fill(0x00FF00);
  ASSERT_TRUE(Parse(Tiff(BuildExifBlock(p)), q));
  ASSERT_TRUE(q.EXIF_Bitmap);
  EXPECT_EQ(q.EXIF_Bitmap->Width(), 16);
  // A new bitmap is encoded again, so the stored thumbnail bytes no longer match the old ones.
  EXPECT_NE(q.EXIF_ThumbnailData, p.EXIF_ThumbnailData);
  p.EXIF_Bitmap.reset();
  ASSERT_TRUE(Parse(Tiff(BuildExifBlock(p)), q));
  EXPECT_FALSE(q.EXIF_Bitmap);
  // With no thumbnail the second directory is gone, so no IFD1 resolution entry survives.
  EXPECT_FALSE(Entry(q, exifIFD1, kXResolution));
}

TEST(Exif, BlockFromFieldsAloneIsValidForExiftool) {
  if (!test::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool missing";
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Fresh";
  p.EXIF_DateTimeOriginal = "2022:02:03 04:05:06";
  p.EXIF_ExposureTime = 0.5;
  // 200 dpi becomes the IFD0 XResolution that exiftool reports as 200.
  p.SetDpi(200);
  p.EXIF_ResolutionUnit = 2;
  TIEBitmap b(8, 8, ie24RGB);
  b.Fill(0x808080);
  test::TempDir dir;
  const std::string file = dir / "fresh.jpg";
  TIEMemoryStream out;
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  // WriteJpeg embeds the block built from these fields, as no entries were read.
  WriteJpeg(out, b, p, ctx);
  ASSERT_FALSE(aborting);
  test::WriteFileBytes(file, out.Data());
  std::string text;
  // -s -s -s prints bare values, one per line, in the order the tags are asked for.
  test::RunCommand("exiftool -s -s -s -Make -DateTimeOriginal -ExposureTime -IFD0:XResolution "
                   "-ExifVersion " + test::ShellQuote(file),
                   &text);
  // The last line shows the builder writes an ExifVersion entry on its own, as none was set.
  EXPECT_EQ(text, "Fresh\n2022:02:03 04:05:06\n0.5\n200\n0230\n");
}

// A little-endian block with IFD0 at offset 8 holding `entries` (tag, type, count, value).
std::vector<uint8_t> Block(const std::vector<std::array<uint32_t, 4>>& entries, size_t size = 0) {
  // "II" marks little-endian, 42 is the TIFF magic, and 8 is IFD0's offset, right after this
  // header.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // 8 header bytes, a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset; one
  // entry gives 26 bytes.
  b.resize(8 + 2 + 12 * entries.size() + 4);
  IEPutLE16(&b[8], uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = &b[10 + 12 * i];
    IEPutLE16(e, uint16_t(entries[i][0]));
    IEPutLE16(e + 2, uint16_t(entries[i][1]));
    IEPutLE32(e + 4, entries[i][2]);
    IEPutLE32(e + 8, entries[i][3]);
  }
  // Padding with 'x' gives value offsets something inside the block to point at.
  if (size > b.size()) b.resize(size, 'x');
  return b;
}

TEST(Exif, HostileBlocksAreBoundedAndStable) {
  // IFD0 points on to a thumbnail directory whose JPEG lies outside the block.
  std::vector<uint8_t> thumbBeyond = Block({{kMake, ttAscii, 2, 'A'}});
  // In a one-entry block the next-directory offset sits at 8 + 2 + 12 = 22; 26 is the block's end,
  // where IFD1 is appended.
  IEPutLE32(&thumbBeyond[22], 26);
  const std::vector<uint8_t> ifd1 = Block({{kJpegInterchangeFormat, ttLong, 1, 60000},
                                           {kJpegInterchangeFormatLength, ttLong, 1, 100}});
  // Skipping IFD1's own 8-byte header makes its directory start exactly at offset 26.
  thumbBeyond.insert(thumbBeyond.end(), ifd1.begin() + 8, ifd1.end());
  std::vector<std::array<uint32_t, 4>> many;
  // 900 entries each claim 5000 bytes at offset 8; copied in full they would hold 4,500,000 bytes
  // from a 20000-byte block.
  for (uint32_t t = 0; t < 900; ++t) many.push_back({1000 + t, ttUndefined, 5000, 8});
  // "count overflows" asks for 0xFFFFFFFF rationals of 8 bytes each, more than 32 bits can hold.
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    bool parses;
  } cases[] = {
      {"short", {'I', 'I', 42, 0}, false},
      {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, false},
      {"first directory beyond", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, false},
      {"entry count beyond", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}, false},
      {"exif pointer loops back", Block({{kExifIFD, ttLong, 1, 8}}), true},
      {"value beyond the end", Block({{kMake, ttAscii, 100, 4000}}), true},
      {"count overflows", Block({{kMake, ttRational, 0xFFFFFFFF, 8}}), true},
      {"unknown type", Block({{kMake, 99, 1, 0}}), true},
      {"thumbnail beyond", thumbBeyond, true},
      {"one value seen by many entries", Block(many, 20000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    // A stale value shows whether parsing a new block clears the fields of an earlier one.
    p.EXIF_Make = "stale";
    std::string error;
    EXPECT_EQ(ParseExifBlock(c.data.data(), c.data.size(), p, &error), c.parses);
    // The parser reports EXIF present exactly when it accepts the block.
    EXPECT_EQ(p.EXIF_HasEXIFData, c.parses);
    if (!c.parses) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_NE(p.EXIF_Make, "stale") << "fields of an earlier block are cleared";
    size_t kept = 0;
    for (const TIEExifEntry& e : p.EXIF_Tags) kept += e.Value.size();
    // The kept values stay within the block's size plus 4096 bytes, however many entries share the
    // same data.
    EXPECT_LE(kept, c.data.size() + 4096);
    const std::vector<uint8_t> built = BuildExifBlock(p);
    TIOParams q;
    ASSERT_TRUE(Parse(Tiff(built), q));
    // Whatever was kept from a hostile block must still build and parse back into the same bytes.
    EXPECT_EQ(BuildExifBlock(q), built);
  }
}

}  // namespace
}  // namespace quodra
