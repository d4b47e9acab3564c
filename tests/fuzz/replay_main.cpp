// Replays inputs through a fuzz target without libFuzzer, so that the normal build and the
// test suite run every target over its seeds and over the inputs that once crashed it.
//
// usage: fuzz_replay_<name> PATH...   (files, or folders searched recursively)
// Each input is handed to LLVMFuzzerTestOneInput once, in a buffer of exactly its size so
// that a sanitizer build sees every read past the end. A crash ends the program, with the
// name of the input printed just before it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool Hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// Folders are taken in a fixed order so that a run is the same on every machine.
void Collect(const fs::path& path, std::vector<fs::path>& files) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    files.push_back(path);
    return;
  }
  if (!fs::is_directory(path, ec)) return;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path())) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!fs::exists(argv[i], ec)) {
      std::fprintf(stderr, "%s: not found, skipped\n", argv[i]);
      continue;
    }
    Collect(argv[i], files);
  }
  double slowest = 0;
  std::string slowestName;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
      return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Printed before the call, so that a crash shows which input caused it.
    std::fprintf(stderr, "%s\n", file.c_str());
    std::unique_ptr<uint8_t[]> data(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > slowest) {
      slowest = seconds;
      slowestName = file.string();
    }
  }
  std::printf("%zu inputs replayed", files.size());
  if (!files.empty()) std::printf(", slowest %.3f s (%s)", slowest, slowestName.c_str());
  std::printf("\n");
  return 0;
}
