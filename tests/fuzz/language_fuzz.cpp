// libFuzzer target for language files: the window-section reader, the list splitting and
// the index of languages on any text. No crash or hang; every entry has a property and a
// value without "=", the split pieces joined again give the text back (less a trailing
// separator), and every offered name is a valid, unrepeated identifier.
// Seeds: tests/fuzz/seeds/language_fuzz.

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "i18n/language_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (const char* section : {"FrmConvert", "FrmCusSel", "FrmTextWatermark"}) {
    for (const TLanguageEntry& e : ParseFormSection(text, section)) {
      if (e.Property.empty() || e.Value.empty() || e.Value.find('=') != std::string::npos ||
          e.Value.find('\n') != std::string::npos || e.Component.find('.') != std::string::npos)
        __builtin_trap();
      const std::vector<std::string> items = SplitString(e.Value, kListSeparator);
      std::string joined;
      for (size_t i = 0; i < items.size(); ++i) joined += (i ? kListSeparator : "") + items[i];
      if (joined != e.Value && joined + kListSeparator != e.Value) __builtin_trap();
    }
  }

  // Half of the names have a language file, so that both outcomes are reached.
  const std::vector<std::string> names =
      ParseLanguageIndex(text, [](const std::string& name) { return name.size() % 2 == 0; });
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsValidLanguageName(names[i]) || names[i].size() % 2 != 0) __builtin_trap();
    for (size_t j = 0; j < i; ++j)
      if (strcasecmp(names[i].c_str(), names[j].c_str()) == 0) __builtin_trap();
  }
  return 0;
}
