// Phone and camera sources (HEIF, AVIF, WebP, camera raw) through quodra-cli: they convert
// to JPEG and PNG, become JPEG in original-format mode (nothing writes them), and their
// camera data survives --keep-exif.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

int Cli(const std::string& args, std::string* err = nullptr) {
  TempDir tmp;
  const int status =
      test::RunCommand(std::string(QUODRA_CLI) + " -q " + args + " 2>" + ShellQuote(tmp / "err"));
  if (err) {
    const auto e = test::ReadFileBytes(tmp / "err");
    err->assign(e.begin(), e.end());
  }
  return status;
}

std::string Exif(const std::string& path) {
  std::string out;
  test::RunCommand("exiftool -s -s -s -Make -Orientation# " + ShellQuote(path), &out);
  return out;
}

// A camera-style JPEG (EXIF orientation 6, no rotation of the pixels) and the phone
// formats made from it by Debian's encoders.
void MakeSources(const TempDir& dir) {
  ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\n"
                            "im = Image.new('RGB', (64, 48), (200, 30, 30))\n"
                            "im.paste((20, 40, 220), (0, 0, 32, 24))\n"
                            "exif = Image.Exif()\nexif[0x010F] = 'QuodraCam'\nexif[0x0112] = 6\n"
                            "im.save(sys.argv[1] + '/cam.jpg', quality=95, exif=exif.tobytes())\n"
                            "open(sys.argv[1] + '/cam.exif', 'wb').write(exif.tobytes())\n"
                            "im.putalpha(128)\nim.save(sys.argv[1] + '/cam_alpha.png')\n",
                            {dir.Path().string()}),
            0);
  const std::string d = ShellQuote(dir.Path().string());
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + ShellQuote(test::FixturePath("raw/make_dng.py")) + " " +
                             ShellQuote(dir / "camera.dng") + " --width 64 --height 48 --orientation 6"),
            0);
  for (const char* cmd : {"heif-enc -q 90 cam.jpg -o phone.heic", "avifenc --irot 1 cam.jpg turned.avif",
                          "cwebp -quiet -lossless cam_alpha.png -o web.webp",
                          "webpmux -set exif cam.exif web.webp -o web_exif.webp", "rm web.webp"})
    ASSERT_EQ(test::RunCommand("cd " + d + " && " + cmd + " >/dev/null 2>&1"), 0) << cmd;
}

TEST(CameraSources, ConvertToJpegAndPngWithTheirSizeAndAlpha) {
  TempDir src, jpg, png;
  MakeSources(src);
  const std::string files = ShellQuote(src / "phone.heic") + " " + ShellQuote(src / "turned.avif") + " " +
                            ShellQuote(src / "web_exif.webp") + " " + ShellQuote(src / "camera.dng");
  ASSERT_EQ(Cli("-f jpg -o " + ShellQuote(jpg.Path().string()) + " " + files), 0);
  ASSERT_EQ(Cli("-f png -o " + ShellQuote(png.Path().string()) + " " + files), 0);
  struct Expect {
    const char* name;
    int width, height;
    bool alpha;
  };
  for (const Expect& e : {Expect{"phone", 64, 48, false}, Expect{"turned", 48, 64, false},
                          Expect{"web_exif", 64, 48, true}, Expect{"camera", 48, 64, false}}) {
    test::DecodedImage j, p;
    ASSERT_TRUE(test::DecodeWithPillow(jpg / (std::string(e.name) + ".jpg"), j)) << e.name;
    ASSERT_TRUE(test::DecodeWithPillow(png / (std::string(e.name) + ".png"), p)) << e.name;
    EXPECT_EQ(j.width, e.width) << e.name;
    EXPECT_EQ(j.height, e.height) << e.name;
    EXPECT_EQ(p.width, e.width) << e.name;
    EXPECT_EQ(p.height, e.height) << e.name;
    EXPECT_EQ(p.mode == "RGBA", e.alpha) << e.name << " " << p.mode;
  }
  // The raw picture is LibRaw's own rendering (dcraw_emu -w), turned by the camera's flag.
  ASSERT_EQ(test::RunCommand("cd " + ShellQuote(src.Path().string()) + " && dcraw_emu -w camera.dng"), 0);
  test::DecodedImage ref, got;
  ASSERT_TRUE(test::DecodeWithPillow(src / "camera.dng.ppm", ref));
  ASSERT_TRUE(test::DecodeWithPillow(png / "camera.png", got));
  EXPECT_EQ(got.rgba, ref.rgba);
}

TEST(CameraSources, OriginalFormatModeWritesJpegAndKeepExifCarriesTheCameraData) {
  if (!test::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool missing";
  TempDir src, dst;
  MakeSources(src);
  ASSERT_EQ(Cli("--keep-exif -f original -o " + ShellQuote(dst.Path().string()) + " " +
                ShellQuote(src / "phone.heic") + " " + ShellQuote(src / "web_exif.webp") + " " +
                ShellQuote(src / "camera.dng")),
            0);
  ASSERT_TRUE(fs::exists(dst / "phone.jpg"));
  ASSERT_TRUE(fs::exists(dst / "web_exif.jpg"));
  // HEIF pictures come upright as libheif shows them, so the carried orientation is 1.
  EXPECT_EQ(Exif(dst / "phone.jpg"), "QuodraCam\n1\n");
  // WebP pixels are as stored; the block goes along unchanged.
  EXPECT_EQ(Exif(dst / "web_exif.jpg"), "QuodraCam\n6\n");
  // Raw pictures come upright too; the camera data LibRaw reads goes along.
  ASSERT_TRUE(fs::exists(dst / "camera.jpg"));
  EXPECT_EQ(Exif(dst / "camera.jpg"), "Quodra\n1\n");
  std::string more;
  test::RunCommand("exiftool -s -s -s -Model -DateTimeOriginal " + ShellQuote(dst / "camera.jpg"), &more);
  EXPECT_EQ(more, "Test Camera\n2023:05:17 14:03:21\n");
}

TEST(CameraSources, WronglyNamedSourcesAreFoundByTheirContent) {
  TempDir src, dst;
  MakeSources(src);
  // A DNG is TIFF-shaped, but the TIFF reader leaves sensor data to the raw reader.
  const std::pair<const char*, const char*> renames[] = {
      {"camera.dng", "camera.tif"}, {"phone.heic", "phone.jpg"}, {"web_exif.webp", "web.png"}};
  std::string files;
  for (const auto& [from, to] : renames) {
    fs::rename(src / from, src / to);
    files += " " + ShellQuote(src / to);
  }
  // A DNG with a small preview as its first page, named .tif, is read at its full size.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + ShellQuote(test::FixturePath("raw/make_dng.py")) + " " +
                             ShellQuote(src / "preview.tif") + " --width 128 --height 96 --preview 32x24"),
            0);
  files += " " + ShellQuote(src / "preview.tif");
  std::string err;
  ASSERT_EQ(Cli("-f bmp -o " + ShellQuote(dst.Path().string()) + files, &err), 0) << err;
  for (const char* name : {"camera.bmp", "phone.bmp", "web.bmp"}) EXPECT_TRUE(fs::exists(dst / name)) << name;
  test::DecodedImage camera, preview;
  ASSERT_TRUE(test::DecodeWithPillow(dst / "camera.bmp", camera));
  EXPECT_EQ(camera.width, 48);
  EXPECT_EQ(camera.height, 64);
  ASSERT_TRUE(test::DecodeWithPillow(dst / "preview.bmp", preview));
  EXPECT_EQ(preview.width, 128);
  EXPECT_EQ(preview.height, 96);
}

// A WebP whose RIFF form claims more bytes than the file holds is truncated, even though its
// picture chunk is whole: it fails with its path and nothing is written.
TEST(CameraSources, WebpShorterThanItsRiffFormFails) {
  TempDir src, dst;
  MakeSources(src);
  auto bytes = test::ReadFileBytes(src / "web_exif.webp");
  ASSERT_GT(bytes.size(), 12u);
  const uint32_t size = uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24) + 64;
  for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = uint8_t(size >> (8 * i));
  test::WriteFileBytes(src / "long.webp", bytes);
  std::string err;
  EXPECT_EQ(Cli("-f png -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "long.webp"), &err), 1);
  EXPECT_EQ(err.rfind(src / "long.webp" + ": truncated", 0), 0u) << err;
  EXPECT_TRUE(fs::is_empty(dst.Path()));
}

}  // namespace
}  // namespace quodra
