// HEIF, AVIF and WebP sources made by Debian's own encoders (heif-enc, avifenc, cwebp,
// img2webp, webpmux) and compared with the libraries' own decoder tools (heif-convert,
// dwebp) and Pillow's animation composer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "formats/heif/heif.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "formats/webp/webp.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

// Builds a set of HEIF, AVIF and WebP files once per suite in a temporary directory, then reads
// them back through TImageIO. SetUpTestSuite first runs a Pillow script that writes the JPEG and
// PNG sources, then runs the encoders on those files, so the order of the two steps matters. Every
// test shares the static s_dir and relies on that setup having produced its files;
// TearDownTestSuite deletes the directory. Load wraps a single read in a Loaded record holding the
// outcome, the error text, the bitmap and a copy of the params. ExpectSame then compares a Loaded
// record pixel by pixel with a reference decode.
class PhoneFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated on the heap because it is a static that must outlive each test; it stays alive
    // until TearDownTestSuite deletes it.
    s_dir = new test::TempDir();
    const std::string d = s_dir->Path().string();
    // A gradient with hard edges, one copy with translucent alpha, one with a camera-style
    // EXIF block whose orientation says "turn 90 degrees".
    const int rc = test::RunPython(R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGB', (64, 48))
px = im.load()
for y in range(48):
    for x in range(64):
        px[x, y] = (x * 4, y * 5, 200 if (x // 8 + y // 8) % 2 else 20)
exif = Image.Exif()
exif[0x010F] = 'QuodraCam'
exif[0x0112] = 6
exif[0x011A] = 180.0
exif[0x011B] = 180.0
exif[0x0128] = 2
im.save(d + '/src.jpg', quality=95, exif=exif.tobytes())
im.save(d + '/src.png')
open(d + '/src.exif', 'wb').write(exif.tobytes())
a = im.copy()
a.putalpha(Image.linear_gradient('L').resize((64, 48)))
a.save(d + '/alpha.png')
b = Image.new('RGBA', (64, 48), (255, 0, 0, 255))
for y in range(10, 30):
    for x in range(20, 50):
        b.putpixel((x, y), (0, 0, 255, 0))
b.save(d + '/frame2.png')
Image.new('RGB', (30, 20), (0, 128, 0)).save(d + '/small.png')
)",
                                   {d});
    // The encoders below read the script's files, so nothing further runs if the script fails
    // (ASSERT returns from this function).
    ASSERT_EQ(rc, 0);
    // Each command runs from inside the directory, so bare file names resolve there; its output is
    // discarded and a failure names the command.
    const auto run = [&](const std::string& cmd) {
      ASSERT_EQ(test::RunCommand("cd " + ShellQuote(d) + " && " + cmd + " >/dev/null 2>&1"), 0) << cmd;
    };
    run("heif-enc -q 90 src.jpg -o photo.heic");
    // The photo comes first and the 30x20 green picture second;
    // MultiPictureHeifOffersThePrimaryFirst depends on that order.
    run("heif-enc -q 90 src.jpg small.png -o multi.heic");
    run("heif-enc -A -q 90 alpha.png -o alpha.avif");
    // These three variants feed the rotation, 10-bit and grey-only cases of
    // PixelsEqualTheLibrariesOwnDecoders.
    run("avifenc --irot 1 src.png turned.avif");
    run("avifenc -d 10 src.png deep.avif");
    run("avifenc -y 400 src.png grey.avif");
    run("cwebp -quiet -q 90 alpha.png -o alpha.webp");
    run("cwebp -quiet -lossless src.png -o lossless.webp");
    // The same lossless picture, now carrying the EXIF block the script saved separately.
    run("webpmux -set exif src.exif lossless.webp -o exif.webp");
    // Three frames: the gradient, a red frame with a fully transparent blue rectangle, and the
    // translucent copy.
    run("img2webp -loop 0 -lossless src.png -d 100 frame2.png -d 100 alpha.png -o anim.webp");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // Joins a bare name onto the suite directory; every test goes through it to reach the fixture
  // files.
  static std::string Path(const std::string& name) { return (*s_dir) / name; }

  struct Loaded {
    bool ok = false;
    std::string error;
    TIEBitmap bitmap;
    TIOParams params;
  };
  // The index selects the picture or frame; params are copied after the load so header fields such
  // as ImageCount and the EXIF values can be checked afterwards.
  static std::unique_ptr<Loaded> Load(const std::string& path, int index = 0, bool reduced = false) {
    auto r = std::make_unique<Loaded>();
    TImageIO io(&r->bitmap);
    io.Params().SetImageIndex(index);
    if (reduced) {
      // With a 20x20 target, the 64x48 source comes back as 20x15: the factor is 64/20 = 3.2 and
      // 48/3.2 = 15, which keeps the aspect ratio.
      io.Params().JPEG_Scale = 0;
      io.Params().Width = 20;
      io.Params().Height = 20;
    }
    r->ok = io.LoadFromFile(path, true);
    r->error = io.LastError();
    r->params.Assign(io.Params());
    return r;
  }

  // Pixels (and alpha) equal to the reference decode, exactly.
  static void ExpectSame(const Loaded& got, const test::DecodedImage& ref, const std::string& what) {
    // Sizes are checked first because the loop below indexes the bitmap with the reference's
    // dimensions.
    ASSERT_EQ(got.bitmap.Width(), ref.width) << what;
    ASSERT_EQ(got.bitmap.Height(), ref.height) << what;
    const TIEBitmap* alpha = got.bitmap.AlphaChannel();
    int diffs = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        // The bitmap holds 3 bytes per pixel in blue, green, red order, while the reference is
        // RGBA; this is why p[2] is compared with q[0].
        const uint8_t* p = got.bitmap.ScanLine(y) + x * 3;
        const uint8_t* q = ref.Pixel(x, y);
        // A bitmap without an alpha channel counts as opaque, so it matches a reference alpha of
        // 255.
        const uint8_t a = alpha ? alpha->ScanLine(y)[x] : 255;
        // Mismatches are counted instead of asserted, so a single failure reports the total number
        // of differing pixels.
        diffs += p[2] != q[0] || p[1] != q[1] || p[0] != q[2] || a != q[3];
      }
    EXPECT_EQ(diffs, 0) << what;
  }

  static test::TempDir* s_dir;
};
// The fixture's static directory pointer, set in SetUpTestSuite and cleared in TearDownTestSuite.
test::TempDir* PhoneFormats::s_dir = nullptr;

TEST_F(PhoneFormats, PixelsEqualTheLibrariesOwnDecoders) {
  struct Case {
    const char* file;
    const char* reference;  // command writing ref.png from the file
    int width, height;
    bool alpha;
  };
  const Case cases[] = {
      {"photo.heic", "heif-convert photo.heic ref.png", 64, 48, false},
      {"alpha.avif", "heif-convert alpha.avif ref.png", 64, 48, true},
      // avifenc's irot 1 turns the picture a quarter to the left: the size swaps.
      {"turned.avif", "heif-convert turned.avif ref.png", 48, 64, false},
      // 10 bits per sample come as 8, a grey-only picture as colour.
      {"deep.avif", "heif-convert deep.avif ref.png", 64, 48, false},
      {"grey.avif", "heif-convert grey.avif ref.png", 64, 48, false},
      {"alpha.webp", "dwebp -quiet alpha.webp -o ref.png", 64, 48, true},
      {"lossless.webp", "dwebp -quiet lossless.webp -o ref.png", 64, 48, false},
  };
  for (const Case& c : cases) {
    const std::string d = s_dir->Path().string();
    // Removing the old reference stops a converter that fails silently from leaving a stale
    // ref.png behind that would still match.
    fs::remove(Path("ref.png"));
    // The reference command runs from inside the directory, since the commands in the case table
    // use bare names.
    ASSERT_EQ(test::RunCommand("cd " + ShellQuote(d) + " && " + c.reference + " >/dev/null 2>&1"), 0) << c.file;
    test::DecodedImage ref;
    ASSERT_TRUE(test::DecodeWithPillow(Path("ref.png"), ref)) << c.file;
    const auto got = Load(Path(c.file));
    ASSERT_TRUE(got->ok) << c.file << ": " << got->error;
    EXPECT_EQ(got->bitmap.Width(), c.width) << c.file;
    EXPECT_EQ(got->bitmap.Height(), c.height) << c.file;
    EXPECT_EQ(got->bitmap.HasAlphaChannel(), c.alpha) << c.file;
    ExpectSame(*got, ref, c.file);
  }
}

TEST_F(PhoneFormats, AnimatedWebpFramesAreComposedLikeAPlayer) {
  // Each frame is compared with Pillow's composed RGBA rendering of the same frame, so blending
  // over the earlier frames counts.
  for (int frame = 0; frame < 3; ++frame) {
    const auto got = Load(Path("anim.webp"), frame);
    ASSERT_TRUE(got->ok) << got->error;
    EXPECT_EQ(got->params.ImageCount, 3);
    fs::remove(Path("ref.png"));
    ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                              "im.seek(int(sys.argv[2]))\nim.convert('RGBA').save(sys.argv[3])\n",
                              {Path("anim.webp"), std::to_string(frame), Path("ref.png")}),
              0);
    test::DecodedImage ref;
    ASSERT_TRUE(test::DecodeWithPillow(Path("ref.png"), ref));
    ExpectSame(*got, ref, "frame " + std::to_string(frame));
  }
  // Index 3 lies past the three frames; the error text has to state the frame count.
  const auto beyond = Load(Path("anim.webp"), 3);
  EXPECT_FALSE(beyond->ok);
  EXPECT_NE(beyond->error.find("holds 3 frame"), std::string::npos) << beyond->error;
}

TEST_F(PhoneFormats, MultiPictureHeifOffersThePrimaryFirst) {
  const auto first = Load(Path("multi.heic"), 0);
  ASSERT_TRUE(first->ok) << first->error;
  EXPECT_EQ(first->params.ImageCount, 2);
  EXPECT_EQ(first->bitmap.Width(), 64);
  const auto second = Load(Path("multi.heic"), 1);
  ASSERT_TRUE(second->ok) << second->error;
  EXPECT_EQ(second->bitmap.Width(), 30);
  EXPECT_EQ(second->bitmap.Height(), 20);
  // Byte 1 is the green of the first pixel in blue, green, red order; small.png is filled with (0,
  // 128, 0).
  EXPECT_EQ(second->bitmap.ScanLine(5)[1], 128);
  const auto beyond = Load(Path("multi.heic"), 2);
  EXPECT_FALSE(beyond->ok);
  EXPECT_NE(beyond->error.find("holds 2 picture"), std::string::npos) << beyond->error;
}

TEST_F(PhoneFormats, HeaderOnlyReadsAndContentDetection) {
  struct Case {
    const char* file;
    int type, width, height, count;
  };
  const Case cases[] = {{"photo.heic", ioHEIF, 64, 48, 1},  {"turned.avif", ioHEIF, 48, 64, 1},
                        {"multi.heic", ioHEIF, 64, 48, 2},  {"alpha.webp", ioWEBP, 64, 48, 1},
                        {"anim.webp", ioWEBP, 64, 48, 3}};
  for (const Case& c : cases) {
    TImageIO io;
    ASSERT_TRUE(io.ReadParamsFromFile(Path(c.file), true)) << c.file << ": " << io.LastError();
    EXPECT_EQ(io.Params().FileType, c.type) << c.file;
    EXPECT_EQ(io.Params().Width, c.width) << c.file;
    EXPECT_EQ(io.Params().Height, c.height) << c.file;
    EXPECT_EQ(io.Params().ImageCount, c.count) << c.file;
    // A wrong or missing extension is no obstacle: the container signature decides.
    const std::string renamed = Path("renamed.dat");
    // A copy with a .dat extension shows that detection and loading do not depend on the file's
    // name.
    fs::copy_file(Path(c.file), renamed, fs::copy_options::overwrite_existing);
    EXPECT_EQ(DetectFileFormat(renamed, 0), c.type) << c.file;
    const auto got = Load(renamed);
    EXPECT_TRUE(got->ok) << c.file << ": " << got->error;
  }
  EXPECT_EQ(FormatFromExtension("avif"), ioHEIF);
  EXPECT_EQ(FormatFromExtension(".WEBP"), ioWEBP);
}

TEST_F(PhoneFormats, ExifIsCarriedAndHeifOrientationIsAlreadyApplied) {
  const auto heic = Load(Path("photo.heic"));
  ASSERT_TRUE(heic->ok) << heic->error;
  EXPECT_TRUE(heic->params.EXIF_HasEXIFData);
  EXPECT_EQ(heic->params.EXIF_Make, "QuodraCam");
  // libheif shows the picture as stored (heif-enc writes no rotation box), so the block's
  // orientation 6 must not turn it again wherever it is carried.
  EXPECT_EQ(heic->params.EXIF_Orientation, 1);
  // 180 is the resolution written into the script's EXIF block, and it is carried into the params.
  EXPECT_EQ(heic->params.DpiX(), 180);

  const auto webp = Load(Path("exif.webp"));
  ASSERT_TRUE(webp->ok) << webp->error;
  EXPECT_EQ(webp->params.EXIF_Make, "QuodraCam");
  EXPECT_EQ(webp->params.DpiX(), 180);
  const auto plain = Load(Path("alpha.webp"));
  EXPECT_FALSE(plain->params.EXIF_HasEXIFData);
  // Without an EXIF block, the WebP read reports 300.
  EXPECT_EQ(plain->params.DpiX(), 300);
}

TEST_F(PhoneFormats, ReducedWebpReadFitsTheTarget) {
  // The third argument requests the reduced read with the 20x20 target that Load sets up.
  const auto got = Load(Path("lossless.webp"), 0, true);
  ASSERT_TRUE(got->ok) << got->error;
  EXPECT_EQ(got->bitmap.Width(), 20);
  EXPECT_EQ(got->bitmap.Height(), 15);
  // The original size stays available even though the bitmap itself was reduced.
  EXPECT_EQ(got->params.OriginalWidth, 64);
  EXPECT_EQ(got->params.OriginalHeight, 48);
}

TEST_F(PhoneFormats, DamagedFilesFailWithAReason) {
  for (const char* name : {"photo.heic", "alpha.avif", "alpha.webp", "lossless.webp", "anim.webp"}) {
    const auto bytes = test::ReadFileBytes(Path(name));
    // Cut lengths: empty, 20 bytes, half the file, and everything except the last 8 bytes.
    for (size_t keep : {size_t(0), size_t(20), bytes.size() / 2, bytes.size() - 8}) {
      const std::string cut = Path(std::string("cut_") + name);
      test::WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
      const auto got = Load(cut);
      EXPECT_FALSE(got->ok) << name << " cut to " << keep;
      EXPECT_FALSE(got->error.empty()) << name << " cut to " << keep;
    }
  }
  // Whole chunks, but a RIFF form that claims more: the end of the file is missing, as
  // dwebp says too.
  for (const char* name : {"lossless.webp", "exif.webp"}) {
    auto bytes = test::ReadFileBytes(Path(name));
    // The little-endian RIFF size at byte 4 is raised by 100, so the form claims 100 bytes that
    // the file does not contain.
    IEPutLE32(bytes.data() + 4, IEGetLE32(bytes.data() + 4) + 100);
    const std::string longer = Path(std::string("longer_") + name);
    test::WriteFileBytes(longer, bytes);
    const auto got = Load(longer);
    EXPECT_FALSE(got->ok) << name;
    // The error has to mention truncation, not just report a failure.
    EXPECT_NE(got->error.find("truncated"), std::string::npos) << name << ": " << got->error;
    // The agreement check with dwebp runs only where the tool is installed.
    if (test::HaveCommand("dwebp"))
      EXPECT_NE(test::RunCommand("dwebp -quiet " + ShellQuote(longer) + " -o /dev/null 2>/dev/null"), 0) << name;
  }
}

}  // namespace
}  // namespace quodra
