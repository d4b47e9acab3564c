// OpenJPEG works on its own stream objects; these callbacks give it our streams. Writing
// may skip past the end (the JP2 writer leaves room for a box header and comes back to
// it), which is filled with zero bytes here because our streams cannot seek past the end.

#include "formats/jpeg2000/jpeg2000_stream.h"

#include <vector>

#include "formats/stream.h"

namespace quodra::j2k {
namespace {

constexpr OPJ_SIZE_T kBufferSize = 64 * 1024;
constexpr OPJ_SIZE_T kFailed = OPJ_SIZE_T(-1);

void Collect(const char* msg, void* client) {
  auto* m = static_cast<Messages*>(client);
  std::string text = msg ? msg : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) m->error = text;
}
void Ignore(const char*, void*) {}

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* d = static_cast<StreamData*>(user);
  const size_t got = d->stream->Read(buffer, n);
  return got == 0 ? kFailed : got;
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* d = static_cast<StreamData*>(user);
  return d->stream->WriteExact(buffer, n) ? n : kFailed;
}

OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
  auto* d = static_cast<StreamData*>(user);
  return d->stream->Seek(d->base + pos) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_OFF_T SkipInput(OPJ_OFF_T n, void* user) {
  auto* d = static_cast<StreamData*>(user);
  const int64_t target = d->stream->Position() + n;
  if (n < 0 || target > d->stream->Size() || !d->stream->Seek(target)) return -1;
  return n;
}

OPJ_OFF_T SkipOutput(OPJ_OFF_T n, void* user) {
  auto* d = static_cast<StreamData*>(user);
  const int64_t pos = d->stream->Position(), size = d->stream->Size();
  const int64_t target = pos + n;
  if (n < 0) return d->stream->Seek(target) ? n : -1;
  if (target <= size) return d->stream->Seek(target) ? n : -1;
  if (!d->stream->Seek(size)) return -1;
  const std::vector<uint8_t> zeros(size_t(target - size), 0);
  return d->stream->WriteExact(zeros.data(), zeros.size()) ? n : -1;
}

}  // namespace

void InstallHandlers(opj_codec_t* codec, Messages* messages) {
  opj_set_info_handler(codec, Ignore, nullptr);
  opj_set_warning_handler(codec, Ignore, nullptr);
  opj_set_error_handler(codec, Collect, messages);
}

opj_stream_t* CreateStream(StreamData& data, bool input) {
  data.base = data.stream->Position();
  opj_stream_t* s = opj_stream_create(kBufferSize, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &data, nullptr);
  opj_stream_set_seek_function(s, SeekFn);
  if (input) {
    opj_stream_set_read_function(s, ReadFn);
    opj_stream_set_skip_function(s, SkipInput);
    opj_stream_set_user_data_length(s, OPJ_UINT64(data.stream->Remaining()));
  } else {
    opj_stream_set_write_function(s, WriteFn);
    opj_stream_set_skip_function(s, SkipOutput);
  }
  return s;
}

}  // namespace quodra::j2k
