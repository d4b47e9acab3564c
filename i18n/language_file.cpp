/*
 * Reads language files and turns them into names, translated properties and messages. Raw file
 * bytes are first made UTF-8: valid UTF-8 is kept, and anything else is converted from GB18030.
 * The index parser and the section parser then work on that text; each accepts a leading byte
 * order mark and CR LF line ends. The Read* wrappers only load a file and hand its text to the
 * matching Parse* function, so the parsers can be tested without files. LoadMessages instead uses
 * the platform INI reader and fills gaps with the built-in defaults.
 */
#include "i18n/language_file.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>

#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "platform/ini_file.h"

namespace quodra {

namespace {

// Section name looked up by LoadMessages; the INI reader decides how its case is matched.
constexpr const char* kMessagesSection = "Messages";

// Entries the main window's popup menu already has; "PM_" + a language name must not
// repeat one of them.
constexpr const char* kPopupEntries[] = {"Add",      "SelAll", "SelNone", "SelD",     "SelWidth",
                                         "SelHeight", "SelCus", "Delete",  "DeleteAll"};

// strcasecmp folds ASCII letters only, so "add" matches "Add" but other scripts compare byte for
// byte.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Blanks and control characters, as the index file's lines are trimmed of them.
std::string TrimControls(const std::string& s) {
  // Every byte up to 0x20 counts, so tabs, CR and a stray NUL at either end are removed together
  // with blanks.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Blanks only, as the INI reading trims keys and values.
std::string TrimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string JoinPath(const std::string& folder, const std::string& file) {
  // An empty folder gives the bare file name, a relative path.
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

bool ReadText(const std::string& path, std::string& text) {
  // Binary mode keeps CR bytes, which the parsers strip themselves.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = LanguageTextToUtf8(ss.str());
  return true;
}

void DropByteOrderMark(std::string& text) {
  // Only a mark at the very start is dropped; rfind with position 0 tests just that prefix.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
}

}  // namespace

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // The lead byte fixes the length and supplies its payload bits, and each continuation byte
      // then adds 6 more bits.
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      // Continuation bytes 0x80 to 0xBF and lead bytes 0xF8 and above cannot start a character.
      return false;
    }
    // A sequence cut off by the end of the text is rejected.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, C0 80 decodes to 0, below the 2-byte minimum 0x80, so it is rejected as
    // overlong; ED A0 80 decodes to 0xD800, a surrogate.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string LanguageTextToUtf8(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  // Chinese Windows editors save in the GB code page; GB18030 covers it and decodes every
  // byte sequence it accepts.
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  // Without the converter the bytes are returned unchanged rather than failing.
  if (cd == iconv_t(-1)) return bytes;
  // Start at twice the input plus slack; E2BIG below doubles the buffer when that is not enough.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1)) break;
    if (errno == E2BIG) {
      // The write offset is kept across the resize, because resizing may move the buffer and
      // invalidate o.
      const size_t used = size_t(o - out.data());
      out.resize(out.size() * 2);
      o = out.data() + used;
      outLeft = out.size() - used;
    } else {
      // A byte GB18030 does not know either: skip it rather than lose the whole file.
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  // The string is cut to the bytes actually written, dropping the unused zero padding.
  out.resize(size_t(o - out.data()));
  return out;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
  std::vector<std::string> items;
  if (separator.empty()) {
    if (!text.empty()) items.push_back(text);
    return items;
  }
  size_t start = 0;
  // Each later search starts past the previous separator. In "a||b||" the separators are found at
  // 1 and 4, giving "a" and "b", and start ends at 6, the text length.
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    items.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  if (start < text.size()) items.push_back(text.substr(start));
  return items;
}

bool IsValidLanguageName(const std::string& name) {
  // The digit test comes first, so "1x" fails before its characters are examined.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  for (const char* entry : kPopupEntries)
    if (SameName(name, entry)) return false;
  return true;
}

std::string LanguageFilePath(const std::string& folder, const std::string& name) {
  return JoinPath(folder, name + ".isl");
}

std::string LanguageFlagPath(const std::string& folder, const std::string& name) {
  return JoinPath(folder, name + ".bmp");
}

std::vector<std::string> ParseLanguageIndex(const std::string& input,
                                            const std::function<bool(const std::string&)>& hasFile) {
  std::string text = input;
  DropByteOrderMark(text);
  std::vector<std::string> names;
  size_t start = 0;
  // Using <= gives a final line without a line break its own pass; that pass yields an empty name
  // when the text ends in a line break.
  while (start <= text.size()) {
    // Lines end at CR, LF or CR LF; the trimming below removes what is left of a pair.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string name = TrimControls(text.substr(start, end - start));
    // With CR LF, start lands on the LF, which yields an empty line that is then skipped.
    start = end + 1;
    if (name.empty() || !IsValidLanguageName(name)) continue;
    // Each name becomes a component name, and component names are unique without regard
    // to case.
    bool repeated = false;
    for (const auto& n : names) repeated = repeated || SameName(n, name);
    // hasFile is consulted only for valid names that are not repeats, so a file system check is
    // not made for entries that would be discarded anyway.
    if (repeated || !hasFile(name)) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> ReadLanguageIndex(const std::string& folder) {
  std::string text;
  if (!ReadText(JoinPath(folder, "Lug.idx"), text)) return {};
  return ParseLanguageIndex(text, [&folder](const std::string& name) {
    return platform::FileExists(LanguageFilePath(folder, name));
  });
}

std::vector<TLanguageEntry> ParseFormSection(const std::string& input, const std::string& section) {
  std::string text = input;
  DropByteOrderMark(text);
  std::vector<TLanguageEntry> entries;
  // 0 before the section, 1 inside it, 2 after it.
  int state = 0;
  std::istringstream in(text);
  std::string raw;
  while (state < 2 && std::getline(in, raw)) {
    // getline splits at LF only; the CR of a CR LF line is removed here.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = TrimBlanks(raw);
    if (!line.empty() && line[0] == '[') {
      // The header that follows the wanted section ends it, whatever name that header has.
      if (state == 1) {
        state = 2;
      } else {
        const auto close = line.find(']');
        // A header without "]" takes the rest of the line as its name; "[ Main ]" gives "Main".
        const std::string name = TrimBlanks(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        if (SameName(name, section)) state = 1;
      }
      continue;
    }
    if (state != 1 || line.empty() || line[0] == ';' || line[0] == '#') continue;
    const auto eq = line.find('=');
    // A line starting with "=" has no key and is skipped.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = TrimBlanks(line.substr(0, eq));
    const auto valueStart = line.find_first_not_of(" \t", eq + 1);
    if (valueStart == std::string::npos) continue;
    const auto valueEnd = line.find('=', valueStart);
    TLanguageEntry e;
    e.Value = line.substr(valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart);
    const auto dot = key.find('.');
    if (dot == std::string::npos) {
      e.Property = key;
    } else {
      // "Form1 . Caption" gives component "Form1" and property "Caption"; the text after the dot
      // may itself contain further dots.
      e.Component = TrimBlanks(key.substr(0, dot));
      e.Property = TrimBlanks(key.substr(dot + 1));
    }
    if (e.Value.empty() || e.Property.empty()) continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<TLanguageEntry> ReadFormSection(const std::string& path, const std::string& section) {
  std::string text;
  if (!ReadText(path, text)) return {};
  return ParseFormSection(text, section);
}

void LoadMessages(const std::string& path, TMessageTable& table) {
  platform::TIniFile ini;
  std::string text;
  // An unreadable file leaves the INI empty, so every key below falls back to its default.
  if (ReadText(path, text)) ini.Parse(text);
  // Every key from 0 to Count - 1 is set, which overwrites any text left from an earlier language.
  for (size_t i = 0; i < size_t(TMsgKey::Count); ++i) {
    const auto key = TMsgKey(i);
    table.SetText(key, ini.ReadString(kMessagesSection, MessageKeyName(key), DefaultMessage(key)));
  }
}

}  // namespace quodra
