// libjpeg error, source and destination managers over TIEStream.

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <jerror.h>

#include "formats/jpeg/jpeg_internal.h"
#include "formats/stream.h"

namespace quodra::jpeg {
namespace {

constexpr size_t kBufferSize = 65536;

ErrorManager& ErrorsOf(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err); }

void ErrorExit(j_common_ptr info) {
  ErrorManager& err = ErrorsOf(info);
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  err.message = text;
  if (err.reason == StopReason::None) err.reason = StopReason::LibraryError;
  longjmp(err.jump, 1);
}

// Warnings are not printed. Entropy data that ends before the picture does
// (JWRN_HIT_MARKER: the library would fill the rest with grey) stops the decode: a picture
// with missing rows must not pass for a complete one.
void EmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  ErrorManager& err = ErrorsOf(info);
  ++info->err->num_warnings;
  if (info->err->msg_code == JWRN_HIT_MARKER && info->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    err.hitMarkerRow = d->output_scanline;
    err.reason = StopReason::DataSegmentEnded;
    longjmp(err.jump, 1);
  }
}

void OutputMessage(j_common_ptr) {}

// Source manager.

SourceManager& SourceOf(j_decompress_ptr info) {
  return *reinterpret_cast<SourceManager*>(info->src);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  SourceManager& src = SourceOf(info);
  size_t got = src.stream->Read(src.buffer.data(), src.buffer.size());
  if (got == 0) {
    // The data ends here. Supplying an end-of-image marker lets the library finish what it
    // has; whether that is a failure is decided by the reader (JWRN_HIT_MARKER, scans).
    if (!src.eof) src.eofRow = info->output_scanline;
    src.eof = true;
    src.buffer[0] = 0xFF;
    src.buffer[1] = JPEG_EOI;
    got = 2;
  }
  src.pub.next_input_byte = src.buffer.data();
  src.pub.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  SourceManager& src = SourceOf(info);
  const size_t n = size_t(count);
  if (n <= src.pub.bytes_in_buffer) {
    src.pub.next_input_byte += n;
    src.pub.bytes_in_buffer -= n;
    return;
  }
  const int64_t rest = int64_t(n - src.pub.bytes_in_buffer);
  src.pub.bytes_in_buffer = 0;
  const int64_t to = src.stream->Position() + rest;
  // Past the end: stay at the end, the next fill reports it.
  src.stream->Seek(std::min(to, src.stream->Size()));
}

void TermSource(j_decompress_ptr) {}

// Destination manager.

DestinationManager& DestinationOf(j_compress_ptr info) {
  return *reinterpret_cast<DestinationManager*>(info->dest);
}

void InitDestination(j_compress_ptr info) {
  DestinationManager& dst = DestinationOf(info);
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
}

void Flush(DestinationManager& dst, size_t n) {
  if (n && !dst.failed && !dst.stream->WriteExact(dst.buffer.data(), n)) dst.failed = true;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  DestinationManager& dst = DestinationOf(info);
  Flush(dst, dst.buffer.size());
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  DestinationManager& dst = DestinationOf(info);
  Flush(dst, dst.buffer.size() - dst.pub.free_in_buffer);
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
}

}  // namespace

void InstallErrorManager(jpeg_common_struct& info, ErrorManager& err) {
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
}

void Stop(jpeg_common_struct& info, StopReason reason) {
  ErrorManager& err = ErrorsOf(&info);
  err.reason = reason;
  longjmp(err.jump, 1);
}

void InstallSource(jpeg_decompress_struct& info, SourceManager& src, TIEStream& stream) {
  src.stream = &stream;
  src.eof = false;
  src.eofRow = -1;
  src.buffer.resize(kBufferSize);
  std::memset(&src.pub, 0, sizeof src.pub);
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  info.src = &src.pub;
}

void InstallDestination(jpeg_compress_struct& info, DestinationManager& dst, TIEStream& stream) {
  dst.stream = &stream;
  dst.failed = false;
  dst.buffer.resize(kBufferSize);
  std::memset(&dst.pub, 0, sizeof dst.pub);
  dst.pub.init_destination = InitDestination;
  dst.pub.empty_output_buffer = EmptyOutputBuffer;
  dst.pub.term_destination = TermDestination;
  info.dest = &dst.pub;
}

}  // namespace quodra::jpeg
