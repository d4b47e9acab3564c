#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace quodra::platform
