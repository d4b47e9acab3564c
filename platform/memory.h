#pragma once
/// Memory services of the operating system.

#include <cstddef>
#include <cstdint>

namespace quodra::platform {

/// Bytes of memory the system can still hand out without swapping (0 when unknown).
int64_t AvailableMemory();

/// Maps a new, already unlinked temporary file of `bytes` bytes into memory; the file
/// disappears when unmapped. Returns nullptr on failure. `mappedSize` receives the
/// length to pass to UnmapTemporaryFile.
void* MapTemporaryFile(size_t bytes, const char* prefix, size_t* mappedSize);
void UnmapTemporaryFile(void* p, size_t mappedSize);

/// Large heap blocks, recycled: a batch allocates blocks of the same few sizes for every
/// picture, and handing back freed blocks saves the page faults and zeroing of fresh ones.
/// Blocks are 64-byte aligned; their content is undefined.
void* AcquireBlock(size_t bytes);
void ReleaseBlock(void* p, size_t bytes);
/// Frees every block the pool holds.
void TrimBlockPool();

/// A pooled block owned for a scope.
class TPooledBlock {
 public:
  explicit TPooledBlock(size_t bytes) : m_size(bytes), m_data(AcquireBlock(bytes)) {}
  ~TPooledBlock() { ReleaseBlock(m_data, m_size); }
  TPooledBlock(const TPooledBlock&) = delete;
  TPooledBlock& operator=(const TPooledBlock&) = delete;
  void* Data() const { return m_data; }

 private:
  size_t m_size;
  void* m_data;
};

}  // namespace quodra::platform
