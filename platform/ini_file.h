#pragma once
/// INI files as the settings and language files use them: sections and keys compared
/// without regard to case, order kept, values updated in place when written.

#include <string>
#include <vector>

namespace quodra::platform {

class TIniFile {
 public:
  /// Reads `path`; a missing or unreadable file gives an empty document.
  bool Load(const std::string& path);
  /// Parses INI text (UTF-8, CR LF or LF line ends, an optional byte order mark).
  void Parse(const std::string& text);
  /// Writes the document; false when the file could not be written completely.
  bool Save(const std::string& path) const;
  std::string Text() const;

  bool HasKey(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  /// Decimal integer; `defaultValue` when missing or not a number.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  /// Keys of a section in file order.
  std::vector<std::string> Keys(const std::string& section) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
  }
  void WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
  }

 private:
  struct Line {
    std::string text;  // the raw line for comments and blank lines
    std::string key;   // empty for non-key lines
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* Find(const std::string& name) const;
  Section* Find(const std::string& name);

  std::vector<Line> m_preamble;
  std::vector<Section> m_sections;
};

}  // namespace quodra::platform
