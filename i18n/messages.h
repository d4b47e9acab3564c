#pragma once
/// The message table: keys with built-in Chinese texts, replaceable from a language file.

#include <string>

namespace quodra {

enum class TMsgKey {
  MS_Error,
  MS_Warning,
  MS_Confirm,
  MS_Info,
  MS_NotExists,
  MS_Convert,
  MS_StopConvert,
  MS_AddSource,
  MS_SelSource,
  MS_Del1,
  MS_Del2,
  MS_Ready,
  MS_Press,
  MS_Succeed,
  MS_Fail,
  MS_Canceled,
  MS_Size,
  MS_Open,
  MS_Original,
  MS_SelItem,
  MS_OpenError,
  MS_ForOriginal,
  MS_ForGif,
  MS_ForPDF,
  /// Followed by the number of files that adding skipped because they could not be read.
  MS_Skipped,
  /// Status text when merged output and the kept folder structure are both chosen.
  MS_MergedFlat,
  Count
};

/// Key name as written in a language file ("MS_Error").
const char* MessageKeyName(TMsgKey key);
/// Built-in text of a key.
const std::string& DefaultMessage(TMsgKey key);

/// The current texts; starts with the built-in ones.
class TMessageTable {
 public:
  TMessageTable();
  const std::string& Text(TMsgKey key) const { return m_texts[size_t(key)]; }
  void SetText(TMsgKey key, std::string text) { m_texts[size_t(key)] = std::move(text); }
  void Reset();

 private:
  std::string m_texts[size_t(TMsgKey::Count)];
};

TMessageTable& Messages();

}  // namespace quodra
