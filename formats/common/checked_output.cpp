/*
 * Sends each write to the stream until the first short write, which calls Fail on the context once
 * and makes every later Put fail.
 */
#include "formats/common/checked_output.h"

#include "formats/stream.h"

namespace quodra::common {

bool CheckedOutput::Put(const void* data, size_t n) {
  if (m_failed) return false;
  if (!m_stream.WriteExact(data, n)) {
    m_failed = true;
    m_ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  }
  return !m_failed;
}

}  // namespace quodra::common
