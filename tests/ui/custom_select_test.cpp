// The custom selection window driven through its widgets over a list of rows, and the
// main window's wider and higher commands.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <set>

#include "ui/frm_cus_sel.h"
#include "ui_test_support.h"

namespace quodra {
namespace {

using test::Child;
using Names = std::set<std::string>;

// Every row gets the same folder and is marked loaded, so only the name and the size text differ
// between rows. The size text is width "x" height followed by the bit depth, and it is the only
// size information the selection reads.
ui::TSourceRow Row(const std::string& name, const std::string& size) {
  ui::TSourceRow r;
  r.Info.Folder = "/pictures/";
  r.Info.Name = name;
  r.Info.Loaded = true;
  r.SizeText = size;
  return r;
}

// Rows with every kind of size text: square, wide, high, small, and two without a size.
std::vector<ui::TSourceRow> SampleRows() {
  // There are seven rows: 300x300 is square, 640x480 and 800x200 are wider, 100x900 is higher, and
  // "noext" has no extension. The expectations below show that neither "0x0" nor "?" ever meets a
  // width or height criterion.
  return {Row("photo.JPG", "300x300  24bit"), Row("photo.jpeg", "640x480  24bit"), Row("wide.png", "800x200  32bit"),
          Row("tall.gif", "100x900  8bit"),   Row("noext", "50x50  1bit"),         Row("empty.bmp", "0x0  24bit"),
          Row("odd.tif", "?")};
}

// A set is used so the comparison ignores row order.
Names CheckedNames(const ui::TSourceListModel& model) {
  Names names;
  for (const ui::TSourceRow& r : model.rows())
    if (r.Info.Checked) names.insert(r.Info.Name);
  return names;
}

// Returns the entries in display order, so tests can check both the contents and the sorting of a
// list.
QStringList Entries(const QListWidget* list) {
  QStringList e;
  for (int i = 0; i < list->count(); ++i) e << list->item(i)->text();
  return e;
}

// The rows are appended before the dialog is built, so it opens over a full list. The callback
// counts how many times the dialog reports that it changed the checks.
class CustomSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    model.appendRows(SampleRows());
    // Each report increments `updates`; tests compare it with the number of applies that should
    // have taken effect.
    dialog = std::make_unique<ui::TFrmCusSel>(model, [this] { ++updates; });
    dialog->show();
    // Processing events lets the show and the layout finish before any widget is queried.
    QApplication::processEvents();
  }

  template <class T>
  T* W(const char* name) {
    // Looks up a child of the dialog by its object name.
    return Child<T>(*dialog, name);
  }
  // Turns a criterion on or off the way a person does, by clicking its box.
  void Set(const char* box, bool on) {
    // A click toggles the box, so it is sent only when the state differs. Clicking unconditionally
    // would flip a box that is already right.
    if (W<QCheckBox>(box)->isChecked() != on) W<QCheckBox>(box)->click();
  }
  void Highlight(QListWidget* list, const QStringList& entries) {
    // The old highlight is cleared so it does not carry over. Every entry passed in must exist in
    // the list.
    list->clearSelection();
    for (const QString& e : entries) list->findItems(e, Qt::MatchExactly).value(0)->setSelected(true);
  }
  // Makes the chosen list hold exactly `patterns`, moving entries with the arrow buttons.
  void Choose(const QStringList& patterns) {
    // Everything chosen is moved back first, so the result is exactly `patterns` whatever the
    // previous case left. With an empty list nothing is highlighted and the chosen list stays
    // empty.
    auto* sel = W<QListWidget>("ListBoxSel");
    sel->selectAll();
    W<QToolButton>("BtnUnSel")->click();
    Highlight(W<QListWidget>("ListBoxUnSel"), patterns);
    W<QToolButton>("BtnSel")->click();
  }
  void Compare(const char* combo, const char* from, const char* to, int index, int a, int b) {
    // Index -1 leaves the combo with no current item. Both values are set even when the comparison
    // uses one or none of them.
    W<QComboBox>(combo)->setCurrentIndex(index);
    W<QSpinBox>(from)->setValue(a);
    W<QSpinBox>(to)->setValue(b);
  }
  void Apply() { W<QPushButton>("BtnApply")->click(); }

  // The dialog is declared last so it is destroyed first, while the model it was built over still
  // exists.
  ui::TSourceListModel model;
  // Records every message box the dialog shows, with its kind, caption and text.
  test::BoxRecorder boxes;
  int updates = 0;
  std::unique_ptr<ui::TFrmCusSel> dialog;
};

// Each case sets all three criteria and applies on top of the previous case's result, so a
// row left checked from before shows up as accumulation.
struct Case {
  // The label passed to SCOPED_TRACE, so a failure names its case.
  const char* what;
  bool format;
  QStringList patterns;
  bool width;
  // Index 0 is "at least", 1 is "at most" and 2 is an inclusive range from the first value to the
  // second. For example, width 0/300 with height 1/480 keeps 300x300, 640x480 and 800x200.
  int widthCmp, w1, w2;  // comparison index (-1 none), first and second value
  bool height;
  int heightCmp, h1, h2;
  Names expected;
};

TEST_F(CustomSelect, AppliesExtensionWidthAndHeightCriteria) {
  // These are the five rows with a readable, non-zero size. "width at least 0" selects exactly
  // these, leaving out 0x0 and "?".
  const Names valid = {"photo.JPG", "photo.jpeg", "wide.png", "tall.gif", "noext"};
  // Traced examples: "*.jpg" matches "photo.JPG" but not "photo.jpeg". The reversed range 100..50
  // matches nothing because the ends are not swapped. The height range 200..900 includes 800x200
  // and 100x900 at its two ends.
  const Case cases[] = {
      {"extension ignores case but not spelling", true, {"*.jpg"}, false, -1, 0, 0, false, -1, 0, 0, {"photo.JPG"}},
      {"no chosen pattern", true, {}, false, -1, 0, 0, false, -1, 0, 0, {}},
      {"width at least 0, height off", false, {}, true, 0, 0, 0, false, -1, 0, 0, valid},
      {"reversed range", false, {}, true, 2, 100, 50, false, -1, 0, 0, {}},
      {"width without a comparison", false, {}, true, -1, 0, 0, false, -1, 0, 0, {}},
      {"range ends included", false, {}, false, -1, 0, 0, true, 2, 200, 900, {"photo.JPG", "photo.jpeg", "wide.png", "tall.gif"}},
      {"width and height together", false, {}, true, 0, 300, 0, true, 1, 480, 0, {"photo.JPG", "photo.jpeg", "wide.png"}},
      {"all three", true, {"*.gif", "*.jpg"}, true, 1, 300, 0, true, 0, 300, 0, {"photo.JPG", "tall.gif"}},
      {"a thousands value", false, {}, true, 0, 1000, 0, false, -1, 0, 0, {}},
  };
  // Every row starts checked, so the first case also proves that Apply unchecks the rows that fail
  // its criteria.
  model.checkWhere([](const ui::TSourceRow&) { return true; });
  int applied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set("CheckBoxFormat", c.format);
    Choose(c.patterns);
    Set("CheckBoxWidth", c.width);
    Compare("ComboBoxWidth", "RzNumericEdit1", "RzNumericEdit2", c.widthCmp, c.w1, c.w2);
    Set("CheckBoxHeight", c.height);
    Compare("ComboBoxHeight", "RzNumericEdit3", "RzNumericEdit4", c.heightCmp, c.h1, c.h2);
    Apply();
    EXPECT_EQ(CheckedNames(model), c.expected);
    // Each Apply reports exactly one update, even when no row matches.
    EXPECT_EQ(updates, ++applied);
  }
  // No case produces a message box, not even those that match nothing.
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(CustomSelect, NoCriterionAsksForOneAndChangesNothing) {
  // Unchecking row 1 gives a known unchecked row, so a change in either direction would show in
  // `before`.
  model.setChecked(1, false);
  const Names before = CheckedNames(model);
  Apply();
  // With no criterion box checked, Apply shows a single info box and changes nothing. The updates
  // counter stays at 0.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].Kind, ui::TBoxKind::Info);
  EXPECT_EQ(boxes.boxes[0].Caption, QStringLiteral("提示"));
  EXPECT_EQ(boxes.boxes[0].Text, QStringLiteral("请选择条件"));
  EXPECT_EQ(CheckedNames(model), before);
  EXPECT_EQ(updates, 0);
}

TEST_F(CustomSelect, PatternsMoveBothWaysAndStaySorted) {
  auto* sel = W<QListWidget>("ListBoxSel");
  auto* unsel = W<QListWidget>("ListBoxUnSel");
  // The chosen list starts empty and the unchosen list holds all 29 patterns.
  EXPECT_EQ(sel->count(), 0);
  QStringList start = Entries(unsel);
  EXPECT_EQ(start.size(), 29);
  for (const char* p : {"*.bmp", "*.wmf", "*.pxm", "*.jpeg", "*.heic", "*.avif", "*.webp", "*.cr2", "*.pnm"})
    EXPECT_TRUE(start.contains(QLatin1String(p))) << p;
  QStringList sorted = start;
  sorted.sort();
  // The starting list must already be in QStringList's own sort order.
  EXPECT_EQ(start, sorted);

  // The format strip is opened and events are processed first, because its lists are hidden while
  // the box is unchecked.
  Set("CheckBoxFormat", true);
  QApplication::processEvents();
  Highlight(unsel, {"*.png", "*.bmp", "*.webp"});
  W<QToolButton>("BtnSel")->click();
  // Moved entries land in sorted order regardless of the order they were highlighted.
  EXPECT_EQ(Entries(sel), QStringList({"*.bmp", "*.png", "*.webp"}));
  // 29 - 3 = 26 entries stay in the unchosen list.
  EXPECT_EQ(unsel->count(), 26);

  // A double-click moves the entry under the mouse, either way.
  const auto dblClick = [](QListWidget* list, const QString& entry) {
    // The list is scrolled so the item's rectangle lies inside the viewport. The single click
    // selects the item before the double-click moves it.
    QListWidgetItem* item = list->findItems(entry, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr);
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  };
  dblClick(unsel, QStringLiteral("*.gif"));
  EXPECT_EQ(Entries(sel), QStringList({"*.bmp", "*.gif", "*.png", "*.webp"}));
  dblClick(sel, QStringLiteral("*.png"));
  EXPECT_EQ(Entries(sel), QStringList({"*.bmp", "*.gif", "*.webp"}));

  // Enter on a list moves its highlighted entries, like the arrow buttons.
  Highlight(sel, {"*.bmp", "*.webp"});
  sel->setFocus();
  // Return moves "*.bmp" and "*.webp" back and leaves "*.gif".
  QTest::keyClick(sel, Qt::Key_Return);
  EXPECT_EQ(Entries(sel), QStringList({"*.gif"}));
  W<QListWidget>("ListBoxSel")->selectAll();
  W<QToolButton>("BtnUnSel")->click();
  // Moving everything back restores exactly the starting list, so no move lost or duplicated an
  // entry.
  EXPECT_EQ(Entries(unsel), start);
}

TEST_F(CustomSelect, StripsFoldAwayKeepingTheirSettingsAndTheWindowOutlivesClosing) {
  // The window has a fixed size and the Tool window flag.
  EXPECT_EQ(dialog->size(), QSize(417, 288));
  EXPECT_TRUE(dialog->windowFlags() & Qt::Tool);
  const auto height = [this](const char* strip) { return W<QWidget>(strip)->height(); };
  const auto shown = [this](const char* name) { return W<QWidget>(name)->isVisibleTo(dialog.get()); };
  // Each folded strip is 20 pixels high, and its controls are hidden.
  EXPECT_EQ(height("RzPanel3"), 20);
  EXPECT_EQ(height("RzPanel5"), 20);
  EXPECT_EQ(height("RzPanel6"), 20);
  EXPECT_FALSE(shown("ListBoxUnSel"));
  EXPECT_FALSE(shown("ComboBoxWidth"));

  // Checking all three boxes unfolds the strips: 150 pixels for the format strip and 50 for the
  // width and height strips.
  for (const char* box : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"}) W<QCheckBox>(box)->click();
  QApplication::processEvents();
  EXPECT_EQ(height("RzPanel3"), 150);
  EXPECT_EQ(height("RzPanel5"), 50);
  EXPECT_EQ(height("RzPanel6"), 50);
  EXPECT_TRUE(shown("ListBoxUnSel"));

  // The value fields follow the comparison: none, one, or the range with "到".
  auto* combo = W<QComboBox>("ComboBoxWidth");
  // The comparison starts with no current item, so no value field shows.
  EXPECT_EQ(combo->currentIndex(), -1);
  const auto fields = [&] {
    return std::vector<bool>{shown("RzNumericEdit1"), shown("LabelAnd1"), shown("RzNumericEdit2")};
  };
  EXPECT_EQ(fields(), std::vector<bool>({false, false, false}));
  // Index 2, the range, shows both fields and the "到" label between them. Index 1 shows only the
  // first field.
  combo->setCurrentIndex(2);
  EXPECT_EQ(fields(), std::vector<bool>({true, true, true}));
  combo->setCurrentIndex(1);
  EXPECT_EQ(fields(), std::vector<bool>({true, false, false}));
  // This value is set here to prove below that it survives folding, closing and reopening.
  W<QSpinBox>("RzNumericEdit1")->setValue(640);

  W<QCheckBox>("CheckBoxWidth")->click();
  QApplication::processEvents();
  EXPECT_EQ(height("RzPanel5"), 20);
  EXPECT_FALSE(shown("ComboBoxWidth"));

  // Closing, by the button, the close box or Escape, only hides the window.
  QPointer<ui::TFrmCusSel> alive(dialog.get());
  W<QPushButton>("BtnClose")->click();
  QApplication::processEvents();
  EXPECT_FALSE(dialog->isVisible());
  dialog->show();
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  dialog->show();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(alive);
  dialog->show();
  QApplication::processEvents();
  // After reopening, the width box is still unchecked as it was left. Checking it restores combo
  // index 1 and the value 640. The format strip, never folded, is still 150 high.
  EXPECT_FALSE(W<QCheckBox>("CheckBoxWidth")->isChecked());
  W<QCheckBox>("CheckBoxWidth")->click();
  QApplication::processEvents();
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(W<QSpinBox>("RzNumericEdit1")->value(), 640);
  EXPECT_EQ(height("RzPanel3"), 150);
}

TEST_F(CustomSelect, ValueFieldsShowThousandsAndNegativesInParentheses) {
  Set("CheckBoxWidth", true);
  W<QComboBox>("ComboBoxWidth")->setCurrentIndex(2);
  auto* edit = W<QSpinBox>("RzNumericEdit2");
  edit->setValue(1234567);
  // Digits are grouped in thousands, and a negative value is shown in parentheses without a minus
  // sign.
  EXPECT_EQ(edit->text(), QStringLiteral("1,234,567"));
  edit->setValue(-2500);
  EXPECT_EQ(edit->text(), QStringLiteral("(2,500)"));
  auto* line = edit->findChild<QLineEdit*>();
  // Each typed string replaces the whole text, and Tab moves focus away so the text is parsed into
  // the value.
  for (const auto& [typed, value] : {std::pair{"(1,200)", -1200}, {"12,000", 12000}, {"640", 640}}) {
    line->selectAll();
    QTest::keyClicks(line, QLatin1String(typed));
    QTest::keyClick(line, Qt::Key_Tab);
    EXPECT_EQ(edit->value(), value) << typed;
  }
}

TEST_F(CustomSelect, LanguageSetsFontsAndKeepsTheComparisons) {
  QStringList seen;
  // LanguageApplier is a static hook. The test swaps in a recorder and puts the installed hook
  // back at the end; the test has no ASSERT, so that line always runs.
  const auto installed = ui::TFrmCusSel::LanguageApplier;
  ui::TFrmCusSel::LanguageApplier = [&](QWidget* w, const std::string& name) {
    seen << w->objectName() + QLatin1Char('/') + QString::fromStdString(name);
    // Refilling the combos clears their current items. The checks below show that SetLanguage
    // restores the chosen indices afterwards: 2 for width and 0 for height.
    for (auto* combo : {w->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth")),
                        w->findChild<QComboBox*>(QStringLiteral("ComboBoxHeight"))}) {
      combo->clear();
      combo->addItems({QStringLiteral(">="), QStringLiteral("<="), QStringLiteral("range")});
    }
  };
  W<QComboBox>("ComboBoxWidth")->setCurrentIndex(2);
  W<QComboBox>("ComboBoxHeight")->setCurrentIndex(0);
  dialog->SetLanguage("English");
  // The hook is called once, with the dialog's object name and the language name.
  EXPECT_EQ(seen, QStringList({QStringLiteral("FrmCusSel/English")}));
  EXPECT_EQ(W<QComboBox>("ComboBoxWidth")->currentText(), QStringLiteral("range"));
  EXPECT_EQ(W<QComboBox>("ComboBoxHeight")->currentIndex(), 0);
  // English gives Tahoma at 8 points and Chinese gives 宋体 at 9 points, on the dialog and on its
  // labels.
  EXPECT_EQ(dialog->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(dialog->font().pointSize(), 8);
  EXPECT_EQ(W<QLabel>("PanelSelected")->font().pointSize(), 8);

  dialog->SetLanguage("Chinese");
  EXPECT_EQ(dialog->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(dialog->font().pointSize(), 9);
  EXPECT_EQ(W<QLabel>("PanelUnselected")->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(W<QComboBox>("ComboBoxWidth")->currentIndex(), 2);
  ui::TFrmCusSel::LanguageApplier = installed;
}

TEST_F(CustomSelect, EveryControlIsNamedAndOnTheTabPath) {
  // All three strips are unfolded and both comparisons set to the range, so every field in the
  // order list is visible and can take focus.
  for (const char* box : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"}) W<QCheckBox>(box)->click();
  W<QComboBox>("ComboBoxWidth")->setCurrentIndex(2);
  W<QComboBox>("ComboBoxHeight")->setCurrentIndex(2);
  QApplication::processEvents();
  EXPECT_EQ(W<QWidget>("RzNumericEdit2")->accessibleName(), QStringLiteral("图片宽度 2"));
  EXPECT_EQ(W<QWidget>("ListBoxUnSel")->accessibleName(), QStringLiteral("待选"));

  // Tab from the first box visits every control once, in reading order.
  const QStringList order = {"CheckBoxFormat", "ListBoxSel",     "BtnSel",         "BtnUnSel",       "ListBoxUnSel",
                             "CheckBoxWidth",  "ComboBoxWidth",  "RzNumericEdit1", "RzNumericEdit2", "CheckBoxHeight",
                             "ComboBoxHeight", "RzNumericEdit3", "RzNumericEdit4", "BtnApply",       "BtnClose"};
  QStringList path;
  QWidget* start = W<QWidget>("CheckBoxFormat");
  QWidget* w = start;
  // The walk follows the whole focus chain from the first box until it returns there. It records
  // each listed name once, and only when the widget accepts Tab focus; other widgets in the chain
  // are skipped.
  do {
    if (order.contains(w->objectName()) && !path.contains(w->objectName()) && (w->focusPolicy() & Qt::TabFocus))
      path << w->objectName();
    w = w->nextInFocusChain();
  } while (w != start);
  EXPECT_EQ(path, order);
  for (const QString& name : order)
    EXPECT_FALSE(W<QWidget>(name.toLatin1().constData())->accessibleName().isEmpty()) << name.toStdString();
}

// The main window's two size commands: a square picture counts as both wider and higher.
class SizeCommands : public ::testing::Test, public test::WindowFixture {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }
};

TEST_F(SizeCommands, SquareRowIsBothWiderAndHigher) {
  // This uses the same seven rows as the dialog tests.
  window->sourceModel().appendRows(SampleRows());
  QApplication::processEvents();
  auto* box = Child<QCheckBox>(*window, "RzCheckBoxSelAll");
  // Width-wise selection checks rows whose width is at least their height: 300x300, 640x480,
  // 800x200 and 50x50. The rows with 0x0 and "?" are left out.
  Child<QAction>(*window, "M_SelWidth")->trigger();
  EXPECT_EQ(CheckedNames(window->sourceModel()), Names({"photo.JPG", "photo.jpeg", "wide.png", "noext"}));
  // Only some rows are checked, so the select-all box shows the partial state.
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  // Height-wise selection checks rows whose height is at least their width: 300x300, 100x900 and
  // 50x50. This shows a square row counted both ways.
  Child<QAction>(*window, "M_SelHeight")->trigger();
  EXPECT_EQ(CheckedNames(window->sourceModel()), Names({"photo.JPG", "tall.gif", "noext"}));
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
}

}  // namespace
}  // namespace quodra
