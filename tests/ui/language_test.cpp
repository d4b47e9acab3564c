// Language files applied to the windows: the shipped English and Chinese files, the rules of
// the file format at the window, switching while windows are open, a language added by files
// only, and a check that the shipped files cover every caption of the three windows.

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <fstream>
#include <set>

#include "i18n/language_file.h"
#include "i18n/messages.h"
#include "platform/ini_file.h"
#include "ui/frm_cus_sel.h"
#include "ui/radio_group.h"
#include "ui/text_watermark.h"
#include "ui/watermark_editor/frm_text_watermark.h"
#include "ui_test_support.h"

namespace quodra {
namespace {

using test::Child;
namespace fs = std::filesystem;

// Folder of the shipped language files, ending in a separator, since file names are appended to it
// directly, as in kShipped + "English.isl".
const std::string kShipped = QUODRA_LANGUAGES;

// Each test points the fixture's languages folder somewhere before Open. TearDown closes any
// window still open and resets the shared message table, so texts one test loaded do not carry
// into the next.
class Language : public ::testing::Test, public test::WindowFixture {
 protected:
  void TearDown() override {
    if (window) Close();
    Messages().Reset();
  }
  // Picks a language the way the menu does, by triggering its entry, and names the language when
  // that entry is missing.
  void Switch(const char* name) {
    QAction* entry = window->FindLanguageItem(name);
    ASSERT_NE(entry, nullptr) << name;
    entry->trigger();
  }
  QString Text(const char* name) { return Child<QAbstractButton>(*window, name)->text(); }
};

// With no Convert.ini in the config folder, the window starts in English, with its title, font,
// lists, status text and dialog title all set from the English file.
TEST_F(Language, StartsInEnglishWithoutSettings) {
  languages = kShipped;
  Open();
  EXPECT_EQ(window->currentLanguage(), "English");
  EXPECT_EQ(window->windowTitle(), "Quodra Image Converter 5.1.2.2");
  EXPECT_EQ(window->font().family(), "Tahoma");
  EXPECT_EQ(Text("BtnAdd"), "Add files");
  EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxColor")->itemText(0), "Black & White");
  EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxType")->itemText(0), "Original format");
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "Files in formats that cannot be written are converted to JPEG.");
  EXPECT_EQ(Child<QLabel>(*window, "LabelOutputSize")->text(), "Size: N/A");
  EXPECT_EQ(window->openDialogTitle(), "Open");
  // The language menu holds one entry per listed language, and the shipped files list two.
  EXPECT_EQ(Child<QMenu>(*window, "PopupMenuLug")->actions().size(), 2);
}

TEST_F(Language, FileRulesAtTheWindow) {
  test::TempDir dir;
  // The trailing separator is needed because the program appends file names to this folder.
  languages = dir.Path().string() + "/";
  // The index lists the languages the menu offers, one per line, so "Test" is the only one here.
  std::ofstream(dir / "Lug.idx") << "Test\n";
  // No Messages section; a window-level caption; splitting; partial columns; a bad entry.
  std::ofstream(dir / "Test.isl") << "[FrmConvert]\n"
                                     "Caption=Window title\n"
                                     "RadioGroupBright.Items=a||||b\n"
                                     "ComboBoxView.Items=a||b||\n"
                                     "ListViewFiles.Columns=Name||Dims\n"
                                     "nosuchcontrol.Caption=ignored\n"
                                     "btnadd.caption=Case does not matter\n"
                                     "BtnHelp.Tag=not a number\n"
                                     "BtnHomePage.Caption=never set\n";
  std::ofstream(dir / "Convert.ini") << "[LANGUAGE]\nDefault=Test\n";
  // With Default=Test in the config folder's Convert.ini, the window opens in Test instead of
  // English.
  fs::copy_file(dir / "Convert.ini", config / "Convert.ini");
  Open();
  EXPECT_EQ(window->windowTitle(), "Window title");
  // "||" separates items, so "a||||b" splits into "a", "" and "b", and the empty middle item is
  // kept.
  EXPECT_EQ(Child<ui::TRadioGroup>(*window, "RadioGroupBright")->items(), (QStringList{"a", "", "b"}));
  // "a||b||" gives two items, because the trailing separator adds no third, empty one.
  EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxView")->count(), 2);
  // Only two column names are given, so the third column keeps its built-in Chinese caption.
  auto* model = Child<QTreeView>(*window, "ListViewFiles")->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Dims");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "路径");
  // "btnadd.caption" reached BtnAdd, so names are matched without regard to case. The unknown
  // "nosuchcontrol" line before it was skipped without stopping the reading.
  EXPECT_EQ(Text("BtnAdd"), "Case does not matter");
  // BtnHelp.Tag has a value that is not a number, so BtnHomePage, which comes after it, keeps its
  // built-in caption.
  EXPECT_EQ(Text("BtnHomePage"), "主 页") << "the bad entry ends the section";
  // English names and fonts for any language but Chinese; the built-in Chinese messages
  // where the file has none.
  EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxColor")->itemText(7), "True color");
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "输出格式范围以外的文件将被转换为JPEG格式。");
  // The type list's first item comes out Chinese here, like the status text, while the colour list
  // above is English.
  EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxType")->itemText(0), "原始格式");
}

TEST_F(Language, SwitchingKeepsChoicesAndReachesEveryWindow) {
  languages = kShipped;
  Open();
  // These choices must survive every switch. For example, colour index 3 reads "32 Color" or
  // "32色", and rotation index 2 reads "180°" or "180度".
  Child<QComboBox>(*window, "ComboBoxType")->setCurrentIndex(13);
  Child<QComboBox>(*window, "ComboBoxColor")->setCurrentIndex(3);
  Child<QComboBox>(*window, "ComboBoxView")->setCurrentIndex(1);
  Child<QComboBox>(*window, "ComboBoxRote")->setCurrentIndex(2);
  test::TempDir src;
  Add({test::WritePicture(src, "a.bmp", 8, 8)});
  // The Convert menu is announced as shown, as opening it would do, before its custom-selection
  // entry is triggered, with a picture already in the list.
  Q_EMIT Child<QMenu>(*window, "M_Convert")->aboutToShow();
  Child<QAction>(*window, "M_SelCus")->trigger();
  ui::TFrmCusSel* custom = window->customSelect();
  ASSERT_NE(custom, nullptr);
  Child<QComboBox>(*custom, "ComboBoxWidth")->setCurrentIndex(2);
  EXPECT_EQ(custom->windowTitle(), "Custom selection");
  EXPECT_EQ(Child<QAbstractButton>(*custom, "BtnApply")->text(), "Apply");

  // Chinese, then English, then Chinese again checks both directions and a return to a language
  // used before.
  for (const char* name : {"Chinese", "English", "Chinese"}) {
    SCOPED_TRACE(name);
    Switch(name);
    const bool zh = std::string(name) == "Chinese";
    EXPECT_EQ(window->windowTitle(), zh ? "Quodra图片转换器 5.1.2.2" : "Quodra Image Converter 5.1.2.2");
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxType")->currentIndex(), 13);
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxColor")->currentIndex(), 3);
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxColor")->currentText(), zh ? "32色" : "32 Color");
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxView")->currentIndex(), 1);
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxRote")->currentIndex(), 2);
    EXPECT_EQ(Child<QComboBox>(*window, "ComboBoxRote")->currentText(), zh ? "180度" : "180°");
    EXPECT_EQ(Child<QLabel>(*window, "LabelWmSize")->text(), zh ? "尺寸: N/A" : "Size: N/A");
    EXPECT_EQ(custom->windowTitle(), zh ? "自定义选择" : "Custom selection");
    EXPECT_EQ(Child<QAbstractButton>(*custom, "BtnApply")->text(), zh ? "应 用" : "Apply");
    EXPECT_EQ(Child<QComboBox>(*custom, "ComboBoxWidth")->currentIndex(), 2);
    EXPECT_EQ(Child<QComboBox>(*custom, "ComboBoxWidth")->currentText(), zh ? "指定范围" : "Range");
  }
  // The text watermark editor takes the language each time it opens.
  Switch("English");
  QString okText;
  // The zero-delay timer fires once the editor's modal loop is running. It reads the OK caption
  // and closes the editor, so EditTextWatermark returns.
  QTimer::singleShot(0, [&] {
    if (QWidget* editor = QApplication::activeModalWidget()) {
      if (auto* ok = editor->findChild<QAbstractButton*>("BtnOk")) okText = ok->text();
      editor->close();
    }
  });
  TIEBitmap picture;
  // The editor gets the config folder, the English file's path and the language name, and takes
  // its captions from these each time it opens.
  ui::EditTextWatermark(window.get(), config.Path().string() + "/",
                        LanguageFilePath(kShipped, "English"), "English", picture);
  EXPECT_EQ(okText, "OK");
  Close();
  // Closing the window writes Convert.ini, and the last language chosen must be found there as
  // Default.
  std::ifstream ini(config / "Convert.ini");
  std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("Default=English"), std::string::npos) << "the choice is kept for the next start";
}

TEST_F(Language, ALanguageAddedByFilesOnly) {
  test::TempDir dir;
  languages = dir.Path().string() + "/";
  // Only English has a flag picture, so the German entry must still get an icon without one.
  for (const char* f : {"English.isl", "Chinese.isl", "English.bmp"}) fs::copy_file(kShipped + f, dir / f);
  // CRLF line ends are accepted, and the three names give three menu entries in index order.
  std::ofstream(dir / "Lug.idx") << "English\r\nChinese\r\nGerman\r\n";
  std::ofstream(dir / "German.isl") << "[FrmConvert]\nBtnAdd.Caption=Bilder hinzufügen\n[Messages]\nMS_Ready=Bereit\n";
  Open();
  auto* menu = Child<QMenu>(*window, "PopupMenuLug");
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[2]->text(), "German");
  EXPECT_FALSE(menu->actions()[2]->icon().isNull()) << "a blank flag where the picture is missing";
  Switch("German");
  EXPECT_EQ(Text("BtnAdd"), "Bilder hinzufügen");
  // Changing the output type rewrites the status pane with the ready message, which German.isl
  // supplies.
  Child<QComboBox>(*window, "ComboBoxType")->setCurrentIndex(1);
  EXPECT_EQ(Child<QLabel>(*window, "StatusPane")->text(), "Bereit");
}

TEST(LanguageFiles, GbEncodedFilesAreRead) {
  // "准备" in GB18030, as a Chinese Windows editor saves it.
  const std::string gb = "[Messages]\r\nMS_Ready=\xD7\xBC\xB1\xB8\r\n";
  // The text is confirmed not to be UTF-8, so the expected result shows the loader reading such a
  // file in the GB encoding rather than as UTF-8.
  EXPECT_FALSE(IsValidUtf8(gb));
  test::TempDir dir;
  // Binary mode writes the CRLF line ends and the raw bytes unchanged.
  std::ofstream(dir / "Gb.isl", std::ios::binary) << gb;
  TMessageTable table;
  LoadMessages(dir / "Gb.isl", table);
  EXPECT_EQ(table.Text(TMsgKey::MS_Ready), "准备");
}

// Every caption, hint, fixed list and column set a window shows, as (component, property).
// The window an object belongs to: the nearest window among it and its ancestors.
const QWidget* OwnerWindow(const QObject* o) {
  // Walks up from the object itself. Menus are windows of their own in Qt, so they are skipped,
  // and a menu's actions count toward the window that holds the menu.
  for (; o; o = o->parent())
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow() && !qobject_cast<const QMenu*>(o))
      return static_cast<const QWidget*>(o);
  // Null is returned when neither the object nor any ancestor is a window.
  return nullptr;
}

// Returns the (component, property) pairs a language file must cover for one window, with names
// lowercased. titleFromFile adds the window's own caption as an empty component. Unnamed objects,
// Qt's "qt_" internals and objects of another window are left out.
std::set<std::pair<std::string, std::string>> Captions(QWidget* window, bool titleFromFile) {
  std::set<std::pair<std::string, std::string>> out;
  if (titleFromFile) out.insert({"", "caption"});
  auto add = [&](const QObject* o, const char* property) { out.insert({o->objectName().toLower().toStdString(), property}); };
  for (QObject* o : window->findChildren<QObject*>()) {
    const QString name = o->objectName();
    if (name.isEmpty() || name.startsWith("qt_") || OwnerWindow(o) != window) continue;
    // Actions and menus need a caption only when they show text, and they have no other translated
    // properties.
    if (auto* a = qobject_cast<QAction*>(o)) {
      if (!a->text().isEmpty()) add(o, "caption");
      continue;
    }
    if (auto* m = qobject_cast<QMenu*>(o)) {
      if (!m->title().isEmpty()) add(o, "caption");
      continue;
    }
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    // Labels the program rewrites, and the lists it fills, carry their name as description.
    if (w->accessibleDescription() == name) continue;
    // A tab page sits in a QStackedWidget inside the QTabWidget, and its caption is the tab's
    // text.
    if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
      if (qobject_cast<QTabWidget*>(stack->parentWidget())) add(o, "caption");
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) add(o, "caption");
    // A label showing a picture has no caption to translate.
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty() && l->pixmap().isNull()) add(o, "caption");
    if (auto* g = qobject_cast<QGroupBox*>(w); g && !g->title().isEmpty()) add(o, "caption");
    // Radio groups and tree views always need their item list or their columns, even when these
    // are empty now.
    if (qobject_cast<ui::TRadioGroup*>(w)) add(o, "items");
    if (!w->toolTip().isEmpty()) add(o, "hint");
    if (qobject_cast<QTreeView*>(w)) add(o, "columns");
  }
  return out;
}

// Lowercases both parts of each entry, so "btnadd.caption" and "BtnAdd.Caption" compare equal to
// the pairs from Captions.
std::set<std::pair<std::string, std::string>> Entries(const std::string& file, const std::string& section) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& e : ReadFormSection(file, section))
    out.insert({QString::fromStdString(e.Component).toLower().toStdString(),
                QString::fromStdString(e.Property).toLower().toStdString()});
  return out;
}

TEST(LanguageFiles, ShippedFilesCoverEveryWindow) {
  test::TempDir config;
  const std::string dir = config.Path().string() + "/";
  // The windows are built but never shown. Each window's object name is also the name of its
  // section in the language file.
  ui::TFrmConvert main(dir, dir);
  ui::TFrmCusSel custom(main.sourceModel(), [] {}, &main);
  ui::TFrmTextWatermark editor(&main);
  for (QWidget* window : std::initializer_list<QWidget*>{&main, &custom, &editor}) {
    const std::string section = window->objectName().toStdString();
    SCOPED_TRACE(section);
    // The main window's title is the product's name and version, set with the language.
    const auto shown = Captions(window, window != &main);
    std::set<std::string> names;
    // All object names count here, even those Captions skips, so an entry for a label the program
    // rewrites still counts as being in the window.
    for (QObject* o : window->findChildren<QObject*>()) names.insert(o->objectName().toLower().toStdString());
    for (const char* language : {"English", "Chinese"}) {
      SCOPED_TRACE(language);
      const auto entries = Entries(LanguageFilePath(kShipped, language), section);
      // Both directions are checked: every shown text has an entry, and every entry names
      // something in the window, or the window itself when its component is empty.
      for (const auto& [component, property] : shown)
        EXPECT_TRUE(entries.count({component, property})) << component << "." << property << " is not translated";
      for (const auto& [component, property] : entries)
        EXPECT_TRUE(component.empty() || names.count(component)) << component << " is not in the window";
    }
  }
  // Every message key, in both files.
  for (const char* language : {"English", "Chinese"}) {
    platform::TIniFile ini;
    ini.Load(LanguageFilePath(kShipped, language));
    // Message keys run from 0 up to Count, so every key must be in [Messages] in both files.
    for (size_t k = 0; k < size_t(TMsgKey::Count); ++k)
      EXPECT_TRUE(ini.HasKey("Messages", MessageKeyName(TMsgKey(k)))) << language << " " << MessageKeyName(TMsgKey(k));
  }
}

}  // namespace
}  // namespace quodra
