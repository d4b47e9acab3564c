/*
 * Keeps a newest-first list of folders, read from and written to a text file one folder per line;
 * Remember moves a folder to the front and caps the list at kMaxEntries.
 */
#include "engine/path_history.h"

#include <fstream>


namespace quodra {

std::string TPathHistory::Load(const std::string& fileName) {
  m_entries.clear();
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    // Cutting a trailing carriage return lets CRLF files give the same folders; empty lines still
    // become entries.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_entries.push_back(line);
  }
  return m_entries.empty() ? std::string() : m_entries.front();
}

bool TPathHistory::Save(const std::string& fileName) const {
  std::string text;
  for (const auto& e : m_entries) text += e + "\n";
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  return bool(out);
}

std::string TPathHistory::Remember(const std::string& folder) {
  size_t i = 0;
  // Linux names differ by case: two spellings are two folders.
  while (i < m_entries.size() && m_entries[i] != folder) ++i;
  if (i == 0 && !m_entries.empty()) return folder;  // list and box text stay as they are
  if (i < m_entries.size()) m_entries.erase(m_entries.begin() + long(i));
  m_entries.insert(m_entries.begin(), folder);
  // Adding a folder to ten entries makes eleven; the oldest, which is last, is dropped.
  if (m_entries.size() > kMaxEntries) m_entries.resize(kMaxEntries);
  return m_entries.front();
}

}  // namespace quodra
