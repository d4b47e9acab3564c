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

}  // namespace quodra::platform
