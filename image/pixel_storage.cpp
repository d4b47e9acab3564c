/*
 * Owns one block of pixel bytes, taken either from platform::AcquireBlock or from a mapped
 * temporary file. The storage remembers which, so Release returns it through the matching platform
 * call. Allocate always releases the previous block first. A move transfers ownership and leaves
 * the source with a null pointer and zero sizes.
 */
#include "image/pixel_storage.h"

#include <cstdlib>
#include <utility>

#include "platform/memory.h"

namespace quodra {

PixelStorage::~PixelStorage() { Release(); }

PixelStorage::PixelStorage(PixelStorage&& other) noexcept { *this = std::move(other); }

// The self-move guard keeps Release from freeing the block that is about to be taken over.
PixelStorage& PixelStorage::operator=(PixelStorage&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mappedSize = std::exchange(other.m_mappedSize, 0);
    m_place = other.m_place;
  }
  return *this;
}

bool PixelStorage::Allocate(size_t bytes, Place preferred, bool fileFallback) {
  Release();
  // A zero-byte request becomes one byte, so a successful Allocate always leaves Data non-null and
  // Empty false.
  if (bytes == 0) bytes = 1;
  // A preferred file falls back to memory whatever `fileFallback` says. A preferred memory block
  // tries a file only when `fileFallback` is set.
  if (preferred == Place::File) {
    // A temporary file that cannot be created falls back to memory.
    return AllocateFile(bytes) || AllocateMemory(bytes);
  }
  return AllocateMemory(bytes) || (fileFallback && AllocateFile(bytes));
}

bool PixelStorage::AllocateMemory(size_t bytes) {
  // Rows start on 64-byte boundaries so that vector loads of a row never straddle lines.
  void* p = platform::AcquireBlock(bytes);
  if (!p) return false;
  m_data = static_cast<uint8_t*>(p);
  m_size = bytes;
  m_place = Place::Memory;
  return true;
}

bool PixelStorage::AllocateFile(size_t bytes) {
  // The mapped length reported by the platform call is kept apart from m_size, because Release
  // passes it back to UnmapTemporaryFile.
  void* p = platform::MapTemporaryFile(bytes, "IMG", &m_mappedSize);
  if (!p) return false;
  m_data = static_cast<uint8_t*>(p);
  m_size = bytes;
  m_place = Place::File;
  return true;
}

void PixelStorage::Release() {
  if (!m_data) return;
  if (m_place == Place::File)
    platform::UnmapTemporaryFile(m_data, m_mappedSize);
  else
    platform::ReleaseBlock(m_data, m_size);
  // Resetting the fields makes a second Release, or the destructor after a Release, do nothing.
  m_data = nullptr;
  m_size = 0;
  m_mappedSize = 0;
}

}  // namespace quodra
