// HEIF and AVIF reader over libheif, which reads the file through our stream. The picture
// size and the decoded planes are checked before they are used, since libheif reports what
// the file claims.

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/reader_picture.h"
#include "formats/heif/heif.h"
#include "formats/jpeg/exif.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Metadata beyond this is not a real EXIF or XMP packet; it is left out rather than read.
constexpr size_t kMaxMetadataBytes = size_t(16) << 20;

// Deleters that let unique_ptr release each libheif object, so every early return from ReadHeif
// frees the context, handle, image and options it already holds.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Returning a value lets a function-local static run heif_init; C++ runs that initializer at most
// once, even when several threads make the first call together.
void InitOnce() {
  // Reference counted and thread-safe in libheif; one reference for the whole program.
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

// A null or empty message becomes "unknown error", so a failure reason is never blank.
std::string Why(const heif_error& e) {
  return e.message && *e.message ? std::string(e.message) : std::string("unknown error");
}

// The order pictures are offered in: the primary one first, the others as stored.
std::vector<heif_item_id> PictureOrder(heif_context* c) {
  // A negative count gives an empty list; otherwise the list is cut to the number of IDs libheif
  // actually returns. rotate(begin, it, it + 1) moves only the primary ID to the front: {5, 7, 9}
  // with primary 7 becomes {7, 5, 9}. If the primary ID cannot be found, the stored order stays.
  const int n = heif_context_get_number_of_top_level_images(c);
  std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
  if (n <= 0) return ids;
  ids.resize(size_t(heif_context_get_list_of_top_level_image_IDs(c, ids.data(), n)));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(c, &primary).code == heif_error_Ok) {
    auto it = std::find(ids.begin(), ids.end(), primary);
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
  }
  return ids;
}

// Empty for a zero size, a size over 16 MiB or a failed read; callers treat an empty result as no
// metadata.
std::vector<uint8_t> Metadata(heif_image_handle* h, heif_item_id id) {
  const size_t size = heif_image_handle_get_metadata_size(h, id);
  if (size == 0 || size > kMaxMetadataBytes) return {};
  std::vector<uint8_t> data(size);
  if (heif_image_handle_get_metadata(h, id, data.data()).code != heif_error_Ok) return {};
  return data;
}

// At most 64 blocks are listed, and a negative count gives none. EXIF is taken from the first Exif
// block that parses; a later one is tried only if the earlier ones fail. XMP comes from the first
// rdf+xml block that yields data.
void ReadMetadata(heif_image_handle* h, TIOParams& params) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
  std::vector<heif_item_id> ids(size_t(std::clamp(count, 0, 64)));
  ids.resize(size_t(std::max(0, heif_image_handle_get_list_of_metadata_block_IDs(
                                    h, nullptr, ids.data(), int(ids.size())))));
  bool exif = false;
  for (heif_item_id id : ids) {
    const char* type = heif_image_handle_get_metadata_type(h, id);
    const char* content = heif_image_handle_get_metadata_content_type(h, id);
    if (!exif && type && std::strcmp(type, "Exif") == 0) {
      // The payload starts with the distance from its fifth byte to the TIFF header.
      const std::vector<uint8_t> data = Metadata(h, id);
      if (data.size() < 4) continue;
      // The 64-bit sum cannot overflow. A payload starting 00 00 00 06 gives skip 10, so the TIFF
      // header starts at byte 10; at least one byte must remain after it.
      const uint64_t skip = 4 + uint64_t(IEGetBE32(data.data()));
      if (skip >= data.size()) continue;
      exif = ParseContainerExif(data.data() + skip, data.size() - size_t(skip), params);
      // libheif presents the picture upright by the file's own transformations; the EXIF
      // orientation must not turn it a second time wherever the block is carried.
      if (exif) params.EXIF_Orientation = 1;
    } else if (params.XMP_Data.empty() && type && std::strcmp(type, "mime") == 0 && content &&
               std::strcmp(content, "application/rdf+xml") == 0) {
      // A failed read gives an empty vector, so XMP_Data stays empty and a later block can still
      // fill it.
      const std::vector<uint8_t> data = Metadata(h, id);
      params.XMP_Data.assign(data.begin(), data.end());
    }
  }
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(h);
  // Only ICC profiles (prof and rICC) are copied; nclx colour descriptions are ignored. A failed
  // read clears the buffer so a partial profile is never kept.
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(h);
    if (size > 0 && size <= kMaxMetadataBytes) {
      params.ICC_Profile.resize(size);
      if (heif_image_handle_get_raw_color_profile(h, params.ICC_Profile.data()).code != heif_error_Ok)
        params.ICC_Profile.clear();
    }
  }
}

// libheif reads the boxes and item data it needs through our stream, so a file is never
// loaded whole; positions count from where the HEIF data start in the stream.
struct StreamSource {
  TIEStream* stream;
  int64_t start;
  int64_t size;
};

// Version-1 reader: tell, read, seek and wait-for-size callbacks, all working on the StreamSource
// passed as user data.
const heif_reader kStreamReader = {
    1,
    [](void* user) -> int64_t {
      const auto* s = static_cast<StreamSource*>(user);
      return s->stream->Position() - s->start;
    },
    [](void* data, size_t size, void* user) -> int {
      auto* s = static_cast<StreamSource*>(user);
      return s->stream->ReadExact(data, size) ? 0 : 1;
    },
    [](int64_t position, void* user) -> int {
      auto* s = static_cast<StreamSource*>(user);
      // A negative target or one beyond the HEIF data fails; seeking exactly to the end is
      // allowed.
      return position >= 0 && position <= s->size && s->stream->Seek(s->start + position) ? 0 : 1;
    },
    [](int64_t target, void* user) -> heif_reader_grow_status {
      // The whole stream is already available, so any size within the data counts as reached, and
      // anything larger counts as past the end.
      return target <= static_cast<StreamSource*>(user)->size ? heif_reader_grow_status_size_reached
                                                               : heif_reader_grow_status_size_beyond_eof;
    },
};

// start_progress stores the step count in max, and on_progress divides by it; while max is 0, no
// percentage is reported.
struct DecodeProgress {
  const ProgressContext* ctx = nullptr;
  int max = 0;
};

}  // namespace

void ReadHeif(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly) {
  InitOnce();
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // HeifProbe reads ahead, so the stream is moved back to start before libheif reads from it.
  const int64_t start = stream.Position();
  StreamSource source{&stream, start, stream.Remaining()};
  // Whatever the name says, only a HEIF container is handed to libheif.
  const bool heif = HeifProbe(stream);
  if (!stream.Seek(start)) return ctx.Fail("read error in the HEIF file");
  if (!heif)
    return ctx.Fail(source.size < 16 ? "truncated HEIF data" : "not a HEIF file: no HEIF brand in its file type box");

  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return ctx.Fail("not enough memory to start the HEIF decoder");
  // The larger of the two global side limits, capped to INT_MAX, becomes libheif's size limit;
  // limits of 30000 x 20000 give 30000.
  heif_context_set_maximum_image_size_limit(
      context.get(), int(std::min<int64_t>(std::max(gs.MaxImageWidth, gs.MaxImageHeight), INT_MAX)));
  heif_error err = heif_context_read_from_reader(context.get(), &kStreamReader, &source, nullptr);
  if (err.code != heif_error_Ok) return ctx.Fail("not a readable HEIF file: " + Why(err));

  const std::vector<heif_item_id> ids = PictureOrder(context.get());
  if (ids.empty()) return ctx.Fail("HEIF file without pictures");
  const int index = params.ImageIndex();
  // The message counts from one: index 2 in a two-picture file reads "holds 2 picture(s); picture
  // 3 does not exist".
  if (index < 0 || size_t(index) >= ids.size())
    return ctx.Fail("the HEIF file holds " + std::to_string(ids.size()) + " picture(s); picture " +
                    std::to_string(index + 1) + " does not exist");
  heif_image_handle* rawHandle = nullptr;
  err = heif_context_get_image_handle(context.get(), ids[size_t(index)], &rawHandle);
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
  if (err.code != heif_error_Ok || !handle) return ctx.Fail("damaged HEIF file: " + Why(err));

  // These are the sizes the file claims; the decoded plane is checked against them again later.
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  if (width <= 0 || height <= 0) return ctx.Fail("damaged HEIF file: the picture has no size");
  params.ImageCount = int32_t(ids.size());
  params.HEIF_ImageIndex = index;
  params.Width = width;
  params.Height = height;
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  // An unknown depth (0 or negative) is reported as 8.
  params.BitsPerSample = bits > 0 ? bits : 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  // The default DPI is set before ReadMetadata, so a resolution from EXIF can replace it.
  params.SetDpi(gs.DefaultDPI);
  ReadMetadata(handle.get(), params);
  // A header-only read stops here, before any allocation or decoding.
  if (headerOnly) return;

  std::unique_ptr<TIEBitmap> alphaPlane;
  if (!common::AllocateWithinLimits(bitmap, width, height, ie24RGB, alpha ? &alphaPlane : nullptr, "HEIF", ctx))
    return;
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return ctx.Fail("not enough memory to start the HEIF decoder");
  // Decoding to 8 bits is what makes the 8-bit range check on the plane hold for deeper files.
  options->convert_hdr_to_8bit = 1;
  DecodeProgress progress{&ctx, 0};
  options->progress_user_data = &progress;
  options->start_progress = [](heif_progress_step, int max, void* user) {
    static_cast<DecodeProgress*>(user)->max = max;
  };
  options->on_progress = [](heif_progress_step, int done, void* user) {
    const auto* p = static_cast<DecodeProgress*>(user);
    // Decoding fills 0 to 90 %; with max 200 and done 50, 50 * 90 / 200 = 22. The clamp keeps the
    // value in range, and the copy below supplies the final 100.
    if (p->max > 0) p->ctx->Percent(int(int64_t(std::clamp(done, 0, p->max)) * 90 / p->max));
  };
  heif_image* rawImage = nullptr;
  err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  std::unique_ptr<heif_image, ImageRelease> image(rawImage);
  if (err.code != heif_error_Ok || !image) return ctx.Fail("damaged or truncated HEIF data: " + Why(err));
  if (ctx.IsAborting()) return ctx.Fail("reading cancelled");

  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  // Before copying, the plane must exist, match the header size, hold 8-bit samples and have rows
  // wide enough for 3 or 4 bytes per pixel.
  if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
      stride < width * channels)
    return ctx.Fail("damaged HEIF data: the decoded picture does not match its header");
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = plane + int64_t(y) * stride;
    uint8_t* d = bitmap.ScanLine(y);
    // libheif delivers R, G, B (and A), while the bitmap rows are blue-green-red, so the first and
    // third bytes are swapped.
    for (int x = 0; x < width; ++x, s += channels, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
    if (alphaPlane) {
      // Alpha is the fourth byte of each RGBA pixel, read at offset 3 and then every 4 bytes.
      const uint8_t* a = plane + int64_t(y) * stride + 3;
      uint8_t* ad = alphaPlane->ScanLine(y);
      for (int x = 0; x < width; ++x) ad[x] = a[size_t(x) * 4];
    }
    if (ctx.IsAborting()) return ctx.Fail("reading cancelled");
  }
  ctx.Percent(100);
  // An alpha plane whose pixels are all opaque is dropped, so the bitmap gets an alpha channel
  // only when some pixel is transparent.
  if (alphaPlane && !common::FullyOpaque(*alphaPlane)) bitmap.SetAlphaChannel(std::move(alphaPlane));
}

// Reads up to 64 bytes and leaves the stream after them; the caller restores the position.
bool HeifProbe(TIEStream& stream) {
  uint8_t head[64];
  const size_t n = stream.Read(head, sizeof head);
  if (n < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  // The box size from the header is limited to the bytes actually read, so the brand scan stays
  // inside head. A 24-byte box checks offsets 16 and 20.
  const size_t boxSize = std::min<size_t>(IEGetBE32(head), n);
  static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                        "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  const auto known = [](const uint8_t* b) {
    return std::any_of(std::begin(kBrands), std::end(kBrands),
                       [b](const char* k) { return std::memcmp(b, k, 4) == 0; });
  };
  // The major brand is at bytes 8 to 11; bytes 12 to 15 hold the minor version.
  if (known(head + 8)) return true;
  // Compatible brands follow the major brand and its minor version.
  for (size_t off = 16; off + 4 <= boxSize; off += 4)
    if (known(head + off)) return true;
  return false;
}

}  // namespace quodra
