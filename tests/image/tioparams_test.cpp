/*
 * Unit tests for TIOParams covering its default values and their reset by SetDefaults, the paper
 * name and size lookups, setters that mirror a value into other fields, selective clearing of
 * metadata by bit mask, and deep copying in Assign.
 */
#include <gtest/gtest.h>

#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

TEST(TIOParams, Defaults) {
  TIOParams p;
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.PNG_Compression, 5);
  EXPECT_DOUBLE_EQ(p.J2000_Rate, 0.95);
  EXPECT_EQ(p.PDF_Compression, 2);
  EXPECT_EQ(p.PS_PaperWidth, 595);
  EXPECT_EQ(p.PS_PaperHeight, 842);
  EXPECT_EQ(p.PDF_PaperWidth, 595);
  EXPECT_EQ(p.PDF_PaperHeight, 842);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.BMP_Version, 1);
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.TIFF_PageNumber, -1);
  EXPECT_EQ(p.PS_Title, "No Title");
  TIEBitmap b(17, 9, ie24RGB);
  p.JPEG_Quality = 5;
  // SetDefaults restores JPEG_Quality to 80 and takes Width and Height from the bitmap.
  p.SetDefaults(&b);
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.Width, 17);
  EXPECT_EQ(p.Height, 9);
}

TEST(TIOParams, PaperLookups) {
  // The name match ignores case, and the second argument is returned when no name matches, as with
  // "Letter".
  EXPECT_EQ(TIOParams::PaperSizeByName("a4", 13), 4);
  EXPECT_EQ(TIOParams::PaperSizeByName("US LETTER", 13), 8);
  EXPECT_EQ(TIOParams::PaperSizeByName("Letter", 13), 13);
  EXPECT_EQ(TIOParams::PaperName(11), "US Tabloid");
  // Id 13 has no name and gives an empty string.
  EXPECT_EQ(TIOParams::PaperName(13), "");
  TIOParams p;
  p.SetPDFPaper(3);
  EXPECT_EQ(p.PDF_PaperWidth, 842);
  p.SetPDFPaper(12);
  p.SetPDFPaper(99);
  EXPECT_EQ(p.PDF_PaperWidth, 842) << "Auto and unknown ids leave the size";
  p.SetPSPaper(10);
  EXPECT_EQ(p.PS_PaperWidth, 1224);
  EXPECT_EQ(p.PS_PaperHeight, 792);
  // Id 12 leaves the PS size at 1224 × 792, as it does for PDF.
  p.SetPSPaper(12);
  EXPECT_EQ(p.PS_PaperWidth, 1224);
}

TEST(TIOParams, SettersWithSideEffects) {
  TIOParams p;
  p.SetDpiX(300);
  p.SetDpiY(72);
  // The DPI setters also write the EXIF resolution fields.
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 300.0);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 72.0);
  p.SetImageIndex(4);
  EXPECT_EQ(p.ImageIndex(), 4);
  // One image index is copied into each format-specific index field.
  EXPECT_EQ(p.TIFF_ImageIndex, 4);
  EXPECT_EQ(p.GIF_ImageIndex, 4);
  EXPECT_EQ(p.DCX_ImageIndex, 4);
}

TEST(TIOParams, ClearMetadataBits) {
  TIOParams p;
  auto fill = [](TIOParams& q) {
    q.EXIF_HasEXIFData = true;
    q.EXIF_Data = {1};
    q.ICC_Profile = {2};
    q.IPTC_Data = {3};
    q.XMP_Data = "x";
    q.Comments = {"c"};
    q.JPEG_Markers = {{0xE1, {1}}, {0xE2, {2}}, {0xFE, {3}}};
  };
  fill(p);
  p.ClearMetadata(32);
  // Of the three markers, only one is removed by bit 5, and ICC_Profile itself is kept.
  ASSERT_EQ(p.JPEG_Markers.size(), 2u) << "bit 5 alone removes the ICC markers only";
  EXPECT_FALSE(p.ICC_Profile.empty());
  // Bit 2 clears the EXIF flag and data but not IPTC_Data.
  p.ClearMetadata(4);
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_TRUE(p.EXIF_Data.empty());
  EXPECT_EQ(p.IPTC_Data.size(), 1u);
  // Bits 3 and 5 together empty the remaining markers and the ICC profile.
  p.ClearMetadata(8 | 32);
  EXPECT_TRUE(p.JPEG_Markers.empty());
  EXPECT_TRUE(p.ICC_Profile.empty());
  fill(p);
  // A mask of 0 clears every kind of metadata that fill sets.
  p.ClearMetadata(0);
  EXPECT_TRUE(p.IPTC_Data.empty());
  EXPECT_TRUE(p.XMP_Data.empty());
  EXPECT_TRUE(p.Comments.empty());
  EXPECT_TRUE(p.JPEG_Markers.empty());
}

TEST(TIOParams, AssignDeepCopiesThumbnail) {
  TIOParams a;
  a.EXIF_Bitmap.reset(new TIEBitmap(4, 4, ie24RGB));
  a.JPEG_Quality = 33;
  TIOParams b;
  b.Assign(a);
  ASSERT_TRUE(b.EXIF_Bitmap);
  // Assign allocates a separate thumbnail bitmap rather than sharing the source's pointer.
  EXPECT_NE(b.EXIF_Bitmap.get(), a.EXIF_Bitmap.get());
  EXPECT_EQ(b.EXIF_Bitmap->Width(), 4);
  EXPECT_EQ(b.JPEG_Quality, 33);
}

}  // namespace
}  // namespace quodra
