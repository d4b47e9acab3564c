#pragma once
// Pixel memory of a bitmap: a heap block, or a memory-mapped temporary file for pictures
// larger than the memory threshold, so that a picture larger than free memory still converts.

#include <cstddef>
#include <cstdint>

namespace quodra {

class PixelStorage {
 public:
  enum class Place : uint8_t { Memory = 0, File = 1 };

  PixelStorage() = default;
  ~PixelStorage();
  PixelStorage(const PixelStorage&) = delete;
  PixelStorage& operator=(const PixelStorage&) = delete;
  PixelStorage(PixelStorage&& other) noexcept;
  PixelStorage& operator=(PixelStorage&& other) noexcept;

  /// Allocates `bytes` in the preferred place, falling back to the other as allowed.
  bool Allocate(size_t bytes, Place preferred, bool fileFallback);
  void Release();

  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  bool Empty() const { return m_data == nullptr; }
  Place Where() const { return m_place; }

 private:
  bool AllocateMemory(size_t bytes);
  bool AllocateFile(size_t bytes);

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_mappedSize = 0;
  Place m_place = Place::Memory;
};

}  // namespace quodra
