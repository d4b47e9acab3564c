/*
 * Tests of the language-file helpers on small texts and on files in a temporary folder: list
 * splitting, the language index with its name checks, the reading of one window section into
 * component, property and value, and the message table with its fallback to built-in texts.
 * Expected lists are written in file order, so they also fix the order in which results come back.
 */
#include <gtest/gtest.h>

#include <array>

#include "i18n/language_file.h"
#include "test_support.h"

namespace quodra {
namespace {

// Bytes go out unchanged, so a BOM, CR, LF and control characters reach the parser as written.
void WriteText(const std::string& path, const std::string& text) {
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The cases, written for a two-bar separator, fix the rules: pieces are cut left to right, so
// "|||" leaves one bar in the second piece; a trailing separator adds no empty piece ("a||b||"
// gives two); an empty text gives no pieces while "||" gives one empty piece.
TEST(LanguageFile, SplitString) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"a||||b", {"a", "", "b"}},
      {"a||b||", {"a", "b"}},
      {"", {}},
      {"||", {""}},
      {"a||||", {"a", ""}},
      {"|||", {"", "|"}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, kListSeparator), c.items) << c.text;
}

TEST(LanguageFile, IndexOffersValidNamesWithTheirFiles) {
  test::TempDir dir;
  EXPECT_TRUE(ReadLanguageIndex(dir.Path().string()).empty()) << "no Lug.idx: an empty menu";
  for (const char* name : {"English", "Chinese", "Deutsch", "Add", "9lives", "Bad-Name", "Fran_1"})
    WriteText(dir / (std::string(name) + ".isl"), "");
  // A BOM, blank lines and blanks or control characters around a name are stripped; a name with no
  // .isl file, one clashing with a popup entry in any case, a non-identifier and a
  // case-insensitive repeat are dropped; a lone CR and a missing final line break still end a
  // name.
  WriteText(dir / "Lug.idx",
            "\xEF\xBB\xBF"
            "English\r\n"
            "\r\n"
            "  Chinese\t\x01\r\n"
            "French\n"      // no French.isl
            "Add\n"         // PM_Add is a popup entry already
            "selall\n"      // so is PM_SelAll, whatever the case
            "9lives\n"      // not an identifier
            "Bad-Name\n"
            "english\n"     // repeats English as a component name
            "Fran_1\r"
            "Deutsch");
  EXPECT_EQ(ReadLanguageIndex(dir.Path().string()),
            (std::vector<std::string>{"English", "Chinese", "Fran_1", "Deutsch"}));
  EXPECT_EQ(LanguageFilePath(dir.Path().string(), "English"), dir / "English.isl");
}

TEST(LanguageFile, FormSectionKeysAndValues) {
  const std::string text =
      "[Messages]\n"
      "MS_Info=Info\n"
      "[frmconvert]\r\n"
      "BtnAdd.Caption=Add files\r\n"
      "Caption=Quodra Image Converter\r\n"
      " .Hint = Tip \r\n"
      "ListViewFiles.Columns=Name||Size\r\n"
      "LabelA.Caption=a=b\r\n"
      " Panel1 . Font.Name =Tahoma\r\n"
      "; a comment\r\n"
      "Empty.Caption=\r\n"
      "NoEquals\r\n"
      "[FrmCusSel]\n"
      "Caption=Custom\n";
  // The header matches without regard to case; a key splits at its first dot, with blanks trimmed
  // and no dot giving an empty component; the value stops at a second "="; comments, empty values,
  // lines without "=" and everything after the next header are left out.
  const std::vector<TLanguageEntry> entries = ParseFormSection(text, "FrmConvert");
  const std::vector<std::array<std::string, 3>> expected = {
      {"BtnAdd", "Caption", "Add files"},
      {"", "Caption", "Quodra Image Converter"},
      {"", "Hint", "Tip"},
      {"ListViewFiles", "Columns", "Name||Size"},
      {"LabelA", "Caption", "a"},
      {"Panel1", "Font.Name", "Tahoma"},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Component, expected[i][0]) << i;
    EXPECT_EQ(entries[i].Property, expected[i][1]) << i;
    EXPECT_EQ(entries[i].Value, expected[i][2]) << i;
  }
  EXPECT_TRUE(ParseFormSection(text, "FrmTextWatermark").empty());
  EXPECT_TRUE(ReadFormSection("/nonexistent/English.isl", "FrmConvert").empty());
}

TEST(LanguageFile, MessagesFallBackToTheBuiltInTexts) {
  test::TempDir dir;
  TMessageTable table;
  table.SetText(TMsgKey::MS_Error, "stale");
  WriteText(dir / "NoMessages.isl", "[FrmConvert]\nCaption=x\n");
  // A file without a messages section still resets every text, so the stale MS_Error goes back to
  // its default; a missing file does the same.
  LoadMessages(dir / "NoMessages.isl", table);
  for (size_t i = 0; i < size_t(TMsgKey::Count); ++i)
    EXPECT_EQ(table.Text(TMsgKey(i)), DefaultMessage(TMsgKey(i))) << MessageKeyName(TMsgKey(i));

  WriteText(dir / "English.isl",
            "[messages]\r\nMS_Error = Error\r\nMS_Fail=Conversion failed: a=b\r\nMS_ForGif=\r\n");
  LoadMessages(dir / "English.isl", table);
  EXPECT_EQ(table.Text(TMsgKey::MS_Error), "Error");
  EXPECT_EQ(table.Text(TMsgKey::MS_Fail), "Conversion failed: a=b") << "messages keep their \"=\"";
  EXPECT_EQ(table.Text(TMsgKey::MS_ForGif), "") << "an empty text is a text";
  EXPECT_EQ(table.Text(TMsgKey::MS_Info), DefaultMessage(TMsgKey::MS_Info));

  LoadMessages(dir / "Missing.isl", table);
  EXPECT_EQ(table.Text(TMsgKey::MS_Error), DefaultMessage(TMsgKey::MS_Error));
}

}  // namespace
}  // namespace quodra
