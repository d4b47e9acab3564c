// Marker segments around the JPEG picture data: ICC profile, IPTC, XMP and EXIF, and the
// order in which a write puts them out.

#include <algorithm>
#include <cstring>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg_internal.h"
#include "formats/stream.h"

namespace quodra::jpeg {
namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr uint8_t kApp13 = 0xED;
constexpr uint16_t kIptcResource = 0x0404;

bool StartsWith(const std::vector<uint8_t>& data, const void* prefix, size_t n) {
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// Sequence number of an ICC segment (from 1), 0 for any other segment.
int IccSequence(const TIEMarker& m) { return IsIccSegment(m) ? m.Data[12] : 0; }

}  // namespace

bool IsExifSegment(const TIEMarker& m) {
  return m.Code == kApp1 && StartsWith(m.Data, "Exif", 4);
}

bool IsXmpSegment(const TIEMarker& m) {
  return m.Code == kApp1 && StartsWith(m.Data, kXmpSignature, sizeof kXmpSignature);
}

bool IsIccSegment(const TIEMarker& m) {
  return m.Code == kApp2 && m.Data.size() >= kIccHeaderSize &&
         StartsWith(m.Data, kIccSignature, sizeof kIccSignature);
}

std::vector<uint8_t> JoinIccSegments(const std::vector<TIEMarker>& markers) {
  std::vector<const TIEMarker*> parts;
  for (const TIEMarker& m : markers)
    if (IsIccSegment(m)) parts.push_back(&m);
  if (parts.empty()) return {};
  std::stable_sort(parts.begin(), parts.end(), [](const TIEMarker* a, const TIEMarker* b) {
    return a->Data[12] < b->Data[12];
  });
  // Sequence numbers must run 1, 2, ... without gaps or repeats, or the pieces would be joined
  // into a profile that is not the one the file meant.
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i]->Data[12] != i + 1) return {};
  std::vector<uint8_t> profile;
  for (const TIEMarker* m : parts)
    profile.insert(profile.end(), m->Data.begin() + kIccHeaderSize, m->Data.end());
  return profile;
}

bool IsUsableIccProfile(const std::vector<uint8_t>& profile) {
  return profile.size() >= 132 && profile.size() <= kIccChunkSize * 255 &&
         std::memcmp(profile.data() + 36, "acsp", 4) == 0;
}

std::vector<uint8_t> ExtractIptc(const std::vector<uint8_t>& app13) {
  const size_t sig = sizeof kPhotoshopSignature;  // with its zero
  if (!StartsWith(app13, kPhotoshopSignature, sig)) return {};
  const uint8_t* d = app13.data();
  const size_t n = app13.size();
  size_t pos = sig;
  // Image resource blocks: "8BIM", id, Pascal name padded to an even length, 32-bit size,
  // data padded to an even length.
  while (pos + 12 <= n && std::memcmp(d + pos, "8BIM", 4) == 0) {
    const uint16_t id = IEGetBE16(d + pos + 4);
    size_t p = pos + 6;
    const size_t nameLen = d[p];
    p += (nameLen + 2) & ~size_t(1);
    if (p + 4 > n) break;
    const uint32_t len = IEGetBE32(d + p);
    p += 4;
    if (len > n - p) break;
    if (id == kIptcResource) {
      // IPTC records each start with the tag marker 0x1C.
      if (len == 0 || d[p] != 0x1C) return {};
      return std::vector<uint8_t>(d + p, d + p + len);
    }
    pos = p + len + (len & 1);
  }
  return {};
}

std::vector<uint8_t> BuildIptcSegment(const std::vector<uint8_t>& iptc) {
  // Signature, then one resource: "8BIM", id, an empty name padded to two bytes, size, data
  // padded to an even length.
  const size_t sig = sizeof kPhotoshopSignature;
  const uint32_t len = uint32_t(iptc.size());
  std::vector<uint8_t> out(sig + 12 + len + (len & 1), 0);
  std::memcpy(out.data(), kPhotoshopSignature, sig);
  uint8_t* p = out.data() + sig;
  std::memcpy(p, "8BIM", 4);
  p[4] = kIptcResource >> 8;
  p[5] = kIptcResource & 0xFF;
  p[8] = uint8_t(len >> 24), p[9] = uint8_t(len >> 16), p[10] = uint8_t(len >> 8), p[11] = uint8_t(len);
  if (len) std::memcpy(p + 12, iptc.data(), len);
  return out;
}

std::vector<TIEMarker> PrepareMarkers(const TIOParams& params) {
  std::vector<TIEMarker> m = params.JPEG_Markers;

  // IPTC records become a segment of their own only when no saved segments came with them
  // (otherwise the saved APP13 already carries them).
  if (!params.IPTC_Data.empty() && m.empty())
    m.push_back(TIEMarker{kApp13, BuildIptcSegment(params.IPTC_Data)});

  if (params.EXIF_HasEXIFData) {
    auto old = std::find_if(m.begin(), m.end(), IsExifSegment);
    if (old != m.end()) m.erase(old);
    m.push_back(TIEMarker{kApp1, BuildExifBlock(params)});
  }

  auto xmp = std::find_if(m.begin(), m.end(), IsXmpSegment);
  if (xmp != m.end()) m.erase(xmp);
  if (!params.XMP_Data.empty()) {
    TIEMarker seg{kApp1, std::vector<uint8_t>(kXmpSignature, kXmpSignature + sizeof kXmpSignature)};
    seg.Data.insert(seg.Data.end(), params.XMP_Data.begin(), params.XMP_Data.end());
    m.push_back(std::move(seg));
  }

  if (IsUsableIccProfile(params.ICC_Profile)) {
    std::erase_if(m, [](const TIEMarker& e) { return e.Code == kApp2; });
    const size_t size = params.ICC_Profile.size();
    const size_t count = (size + kIccChunkSize - 1) / kIccChunkSize;
    for (size_t i = 0; i < count; ++i) {
      TIEMarker seg{kApp2, std::vector<uint8_t>(kIccSignature, kIccSignature + sizeof kIccSignature)};
      seg.Data.push_back(uint8_t(i + 1));
      seg.Data.push_back(uint8_t(count));
      const auto from = params.ICC_Profile.begin() + i * kIccChunkSize;
      seg.Data.insert(seg.Data.end(), from, from + std::min(kIccChunkSize, size - i * kIccChunkSize));
      m.push_back(std::move(seg));
    }
  }

  // Segments of one code keep their relative order, except that the first EXIF segment
  // takes the first APP1 place: readers look for EXIF in the first APP1 only.
  std::stable_sort(m.begin(), m.end(), [](const TIEMarker& a, const TIEMarker& b) {
    if (a.Code != b.Code) return a.Code < b.Code;
    return IccSequence(a) < IccSequence(b);
  });
  auto firstApp1 = std::find_if(m.begin(), m.end(), [](const TIEMarker& e) { return e.Code == kApp1; });
  auto exif = std::find_if(m.begin(), m.end(), IsExifSegment);
  if (exif != m.end() && exif != firstApp1) std::iter_swap(firstApp1, exif);
  return m;
}

}  // namespace quodra::jpeg
