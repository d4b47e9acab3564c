/*
 * Built-in message texts, listed in TMsgKey order, each paired with the key name used in the
 * "Messages" section of language files. MessageKeyName and DefaultMessage both index the same
 * table, while TMessageTable::Reset copies its texts into a table. Messages() returns the one
 * shared table that the language loader fills by default.
 */
#include "i18n/messages.h"

namespace quodra {

namespace {

struct Entry {
  const char* name;
  const char* text;
};

// Order follows TMsgKey.
const Entry kDefaults[size_t(TMsgKey::Count)] = {
    {"MS_Error", "错误"},
    {"MS_Warning", "警告"},
    {"MS_Confirm", "确认"},
    {"MS_Info", "提示"},
    {"MS_NotExists", "不存在！"},
    {"MS_Convert", "将要进行文件转换，确实要这样执行吗？"},
    {"MS_StopConvert", "确实要取消转换吗？"},
    {"MS_AddSource", "请先添加需要转换的源文件"},
    {"MS_SelSource", "请钩选需要转换的源文件"},
    {"MS_Del1", "从列表中移除选择的源文件，确定吗？"},
    {"MS_Del2", "从列表中移除所有源文件，确定吗？"},
    {"MS_Ready", "准备"},
    {"MS_Press", "正在处理"},
    {"MS_Succeed", "文件转换成功"},
    {"MS_Fail", "文件转换错误"},
    {"MS_Canceled", "转换被取消"},
    {"MS_Size", "尺寸:"},
    {"MS_Open", "打开"},
    {"MS_Original", "原始格式"},
    {"MS_SelItem", "请选择条件"},
    {"MS_OpenError", "文件打开错误"},
    {"MS_ForOriginal", "输出格式范围以外的文件将被转换为JPEG格式。"},
    {"MS_ForGif", "GIF输出为每个源文件写一帧；动画的其他帧可用 quodra-cli --frame N 转换。"},
    {"MS_ForPDF", "钩选“合并输出”可把所有图片合并为一个PDF文档；在终端中可用 quodra-cli --merge。"},
    {"MS_Skipped", "无法读取而跳过的文件:"},
    {"MS_MergedFlat", "合并输出写成一个文档，不保持文件夹结构。"},
};

}  // namespace

// The key must lie below TMsgKey::Count; no bounds check is made.
const char* MessageKeyName(TMsgKey key) { return kDefaults[size_t(key)].name; }

const std::string& DefaultMessage(TMsgKey key) {
  // The strings are built on the first call and never freed, so the returned references stay valid
  // for the rest of the program.
  static const auto* texts = [] {
    auto* t = new std::string[size_t(TMsgKey::Count)];
    for (size_t i = 0; i < size_t(TMsgKey::Count); ++i) t[i] = kDefaults[i].text;
    return t;
  }();
  return texts[size_t(key)];
}

TMessageTable::TMessageTable() { Reset(); }

void TMessageTable::Reset() {
  for (size_t i = 0; i < size_t(TMsgKey::Count); ++i) m_texts[i] = kDefaults[i].text;
}

TMessageTable& Messages() {
  // A function-local static, created on first use and shared by every caller.
  static TMessageTable table;
  return table;
}

}  // namespace quodra
