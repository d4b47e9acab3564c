#pragma once
/// The destination folder history (DPath.his): newest first, at most 10 folders.

#include <string>
#include <vector>

namespace quodra {

class TPathHistory {
 public:
  static constexpr size_t kMaxEntries = 10;

  /// Reads one folder per line; a missing or unreadable file leaves the history empty.
  /// Returns the folder the destination box starts with ("" when none).
  std::string Load(const std::string& fileName);
  /// Writes one folder per line; errors are ignored (false returned).
  bool Save(const std::string& fileName) const;
  /// After a run: puts `folder` first (compared with case, as file names are; an entry
  /// already first stays), keeps the 10 newest. Returns the box's new text.
  std::string Remember(const std::string& folder);

  const std::vector<std::string>& Entries() const { return m_entries; }

 private:
  std::vector<std::string> m_entries;
};

}  // namespace quodra
