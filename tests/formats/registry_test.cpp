/*
 * Checks the format registry and the I/O object around it: mapping file names and extensions to
 * format ids, the registry table's order and read/write capabilities, content detection on streams
 * and files, and the save and load paths of TImageIO. The helpers Bytes, Text and MinimalTiff
 * build files in memory, and Detect wraps them in a memory stream for DetectStreamFormat. The
 * TImageIO tests write into a TempDir, so the directory's contents show whether a failed or
 * cancelled save left anything behind.
 */
#include <gtest/gtest.h>

#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::TempDir;

// Names resolve by their last extension only, in either case: "a.b.tiff" gives TIFF and "x.G3N"
// and "a.JIF" still match. The dot in "dir.d/file" belongs to a directory, so that name has no
// extension and gives 0, as unknown extensions do.
TEST(Registry, SaveFormatFromName) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"a.win", ioTGA},  {"a.pdfa", ioPDF},  {"a.JIF", ioJPEG}, {"noext", 0},
               {"a.b.tiff", ioTIFF}, {"x.G3N", ioTIFF}, {"x.eps", ioPS},   {"x.nef", ioRAW},
               {"x.psb", ioPSD},  {"dir.d/file", 0}, {"x.heic", ioHEIF}, {"x.zzz", 0}};
  for (const auto& c : cases) EXPECT_EQ(SaveFormatFromName(c.name), c.id) << c.name;
}

// An extension is accepted with or without its leading dot and in either case. The empty string
// gives 0, and so does an extension that only the save list knows, such as .win.
TEST(Registry, FormatFromExtension) {
  EXPECT_EQ(FormatFromExtension(".TIF"), ioTIFF);
  EXPECT_EQ(FormatFromExtension("tif"), ioTIFF);
  EXPECT_EQ(FormatFromExtension(".jpeg"), ioJPEG);
  EXPECT_EQ(FormatFromExtension("mpg"), ioMPEG);
  EXPECT_EQ(FormatFromExtension("wmv"), ioWMV);
  EXPECT_EQ(FormatFromExtension(""), 0);
  EXPECT_EQ(FormatFromExtension(".win"), 0) << "only the save list knows .win";
  EXPECT_EQ(FormatFromExtension("ARW"), ioRAW);
}

TEST(Registry, TableOrderAndCapabilities) {
  const auto& r = IEFileFormats();
  ASSERT_GE(r.size(), 20u);
  EXPECT_EQ(r[0].FileType, ioTIFF);
  EXPECT_EQ(r[0].DefaultExtension, "tiff");
  const TIEFileFormatInfo* bmp = IEFileFormatInfo(ioBMP);
  ASSERT_NE(bmp, nullptr);
  EXPECT_TRUE(bmp->ReadFunction && bmp->WriteFunction);
  // IEFileFormatInfo returns null for a format with no table entry in this build, here HDP, so
  // callers must check before dereferencing.
  EXPECT_EQ(IEFileFormatInfo(ioHDP), nullptr) << "no platform imaging component here";
  EXPECT_TRUE(IsKnownFormat("x.bmp"));
  EXPECT_TRUE(IsKnownFormat("x.avi", true));
}

// Returns `size` bytes whose first bytes are `head`, with the rest zero; head must not be longer
// than size. The padding matters because some signatures are accepted only when the stream is long
// enough, as the BMP and PCX cases show.
std::vector<uint8_t> Bytes(std::initializer_list<int> head, size_t size) {
  std::vector<uint8_t> v(size, 0);
  size_t i = 0;
  for (int b : head) v[i++] = uint8_t(b);
  return v;
}

// Same as Bytes, but the leading bytes come from a string; head must fit in size.
std::vector<uint8_t> Text(const std::string& head, size_t size) {
  std::vector<uint8_t> v(size, 0);
  std::copy(head.begin(), head.end(), v.begin());
  return v;
}

// Runs detection from position 0 of a memory stream over the given bytes.
int Detect(const std::vector<uint8_t>& bytes) {
  TIEMemoryStream s(bytes.data(), bytes.size());
  return DetectStreamFormat(s);
}

// Builds a TIFF with a single directory in which every entry holds one SHORT (type 3) value. Its
// layout is an 8-byte header pointing to the directory at offset 8, a 2-byte entry count, 12 bytes
// per entry, a zero next-directory offset and 32 bytes of padding. Two tags give 8+2+24+4+32 = 70
// bytes.
std::vector<uint8_t> MinimalTiff(bool bigEndian, std::vector<std::pair<int, int>> tags) {
  std::vector<uint8_t> v(8 + 2 + tags.size() * 12 + 4 + 32, 0);
  auto put16 = [&](size_t o, int x) {
    if (bigEndian) {
      v[o] = uint8_t(x >> 8), v[o + 1] = uint8_t(x);
    } else {
      v[o] = uint8_t(x), v[o + 1] = uint8_t(x >> 8);
    }
  };
  // A 32-bit value is written as two 16-bit halves, high half first for big-endian and low half
  // first for little-endian. So put32(4, 8) stores 00 00 00 08 under MM and 08 00 00 00 under II.
  auto put32 = [&](size_t o, uint32_t x) {
    if (bigEndian) {
      put16(o, int(x >> 16)), put16(o + 2, int(x & 0xFFFF));
    } else {
      put16(o, int(x & 0xFFFF)), put16(o + 2, int(x >> 16));
    }
  };
  v[0] = v[1] = bigEndian ? 'M' : 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, int(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const size_t e = 10 + i * 12;
    put16(e, tags[i].first);
    put16(e + 2, 3);
    put32(e + 4, 1);
    // A single SHORT sits in the first two bytes of the 4-byte value field in either byte order,
    // so writing 16 bits at e+8 is enough.
    put16(e + 8, tags[i].second);
  }
  return v;
}

// Each case is close to the smallest input that detection should accept or reject. Per the case
// names, a TIFF with only tag 256 lacks a height, and one that also carries tag 50706 is taken as
// DNG rather than TIFF.
TEST(Detection, SignaturesInOrder) {
  std::vector<uint8_t> jfif = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 64);
  // copy_n of 5 characters also copies the terminating zero, so offset 6 holds JFIF followed by a
  // 0 byte.
  std::copy_n("JFIF", 5, jfif.begin() + 6);
  std::vector<uint8_t> bareJpeg = Bytes({0, 0, 0, 0xFF, 0xD8, 0xFF, 0xDB}, 64);
  std::vector<uint8_t> dcx = Bytes({0xB1, 0x68, 0xDE, 0x3A, 16, 0, 0, 0}, 64);
  // In these TGA headers, byte 2 is the image type, bytes 12 and 14 the width and height, and byte
  // 16 the bits per pixel. A 1-bit depth is plausible with type 3 (grey) but not with type 2
  // (colour).
  std::vector<uint8_t> tga = Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 18 + 48);
  std::vector<uint8_t> pcx = Bytes({0x0A, 5, 1, 8}, 200);
  std::vector<uint8_t> pcxShort = Bytes({0x0A, 5, 1, 8}, 100);
  std::vector<uint8_t> jp2 = Bytes({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}, 64);
  std::vector<uint8_t> j2k = Bytes({0xFF, 0x4F, 0xFF, 0x51}, 64);
  std::vector<uint8_t> ico = Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}, 62);
  std::vector<uint8_t> cur = ico;
  // The ICO and CUR inputs differ only in byte 2, which is 1 for ICO and 2 for CUR.
  cur[2] = 2;
  // The AVI header string is built with an explicit length of 12 so that it keeps its embedded
  // zero bytes, which a plain C string would end at. The empty case checks that a zero-length
  // stream yields 0.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int id;
  } cases[] = {
      {"JFIF", jfif, ioJPEG},
      {"JPEG without JFIF", bareJpeg, ioJPEG},
      {"GIF", Text("GIF89a", 32), ioGIF},
      {"PCX2 stream header", Text("PCX2", 32), ioPCX},
      {"BMP", Text("BM", 15), ioBMP},
      {"BM too short", Text("BM", 10), 0},
      {"PCX first byte", pcx, ioPCX},
      {"PCX first byte, too short", pcxShort, 0},
      {"TIFF stream header", Text("TIFF", 32), ioTIFF},
      {"TIFF II", MinimalTiff(false, {{256, 4}, {257, 4}}), ioTIFF},
      {"TIFF MM", MinimalTiff(true, {{256, 4}, {257, 4}}), ioTIFF},
      {"TIFF without height", MinimalTiff(false, {{256, 4}}), 0},
      {"DNG is not TIFF", MinimalTiff(false, {{256, 4}, {257, 4}, {50706, 1}}), 0},
      {"PNG", Text("\x89PNG\r\n\x1a\n", 32), ioPNG},
      {"ICO", ico, ioICO},
      {"CUR", cur, ioCUR},
      {"TGA", tga, ioTGA},
      {"TGA 1-bit grey", Bytes({0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 1, 0}, 18 + 48), ioTGA},
      {"TGA 1-bit colour is not plausible", Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 1, 0}, 18 + 48), 0},
      {"PPM", Text("P6\n4 4\n255\n", 64), ioPXM},
      {"JP2", jp2, ioJP2},
      {"J2K", j2k, ioJ2K},
      {"AVI", Text(std::string("RIFF\0\0\0\0AVI ", 12), 32), ioAVI},
      {"DCX", dcx, ioDCX},
      {"PSD", Bytes({'8', 'B', 'P', 'S', 0, 1}, 64), ioPSD},
      {"text", Text("hello, this is not a picture at all", 64), 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.what;
}

// Detection reads from the stream's current position, not from 0, and leaves the position as it
// found it. The GIF signature after four filler bytes is found from position 4, and Position() is
// still 4 afterwards.
TEST(Detection, RestoresStreamPosition) {
  std::vector<uint8_t> b = Text("xxxxGIF89a", 40);
  TIEMemoryStream s(b.data(), b.size());
  s.Seek(4);
  EXPECT_EQ(DetectStreamFormat(s), ioGIF) << "detection reads from the current position";
  EXPECT_EQ(s.Position(), 4);
}

// The second argument of DetectFileFormat selects the mode. With 0, content alone decides; with 1,
// the content must also agree with the extension; with 2, the extension is used when the content
// matches nothing. A missing file and an empty name both give 0.
TEST(Detection, FileModes) {
  TempDir dir;
  const std::string wbmp = dir / "signal.wbmp";
  test::WriteFileBytes(wbmp, {0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(DetectFileFormat(wbmp, 2), ioWBMP) << "extension as fallback";
  EXPECT_EQ(DetectFileFormat(wbmp, 0), 0);
  const std::string gifAsBmp = dir / "a.bmp";
  test::WriteFileBytes(gifAsBmp, Text("GIF89a", 32));
  EXPECT_EQ(DetectFileFormat(gifAsBmp, 0), ioGIF);
  EXPECT_EQ(DetectFileFormat(gifAsBmp, 1), 0) << "content must agree with the extension";
  EXPECT_EQ(DetectFileFormat(dir / "missing.bmp", 0), 0);
  EXPECT_EQ(DetectFileFormat("", 0), 0);
}

// An unknown extension makes SaveToFile set Aborting and an error message rather than throw, and
// no file is created.
TEST(TImageIOTest, SaveWithUnknownExtensionWritesNothing) {
  TempDir dir;
  TIEBitmap b(2, 2, ie24RGB);
  TImageIO io(&b);
  io.SaveToFile(dir / "x.zzz");
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(io.LastError().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// With StreamHeaders set, TIFF and PCX output starts with a 12-byte prefix. It holds a 4-character
// tag and, at offset 8, the little-endian length of everything after the prefix. Detection
// recognises the tag, and LoadFromStream reads the data back.
TEST(TImageIOTest, StreamHeadersMarkTiffAndPcxData) {
  TIEBitmap b;
  test::MakeTestImage(b, 9, 4);
  for (const auto& [type, tag] : {std::pair{ioTIFF, "TIFF"}, std::pair{ioPCX, "PCX2"}}) {
    TImageIO io(&b);
    io.StreamHeaders = true;
    TIEMemoryStream s;
    io.SaveToStream(s, type);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    const std::vector<uint8_t>& d = s.Data();
    ASSERT_GT(d.size(), 12u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), tag);
    EXPECT_EQ(IEGetLE32(&d[8]), d.size() - 12) << tag;
    TIEMemoryStream in(d.data(), d.size());
    EXPECT_EQ(DetectStreamFormat(in), type);
    TIEBitmap back;
    TImageIO reader(&back);
    ASSERT_TRUE(reader.LoadFromStream(in, type)) << reader.LastError();
    EXPECT_EQ(back.Width(), 9);
  }
}

// A null bitmap throws EIEException, unlike the format errors in the other tests, which only set
// Aborting.
TEST(TImageIOTest, SaveWithoutBitmapThrows) {
  TImageIO io(nullptr);
  EXPECT_THROW(io.SaveToFile("x.bmp"), EIEException);
}

// LoadFromFile's second argument lets content override the extension. With true, the BMP saved as
// fake.png loads and reports ioBMP; with false, the load fails.
TEST(TImageIOTest, ContentDecidesWhenTheExtensionLies) {
  TempDir dir;
  TIEBitmap b;
  test::MakeTestImage(b, 9, 7);
  TImageIO w(&b);
  w.SaveToFile(dir / "real.bmp");
  ASSERT_FALSE(w.Aborting) << w.LastError();
  std::filesystem::rename(dir / "real.bmp", dir / "fake.png");
  TIEBitmap r;
  TImageIO io(&r);
  ASSERT_TRUE(io.LoadFromFile(dir / "fake.png", true)) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(r.Width(), 9);
  EXPECT_FALSE(io.LoadFromFile(dir / "fake.png", false));
}

// Saving never replaces an existing file: without OnNameTaken it aborts and leaves the old bytes
// in place. With OnNameTaken, the returned name is used and recorded in Params().FileName, and
// afterwards the directory holds exactly the old file and the new one.
TEST(TImageIOTest, NoOverwriteAndNameTakenCallback) {
  TempDir dir;
  TIEBitmap b(3, 3, ie24RGB);
  b.Fill(0);
  test::WriteFileBytes(dir / "taken.bmp", {1, 2, 3});
  TImageIO io(&b);
  io.SaveToFile(dir / "taken.bmp");
  EXPECT_TRUE(io.Aborting) << "an existing file is never replaced";
  EXPECT_EQ(test::ReadFileBytes(dir / "taken.bmp"), (std::vector<uint8_t>{1, 2, 3}));
  io.OnNameTaken = [&] { return dir / "taken_1.bmp"; };
  io.SaveToFile(dir / "taken.bmp");
  EXPECT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileName, dir / "taken_1.bmp");
  EXPECT_EQ(test::ReadFileBytes(dir / "taken.bmp"), (std::vector<uint8_t>{1, 2, 3}));
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file stays behind";
}

// During a save, progress values never decrease and end at 100, and OnFinishWork runs exactly
// once.
TEST(TImageIOTest, ProgressEndsAtHundredAndFinishWorkRuns) {
  TempDir dir;
  TIEBitmap b(3, 40, ie24RGB);
  b.Fill(0);
  TImageIO io(&b);
  std::vector<int> seen;
  int finished = 0;
  io.OnProgress = [&](void*, int p) { seen.push_back(p); };
  io.OnFinishWork = [&](void*) { ++finished; };
  io.SaveToFile(dir / "p.bmp");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Setting Aborting from inside OnProgress stops the save in progress, and the partly written file
// is removed, so the directory stays empty.
TEST(TImageIOTest, CancelFromProgressLeavesNoFile) {
  TempDir dir;
  TIEBitmap b(3, 200, ie24RGB);
  b.Fill(0);
  TImageIO io(&b);
  io.OnProgress = [&](void*, int p) {
    if (p >= 10) io.Aborting = true;
  };
  io.SaveToFile(dir / "c.bmp");
  EXPECT_TRUE(io.Aborting);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace quodra
