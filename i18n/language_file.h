#pragma once
/// Language files: the index of offered languages, the per-window sections that translate
/// component properties, and the "Messages" section. Files are UTF-8 with "/" paths.

#include <functional>
#include <string>
#include <vector>

#include "i18n/messages.h"

namespace quodra {

/// Language files are UTF-8; a file that is not valid UTF-8 was saved by a Chinese Windows
/// editor and is read as GB18030. Gives the text as UTF-8.
std::string LanguageTextToUtf8(const std::string& bytes);
bool IsValidUtf8(const std::string& text);

/// Separator of the items of string-list and column values ("a||b||c").
inline constexpr const char* kListSeparator = "||";

/// Splits `text` at every `separator`, left to right. An empty piece between two
/// separators is kept as an empty item; the piece after the last separator is added only
/// when it is not empty, so "a||b||" gives two items and "" gives none. An empty separator
/// gives the whole text as one item (none for an empty text).
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

/// Whether `name` can become the menu component "PM_" + name: letters, digits and
/// underscores, not starting with a digit, and not one of the popup entries already named
/// PM_Add, PM_SelAll, ... (compared without regard to case, as component names are).
bool IsValidLanguageName(const std::string& name);

/// "<folder>/<name>.isl" and "<folder>/<name>.bmp" (the flag picture).
std::string LanguageFilePath(const std::string& folder, const std::string& name);
std::string LanguageFlagPath(const std::string& folder, const std::string& name);

/// The names listed by the text of an index file, in order: each line trimmed of blanks and
/// control characters, empty lines, invalid names and repeats skipped, and a name kept
/// only when `hasFile(name)` says its language file exists.
std::vector<std::string> ParseLanguageIndex(const std::string& text,
                                            const std::function<bool(const std::string&)>& hasFile);
/// The same for `folder`/Lug.idx, checking for `folder`/<name>.isl; a missing index file
/// gives no languages.
std::vector<std::string> ReadLanguageIndex(const std::string& folder);

/// One translated property of a window section.
struct TLanguageEntry {
  /// Component name as written; empty for the window itself.
  std::string Component;
  std::string Property;
  std::string Value;
};

/// The entries of section `section` (the window's component name, matched without regard
/// to case; the first section of that name counts) of language-file text, in file order.
/// Key = the trimmed text before the first "="; component = the trimmed part of the key
/// before its first "." (empty when there is none), property = the trimmed rest. The value
/// runs from the first "=" (blanks after it skipped, as INI reading does) to the next "="
/// or the end of the line, so a translation cannot contain "=". Entries with an empty value
/// or an empty property are left out: the property keeps its designed text.
std::vector<TLanguageEntry> ParseFormSection(const std::string& text, const std::string& section);
/// The same from a file; a missing file or section gives no entries.
std::vector<TLanguageEntry> ReadFormSection(const std::string& path, const std::string& section);

/// Fills `table` from the section "Messages" of the language file at `path`: each key
/// present takes the file's text (an empty text included), each missing key, or every
/// key of a missing file, the built-in text.
void LoadMessages(const std::string& path, TMessageTable& table = Messages());

}  // namespace quodra
