/*
 * Keeps an INI document as a preamble of lines that come before any section header, followed by a
 * list of sections, each holding its lines in file order. A line is either raw text (a comment, a
 * blank, or anything without a usable "=") or a key with its value. Load hands the file's bytes to
 * Parse, which rebuilds both lists from scratch. The Read functions look up sections and keys
 * without regard to case and return the first match. WriteString updates a key in place or inserts
 * it, and Text and Save turn the lists back into lines.
 */
#include "platform/ini_file.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <cstdio>
#include <iterator>

namespace quodra::platform {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A value that reading would change (outer blanks trimmed, one pair of quotes taken off)
// is written in quotes, so that a folder name ending in a blank comes back as it was.
std::string Stored(const std::string& v) {
  if (v.empty()) return v;
  // Example: " a" is stored as "\" a\"", and reading trims nothing inside the quotes and then
  // strips them, giving " a" back; "\"x\"" is stored with a second pair so that only the outer
  // pair comes off on reading.
  const bool blank = v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t';
  const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  return blank || quoted ? '"' + v + '"' : v;
}

// strcasecmp compares byte by byte with letter case ignored; the same rule serves section names
// and keys.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool TIniFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Parsing the empty text clears an earlier document, so a failed Load leaves the object empty
    // rather than holding old content.
    Parse("");
    return false;
  }
  std::ostringstream ss;
  // The whole file is read in binary mode, so CR bytes reach Parse, which removes them per line.
  ss << in.rdbuf();
  Parse(ss.str());
  return true;
}

void TIniFile::Parse(const std::string& input) {
  m_preamble.clear();
  m_sections.clear();
  std::string text = input;
  // A UTF-8 byte order mark is dropped so it does not become part of the first header or key.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    // getline splits on LF only; removing one trailing CR makes CR LF files read the same.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string t = Trim(raw);
    // Header: the trimmed text between "[" and the first "]" (or the end of the line when there is
    // none) is the name; text after "]" is lost, since Text writes "[name]" again. A repeated name
    // makes a second Section, which Find never returns.
    if (!t.empty() && t.front() == '[') {
      const auto close = t.find(']');
      m_sections.push_back(Section{Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    Line line{raw, "", ""};
    // Lines starting with ';' or '#' after trimming, lines without "=", and lines whose "=" comes
    // first (an empty key) stay raw text.
    if (!t.empty() && t[0] != ';' && t[0] != '#') {
      const auto eq = t.find('=');
      if (eq != std::string::npos && eq > 0) {
        line.key = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
        // Quoted values keep their inner blanks.
        if (line.value.size() >= 2 && line.value.front() == '"' && line.value.back() == '"')
          line.value = line.value.substr(1, line.value.size() - 2);
      }
    }
    (m_sections.empty() ? m_preamble : m_sections.back().lines).push_back(std::move(line));
  }
}

std::string TIniFile::Text() const {
  std::string out;
  // Key lines are rebuilt as key=value, so the spacing around "=" is not kept; raw lines come back
  // as read, minus any CR, and every line ends in LF.
  auto emit = [&out](const Line& l) { out += (l.key.empty() ? l.text : l.key + "=" + Stored(l.value)) + "\n"; };
  for (const auto& l : m_preamble) emit(l);
  for (const auto& s : m_sections) {
    out += "[" + s.name + "]\n";
    for (const auto& l : s.lines) emit(l);
  }
  return out;
}

bool TIniFile::Save(const std::string& path) const {
  // Written beside the old file and swapped in, so a full disk never leaves half a file.
  const std::string text = Text();
  // The ".new" name sits beside the target so the rename stays within one file system; an existing
  // file of that name is truncated.
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), std::streamsize(text.size()));
    // Flushing before checking the stream catches a short write; the partial file is then removed
    // and the old file is untouched.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

const TIniFile::Section* TIniFile::Find(const std::string& name) const {
  for (const auto& s : m_sections)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

TIniFile::Section* TIniFile::Find(const std::string& name) {
  // The const overload does the search; casting away const is sound because this object is itself
  // non-const.
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->Find(name));
}

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty() && SameName(l.key, key)) return true;
  return false;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty() && SameName(l.key, key)) return l.value;
  return defaultValue;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
  const std::string v = ReadString(section, key, "");
  if (v.empty()) return defaultValue;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  // Example: "42" gives 42; "42x" stops end at 'x' and "99999999999" sets errno or leaves the int
  // range, so both give the default.
  if (*end != '\0' || errno || n < INT_MIN || n > INT_MAX) return defaultValue;
  return int(n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  // Any nonzero integer reads as true; a value that is not a number, such as "yes", gives the
  // default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty()) keys.push_back(l.key);
  return keys;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = Find(section);
  if (!s) {
    // The section is appended with the name as passed, so the pointer is taken only after
    // push_back.
    m_sections.push_back(Section{section, {}});
    s = &m_sections.back();
  }
  for (auto& l : s->lines) {
    if (!l.key.empty() && SameName(l.key, key)) {
      l.value = value;
      return;
    }
  }
  // New keys go after the last key line, ahead of trailing blank lines and comments.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && std::prev(pos)->key.empty()) --pos;
  // Example: lines [a=1, "", "; c"] move pos back past the comment and the blank to index 1, so
  // the key lands right after a=1. A section with no key lines gets it first.
  s->lines.insert(pos, Line{"", key, value});
}

}  // namespace quodra::platform
