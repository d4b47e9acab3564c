#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quodra::platform {

namespace {

int64_t ReadMemAvailable() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      kib = std::strtoll(line + 13, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib * 1024;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

}  // namespace

int64_t AvailableMemory() {
  // Bitmaps are created often (temporaries, saved states); reading /proc every time costs
  // more than the answer is worth, so it is refreshed at most once a second.
  using Clock = std::chrono::steady_clock;
  static std::atomic<int64_t> cached{-1};
  static std::atomic<int64_t> stamp{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count();
  if (cached.load() < 0 || now - stamp.load() > 1000) {
    cached = ReadMemAvailable();
    stamp = now;
  }
  return cached.load();
}

void* MapTemporaryFile(size_t bytes, const char* prefix, size_t* mappedSize) {
  std::string pattern = TempDir() + "/" + prefix + "XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  void* p = MAP_FAILED;
  // Reserving the blocks now turns a full disk into a failed allocation instead of a
  // SIGBUS on the first write into a hole of a sparse file.
  if (posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0)
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  *mappedSize = bytes;
  return p;
}

void UnmapTemporaryFile(void* p, size_t mappedSize) { munmap(p, mappedSize); }

namespace {

// Small blocks are cheap to get from malloc; only big ones are kept.
constexpr size_t kPoolMinBlock = size_t(1) << 20;
constexpr size_t kPoolMaxBlocks = 8;

struct BlockPool {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> blocks;  // oldest first
  size_t bytes = 0;

  size_t Budget() const {
    // At most a quarter of what the system can still give, and never more than 1 GiB.
    const int64_t avail = AvailableMemory();
    const size_t quarter = avail > 0 ? size_t(avail / 4) : size_t(256) << 20;
    return std::min(quarter, size_t(1) << 30);
  }
  ~BlockPool() {
    for (auto& b : blocks) std::free(b.first);
  }
};

BlockPool& Pool() {
  static BlockPool pool;
  return pool;
}

size_t Rounded(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

}  // namespace

void* AcquireBlock(size_t bytes) {
  const size_t size = Rounded(bytes == 0 ? 1 : bytes);
  if (size >= kPoolMinBlock) {
    BlockPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    // The smallest block that fits without wasting more than a quarter of it.
    size_t best = pool.blocks.size();
    for (size_t i = 0; i < pool.blocks.size(); ++i) {
      const size_t have = pool.blocks[i].second;
      if (have >= size && have - size <= have / 4 &&
          (best == pool.blocks.size() || have < pool.blocks[best].second))
        best = i;
    }
    if (best != pool.blocks.size()) {
      void* p = pool.blocks[best].first;
      pool.bytes -= pool.blocks[best].second;
      pool.blocks.erase(pool.blocks.begin() + ptrdiff_t(best));
      // The caller sees the size it asked for; the block keeps its own for the return.
      return p;
    }
  }
  return std::aligned_alloc(64, size);
}

void ReleaseBlock(void* p, size_t bytes) {
  if (!p) return;
  const size_t size = Rounded(bytes == 0 ? 1 : bytes);
  if (size < kPoolMinBlock) {
    std::free(p);
    return;
  }
  BlockPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  const size_t budget = pool.Budget();
  if (size > budget) {
    std::free(p);
    return;
  }
  pool.blocks.emplace_back(p, size);
  pool.bytes += size;
  while (pool.blocks.size() > kPoolMaxBlocks || pool.bytes > budget) {
    std::free(pool.blocks.front().first);
    pool.bytes -= pool.blocks.front().second;
    pool.blocks.erase(pool.blocks.begin());
  }
}

void TrimBlockPool() {
  BlockPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  for (auto& b : pool.blocks) std::free(b.first);
  pool.blocks.clear();
  pool.bytes = 0;
}

}  // namespace quodra::platform
