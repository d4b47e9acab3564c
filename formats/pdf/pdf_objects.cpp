/*
 * Serialises the object model: every object writes its own PDF syntax through TIEPDFOutput.
 * TIEPDFOutput counts the bytes the stream accepted and keeps the first error, after which every
 * later Put does nothing. A stream object writes either its in-memory Data or a range of the spool
 * file, followed by zero padding.
 */
#include "formats/pdf/pdf_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "formats/pdf/spool_file.h"
#include "formats/stream.h"

namespace quodra {

// Position grows only by the bytes the stream accepted, which is what the offsets in the
// cross-reference table rely on.
void TIEPDFOutput::Put(const void* data, size_t n) {
  if (!m_ok || n == 0) return;
  if (!m_stream.WriteExact(data, n)) {
    m_ok = false;
    m_error = "cannot write the document (disk full?)";
    return;
  }
  m_pos += int64_t(n);
}

void TIEPDFOutput::PutSpool(TIESpoolFile& spool, int64_t pos, int64_t n) {
  if (!m_ok) return;
  // The callback returns m_ok, so the copy stops as soon as a write fails. When the copy itself
  // failed, the spool's own message is preferred.
  const bool copied = spool.CopyOut(pos, n, [this](const uint8_t* p, size_t k) {
    Put(p, k);
    return m_ok;
  });
  if (!copied && m_ok) {
    m_ok = false;
    m_error = spool.Error().empty() ? "cannot read the page data back" : spool.Error();
  }
}

std::string PdfFixed2(double value) {
  if (!std::isfinite(value)) value = 0;
  // to_chars never looks at the locale, so the separator is always ".".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  std::string s(buf, r.ptr);
  // Small negatives such as -0.001 round to "-0.00" and are written as "0.00"; NaN and infinities
  // also print as "0.00".
  if (s == "-0.00") s = "0.00";
  return s;
}

std::string PdfReal(double value) {
  // Whole values print without decimals, so 1.0 becomes "1"; other values keep two places, so 0.5
  // becomes "0.50".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(int64_t(value));
  return PdfFixed2(value);
}

void TIEPDFIntegerObject::Write(TIEPDFOutput& out) { out.Put(std::to_string(Value)); }

void TIEPDFRealObject::Write(TIEPDFOutput& out) { out.Put(PdfReal(Value)); }

void TIEPDFBooleanObject::Write(TIEPDFOutput& out) { out.Put(Value ? "true" : "false"); }

void TIEPDFStringObject::Write(TIEPDFOutput& out) {
  std::string s = "(";
  for (const char c : Value) {
    switch (c) {
      case '\b': s += "\\b"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\f': s += "\\f"; break;
      case '\r': s += "\\r"; break;
      case '(': s += "\\("; break;
      case ')': s += "\\)"; break;
      case '\\': s += "\\\\"; break;
      default: s += c;
    }
  }
  s += ')';
  out.Put(s);
}

void TIEPDFNameObject::Write(TIEPDFOutput& out) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "/";
  for (const char ch : Value) {
    const auto c = static_cast<unsigned char>(ch);
    // "#" starts an escape in a name, so a literal one has to be escaped as well.
    if (c < '!' || c > '~' || c == '#') {
      s += '#';
      s += kHex[c >> 4];
      s += kHex[c & 15];
    } else {
      s += char(c);
    }
  }
  out.Put(s);
}

void TIEPDFRefObject::Write(TIEPDFOutput& out) { out.Put(std::to_string(Target) + " 0 R"); }

void TIEPDFArrayObject::Write(TIEPDFOutput& out) {
  out.Put("[");
  for (const auto& item : Items) {
    item->Write(out);
    out.Put(" ");
  }
  out.Put("]");
}

// A repeated key replaces the value in place, so keys stay unique and keep their first position in
// the output.
void TIEPDFDictionaryObject::SetEntry(const std::string& key, std::unique_ptr<TIEPDFObject> value) {
  for (auto& [k, v] : m_entries) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  m_entries.emplace_back(key, std::move(value));
}

TIEPDFObject* TIEPDFDictionaryObject::Get(const std::string& key) const {
  for (const auto& [k, v] : m_entries)
    if (k == key) return v.get();
  return nullptr;
}

void TIEPDFDictionaryObject::Write(TIEPDFOutput& out) {
  out.Put("<< ");
  for (const auto& [k, v] : m_entries) {
    out.Put("/" + k + " ");
    v->Write(out);
    out.Put("\n");
  }
  out.Put(">>");
}

void TIEPDFStreamObject::Write(TIEPDFOutput& out) {
  // Length is set at write time, so it matches the data attached when the object is written.
  Dictionary.SetInteger("Length", DataLength());
  Dictionary.Write(out);
  out.Put("\nstream\n");
  if (m_spool) {
    out.PutSpool(*m_spool, m_spoolPos, m_spoolLength);
    static const uint8_t kZeros[4] = {};
    // Padding is written in pieces of up to four zero bytes, so a padding of 3 is one piece of 3.
    for (int left = m_zeroPadding; left > 0; left -= 4) out.Put(kZeros, size_t(std::min(left, 4)));
  } else {
    out.Put(Data);
  }
  out.Put("\nendstream");
}

}  // namespace quodra
