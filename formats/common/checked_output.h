#pragma once
// Writers put many small pieces; a short write (disk full) must fail the work once, with a
// reason, and make every later piece a no-op instead of being checked at each call site.

#include <cstddef>

#include "formats/progress.h"

namespace quodra {
class TIEStream;
}

namespace quodra::common {

/// Writes to a stream and fails the work (once, with a reason) at the first short write.
class CheckedOutput {
 public:
  CheckedOutput(TIEStream& stream, const ProgressContext& ctx) : m_stream(stream), m_ctx(ctx) {}
  /// False after a short write, now or before.
  bool Put(const void* data, size_t n);
  bool Failed() const { return m_failed; }

 private:
  TIEStream& m_stream;
  const ProgressContext& m_ctx;
  bool m_failed = false;
};

}  // namespace quodra::common
