#pragma once
// OpenJPEG glue shared by the reader and the writer: streams over our TIEStream and message
// handlers that collect the library's errors instead of printing them.

#include <openjpeg.h>

#include <memory>
#include <string>

namespace quodra {
class TIEStream;
}

namespace quodra::j2k {

/// The library's last error message, kept for the failure reason.
struct Messages {
  std::string error;
};
void InstallHandlers(opj_codec_t* codec, Messages* messages);

/// A library stream over `stream`, from its current position (which becomes offset 0 for
/// the library's absolute seeks).
struct StreamData {
  TIEStream* stream = nullptr;
  int64_t base = 0;
};
opj_stream_t* CreateStream(StreamData& data, bool input);

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

}  // namespace quodra::j2k
