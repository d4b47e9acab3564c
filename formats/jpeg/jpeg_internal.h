#pragma once
// libjpeg glue shared by the JPEG reader and writer: an error manager that never lets the
// library end the process, and source and destination managers over TIEStream.
//
// libjpeg reports fatal errors by calling error_exit, which must not return. It jumps back
// (longjmp) to the Guarded() call that made the library call. Nothing between that call and
// the library may own resources: every library call is wrapped on its own, in a lambda that
// only touches plain data, and the C++ objects live in the caller's frame.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/progress.h"
#include "image/tioparams.h"

namespace quodra {
class TIEStream;
}

namespace quodra::jpeg {

/// Why a decode was stopped from inside the library.
enum class StopReason { None, LibraryError, DataSegmentEnded, TooManyScans, Cancelled };

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg casts the pointer back and forth
  jmp_buf jump;
  StopReason reason = StopReason::None;
  std::string message;  // the library's text of the last fatal error
  /// Output row at which the entropy data ran out (JWRN_HIT_MARKER), or -1.
  int64_t hitMarkerRow = -1;
};

/// Sets up `err` as the error manager of `info` (call before jpeg_create_*).
void InstallErrorManager(jpeg_common_struct& info, ErrorManager& err);

/// Runs `f`, which makes library calls; false when the library stopped with an error.
template <class F>
bool Guarded(ErrorManager& err, F&& f) {
  if (setjmp(err.jump)) return false;
  f();
  return true;
}

/// Stops the library run from outside an error (scan limit, cancel): jumps to the guard.
[[noreturn]] void Stop(jpeg_common_struct& info, StopReason reason);

/// Reads from a TIEStream through a 64 KiB buffer. At the end of the data a fake end-of-image
/// marker is supplied and `eof` is set, as libjpeg expects.
struct SourceManager {
  jpeg_source_mgr pub;
  TIEStream* stream = nullptr;
  bool eof = false;
  /// Rows put out when the data ran out (-1: it has not).
  int64_t eofRow = -1;
  std::vector<uint8_t> buffer;
};
void InstallSource(jpeg_decompress_struct& info, SourceManager& src, TIEStream& stream);

/// Writes to a TIEStream through a 64 KiB buffer; a short write sets `failed` and the rest
/// is dropped.
struct DestinationManager {
  jpeg_destination_mgr pub;
  TIEStream* stream = nullptr;
  bool failed = false;
  std::vector<uint8_t> buffer;
};
void InstallDestination(jpeg_compress_struct& info, DestinationManager& dst, TIEStream& stream);

// Marker segments around the picture data.

/// "ICC_PROFILE\0": the start of the APP2 segments that carry a colour profile.
inline constexpr char kIccSignature[] = "ICC_PROFILE";  // 12 bytes with the zero
inline constexpr size_t kIccHeaderSize = 14;                // signature, sequence, count
inline constexpr size_t kIccChunkSize = 32000;
/// "http://ns.adobe.com/xap/1.0/\0": the start of an XMP APP1 segment.
inline constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
/// "Photoshop 3.0\0": the start of the APP13 segment that carries IPTC records.
inline constexpr char kPhotoshopSignature[] = "Photoshop 3.0";

bool IsExifSegment(const TIEMarker& m);
bool IsXmpSegment(const TIEMarker& m);
bool IsIccSegment(const TIEMarker& m);

/// The ICC profile joined from the ICC_PROFILE segments by their sequence numbers; empty when
/// there are none or their numbering is broken.
std::vector<uint8_t> JoinIccSegments(const std::vector<TIEMarker>& markers);
/// A profile with a plausible header that fits in 255 segments.
bool IsUsableIccProfile(const std::vector<uint8_t>& profile);
/// The IPTC records of a Photoshop APP13 segment (resource 0x0404); empty when none parse.
std::vector<uint8_t> ExtractIptc(const std::vector<uint8_t>& app13);
/// A Photoshop APP13 segment holding `iptc` as its only resource.
std::vector<uint8_t> BuildIptcSegment(const std::vector<uint8_t>& iptc);

/// The marker list a write puts out, in order: the saved markers with the IPTC, EXIF, XMP
/// and ICC segments of the params brought up to date, sorted by code (ICC segments by their
/// sequence number) with the EXIF segment as the first APP1.
std::vector<TIEMarker> PrepareMarkers(const TIOParams& params);

}  // namespace quodra::jpeg
