#include "formats/codec/rle_pdf.h"

#include <algorithm>

namespace quodra {

namespace {
constexpr size_t kMaxGroup = 128;
constexpr uint8_t kEndOfData = 128;
}  // namespace

void PdfRunLengthEncoder::Code(size_t keep) {
  const uint8_t* d = m_pending.data();
  const size_t n = m_pending.size();
  size_t j = 0;
  // Every decision looks at most kMaxGroup bytes ahead, so coding stops while that much is
  // still pending and the result does not depend on how the data were split into calls.
  while (j < n && n - j > keep) {
    const uint8_t v = d[j];
    size_t r = 1;
    while (j + r < n && r < kMaxGroup && d[j + r] == v) ++r;
    if (r >= 2) {
      m_out.push_back(uint8_t(257 - r));
      m_out.push_back(v);
      j += r;
      continue;
    }
    // A literal group goes on while each byte differs from the one before it.
    size_t k = j + 1;
    while (k < n && k - j < kMaxGroup && d[k] != d[k - 1]) ++k;
    m_out.push_back(uint8_t(k - j - 1));
    m_out.insert(m_out.end(), d + j, d + k);
    j = k;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(j));
}

void PdfRunLengthEncoder::Add(const uint8_t* data, size_t n) {
  m_pending.insert(m_pending.end(), data, data + n);
  if (m_pending.size() >= 4 * kMaxGroup) Code(kMaxGroup);
}

void PdfRunLengthEncoder::Finish() {
  Code(0);
  m_out.push_back(kEndOfData);
}

std::vector<uint8_t> PdfRunLengthEncoder::TakeOutput() {
  std::vector<uint8_t> out;
  out.swap(m_out);
  return out;
}

void PdfRunLengthEncode(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  PdfRunLengthEncoder enc;
  enc.Add(data, n);
  enc.Finish();
  const std::vector<uint8_t>& coded = enc.Output();
  out.insert(out.end(), coded.begin(), coded.end());
}

bool PdfRunLengthDecode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i++];
    if (c == kEndOfData) return true;
    if (c < 128) {
      const size_t k = size_t(c) + 1;
      if (i + k > size) return false;
      out.insert(out.end(), data + i, data + i + k);
      i += k;
    } else {
      if (i >= size) return false;
      out.insert(out.end(), size_t(257 - c), data[i++]);
    }
  }
  return true;
}

}  // namespace quodra
