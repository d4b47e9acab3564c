#pragma once
// Glue between libpng and the PNG reader and writer.
//
// libpng reports an error by calling our error callback, which leaves through longjmp to
// the setjmp frame of the code that drives the library. longjmp skips destructors, so the
// code obeys two rules:
//   - a function that calls setjmp (the "guarded" functions) has only trivially
//     destructible locals, and
//   - while a libpng call that can fail is running, no object with a destructor is alive
//     in any frame between it and the guarded function; this includes our I/O callbacks.
// Everything that owns memory lives in the reader or writer object, outside those frames.
// C++ exceptions never cross libpng's C frames: the I/O callbacks catch everything.

#include <png.h>

#include <cstddef>
#include <string>

namespace quodra::png {

// What the library callbacks record. Plain data only: it is written right before a
// longjmp.
struct LibraryState {
  char error[256] = {};
  // The last warning: libpng often explains an error in the warning before it (the user
  // limits of the header check, for example).
  char warning[256] = {};
  // The input ended inside the data libpng asked for.
  bool truncated = false;
  // Budget for the library's own allocations (0: no limit) and what it holds now.
  size_t budget = 0;
  size_t used = 0;
  bool overBudget = false;
};

// Error callback: records the message and longjmps to the active guarded frame.
void OnError(png_structp png, png_const_charp message);
// Warning callback: records the message. Warnings never end the work.
void OnWarning(png_structp png, png_const_charp message);
// Allocation callbacks keeping LibraryState::used within LibraryState::budget.
png_voidp OnMalloc(png_structp png, png_alloc_size_t size);
void OnFree(png_structp png, png_voidp ptr);

// The library's message with the last warning appended when there is one.
std::string Describe(const LibraryState& state);

}  // namespace quodra::png
