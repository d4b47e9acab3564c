// libpng callbacks shared by the PNG reader and writer.

#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/png/png_internal.h"

namespace quodra::png {
namespace {

void Copy(char (&to)[256], png_const_charp message) {
  std::strncpy(to, message ? message : "unknown error", sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

// Each block starts with its size, so that OnFree can give it back to the budget; the
// header keeps the block aligned for any type.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<LibraryState*>(png_get_error_ptr(png));
  if (state) Copy(state->error, message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<LibraryState*>(png_get_error_ptr(png));
  if (state) Copy(state->warning, message);
}

png_voidp OnMalloc(png_structp png, png_alloc_size_t size) {
  auto* state = static_cast<LibraryState*>(png_get_mem_ptr(png));
  if (size > SIZE_MAX - kHeader) return nullptr;
  if (state && state->budget != 0 && (size > state->budget || state->used > state->budget - size)) {
    // libpng turns the null into an "out of memory" error, or skips an optional chunk.
    state->overBudget = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (state) state->used += size;
  return block + kHeader;
}

void OnFree(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  auto* state = static_cast<LibraryState*>(png_get_mem_ptr(png));
  if (state) state->used -= size;
  std::free(block);
}

std::string Describe(const LibraryState& state) {
  std::string text = state.error[0] ? state.error : "unknown error";
  if (state.warning[0] && std::strcmp(state.warning, state.error) != 0)
    text += std::string(" (") + state.warning + ")";
  return text;
}

}  // namespace quodra::png
