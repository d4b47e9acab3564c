#pragma once
// LibRaw reads through an input object of its own kind; this one serves it from one of our
// streams, so that files are never read into memory as a whole.

#include <libraw/libraw.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace quodra {

class TIEStream;

namespace raw {

// Positions are relative to the stream's position at construction, so that a raw file
// embedded in a larger stream looks like a file of its own. LibRaw reads single bytes a
// lot (bit readers, tag parsers), so reads go through a buffer of our own.
class StreamInput final : public LibRaw_abstract_datastream {
 public:
  explicit StreamInput(TIEStream& stream);

  int valid() override { return 1; }
  int read(void* ptr, size_t size, size_t nmemb) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return m_pos; }
  INT64 size() override { return m_size; }
  int get_char() override;
  char* gets(char* str, int size) override;
  int scanf_one(const char* fmt, void* val) override;
  int eof() override { return m_pos >= m_size; }
  // Only RED camera movies need JasPer streams; they are not read.
  void* make_jas_stream() override { return nullptr; }
  // Decoders that read from several threads take this lock around seek and read.
  int lock() override {
    m_mutex.lock();
    return 1;
  }
  void unlock() override { m_mutex.unlock(); }

  // A read asked for bytes beyond the end of the data: the file is shorter than its
  // structure says.
  bool ReadPastEnd() const { return m_pastEnd; }
  void ClearReadPastEnd() { m_pastEnd = false; }

 private:
  // Makes the buffer hold the byte at m_pos; false at the end of the data.
  bool Fill();

  TIEStream& m_stream;
  int64_t m_base = 0;
  int64_t m_size = 0;
  int64_t m_pos = 0;
  std::vector<uint8_t> m_buffer;
  int64_t m_bufferStart = 0;  // position of m_buffer[0]
  size_t m_bufferLength = 0;  // valid bytes in m_buffer
  bool m_pastEnd = false;
  std::mutex m_mutex;
};

}  // namespace raw
}  // namespace quodra
