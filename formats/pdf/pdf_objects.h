#pragma once
/// The PDF object model of the writer: each class writes itself in its PDF syntax. Indirect
/// objects carry their number and the offset where they were last written; direct objects
/// have number 0.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quodra {

class TIEStream;
class TIESpoolFile;

/// Where a document is written: counts the bytes (offsets are taken from the start of the
/// document, whatever the stream's position was) and remembers a failed write.
class TIEPDFOutput {
 public:
  explicit TIEPDFOutput(TIEStream& stream) : m_stream(stream) {}
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Put(const void* data, size_t n);
  /// Copies `n` bytes of `spool` from `pos`.
  void PutSpool(TIESpoolFile& spool, int64_t pos, int64_t n);
  int64_t Position() const { return m_pos; }
  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }

 private:
  TIEStream& m_stream;
  int64_t m_pos = 0;
  bool m_ok = true;
  std::string m_error;
};

/// Numbers as PDF writes them: "." as the decimal separator whatever the locale, two
/// decimals ("%f" of the file layout).
std::string PdfFixed2(double value);
/// A whole value as an integer, anything else with two decimals.
std::string PdfReal(double value);

class TIEPDFObject {
 public:
  virtual ~TIEPDFObject() = default;
  virtual void Write(TIEPDFOutput& out) = 0;

  int Number = 0;
  int64_t Offset = 0;
};

class TIEPDFIntegerObject final : public TIEPDFObject {
 public:
  explicit TIEPDFIntegerObject(int64_t value) : Value(value) {}
  void Write(TIEPDFOutput& out) override;
  int64_t Value;
};

class TIEPDFRealObject final : public TIEPDFObject {
 public:
  explicit TIEPDFRealObject(double value) : Value(value) {}
  void Write(TIEPDFOutput& out) override;
  double Value;
};

class TIEPDFBooleanObject final : public TIEPDFObject {
 public:
  explicit TIEPDFBooleanObject(bool value) : Value(value) {}
  void Write(TIEPDFOutput& out) override;
  bool Value;
};

/// A literal string "( ... )" with the control characters, parentheses and backslash escaped.
class TIEPDFStringObject final : public TIEPDFObject {
 public:
  explicit TIEPDFStringObject(std::string value) : Value(std::move(value)) {}
  void Write(TIEPDFOutput& out) override;
  std::string Value;
};

/// "/Name"; bytes outside "!".."~" (and "#" itself) written as "#" and two hex digits.
class TIEPDFNameObject final : public TIEPDFObject {
 public:
  explicit TIEPDFNameObject(std::string value) : Value(std::move(value)) {}
  void Write(TIEPDFOutput& out) override;
  std::string Value;
};

/// "n 0 R" to an indirect object.
class TIEPDFRefObject final : public TIEPDFObject {
 public:
  explicit TIEPDFRefObject(int target) : Target(target) {}
  void Write(TIEPDFOutput& out) override;
  int Target;
};

class TIEPDFArrayObject final : public TIEPDFObject {
 public:
  void Write(TIEPDFOutput& out) override;
  template <class T>
  T* Add(std::unique_ptr<T> item) {
    T* p = item.get();
    Items.push_back(std::move(item));
    return p;
  }
  std::vector<std::unique_ptr<TIEPDFObject>> Items;
};

/// Entries are written in the order they were first set.
class TIEPDFDictionaryObject final : public TIEPDFObject {
 public:
  void Write(TIEPDFOutput& out) override;
  /// Sets (or replaces, keeping its place) the entry `key`.
  template <class T>
  T* Set(const std::string& key, std::unique_ptr<T> value) {
    T* p = value.get();
    SetEntry(key, std::move(value));
    return p;
  }
  void SetInteger(const std::string& key, int64_t v) { Set(key, std::make_unique<TIEPDFIntegerObject>(v)); }
  void SetName(const std::string& key, const std::string& v) { Set(key, std::make_unique<TIEPDFNameObject>(v)); }
  void SetRef(const std::string& key, int target) { Set(key, std::make_unique<TIEPDFRefObject>(target)); }
  void SetBoolean(const std::string& key, bool v) { Set(key, std::make_unique<TIEPDFBooleanObject>(v)); }
  void SetString(const std::string& key, const std::string& v) { Set(key, std::make_unique<TIEPDFStringObject>(v)); }
  TIEPDFObject* Get(const std::string& key) const;
  size_t Count() const { return m_entries.size(); }

 private:
  void SetEntry(const std::string& key, std::unique_ptr<TIEPDFObject> value);
  std::vector<std::pair<std::string, std::unique_ptr<TIEPDFObject>>> m_entries;
};

/// A stream: its dictionary ("Length" set when written), then the data, held in memory or
/// as a range of the document's spool file.
class TIEPDFStreamObject final : public TIEPDFObject {
 public:
  void Write(TIEPDFOutput& out) override;
  /// Data length as "Length" gives it.
  int64_t DataLength() const { return m_spool ? m_spoolLength : int64_t(Data.size()); }
  /// The data are `length` bytes of `spool` from `pos`, followed by `zeroPadding` zero
  /// bytes that "Length" does not count.
  void SetSpoolData(TIESpoolFile* spool, int64_t pos, int64_t length, int zeroPadding = 0) {
    m_spool = spool;
    m_spoolPos = pos;
    m_spoolLength = length;
    m_zeroPadding = zeroPadding;
  }

  TIEPDFDictionaryObject Dictionary;
  std::string Data;

 private:
  TIESpoolFile* m_spool = nullptr;
  int64_t m_spoolPos = 0;
  int64_t m_spoolLength = 0;
  int m_zeroPadding = 0;
};

}  // namespace quodra
