// The text watermark editor, driven through its real widgets on the offscreen platform.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/conversion_run.h"
#include "engine/watermark.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "test_support.h"
#include "ui/bitmap_image.h"
#include "ui/text_watermark.h"
#include "ui/watermark_editor/frm_text_watermark.h"

namespace quodra::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

}  // namespace
}  // namespace quodra::ui

// The PrintTo overloads sit in Qt's namespace, which is the global one when Qt is built without a
// namespace. googletest finds them there through argument-dependent lookup, so failed QString
// expectations print as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Colours print as #AARRGGBB, so a failure that differs only in alpha, such as opaque white
// against transparent white, shows in the message.
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }
QT_END_NAMESPACE

namespace quodra::ui {
namespace {

// One application for the whole program (a test program that already has one keeps it).
class QtEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. If a QApplication was made elsewhere in the program, it is kept and
  // this environment owns nothing.
  void SetUp() override {
    if (QApplication::instance()) return;
    // The offscreen platform is chosen only when QT_QPA_PLATFORM is unset, so a caller can still
    // pick another platform from the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole lifetime, so they are statics
    // rather than locals of SetUp.
    static int argc = 1;
    static char name[] = "watermark_editor_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
  }
  // Destroys the application after the last test. When SetUp found one already running, m_app is
  // empty and the reset does nothing.
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};
// googletest takes ownership of the environment. The variable exists only so the registration runs
// during static initialization, before any test starts.
[[maybe_unused]] const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Builds a text object at a canvas position with a fixed font and size 14. Every other field keeps
// its default, and the tests rely on that, for instance on the width 100 of a new object.
TTextObject Object(const QString& text, int left, int top) {
  TTextObject t;
  t.Text = text;
  t.Left = left;
  t.Top = top;
  t.FontName = "DejaVu Sans";
  t.FontSize = 14;
  return t;
}

/// A shown editor window and what its tests reach into.
struct Editor {
  TFrmTextWatermark form;
  Editor() {
    form.show();
    form.activateWindow();
    // The window is shown and made active in the constructor because key clicks and focus checks
    // need an active window. The wait fails the test if the platform never activates it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  template <class T>
  T* Get(const char* name) {
    T* w = form.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  TWatermarkView* View() { return form.Surface(); }
  // Maps canvas coordinates to viewport pixels, so tests name places in canvas units whatever the
  // zoom and scroll.
  QPoint At(QPointF scene) { return View()->mapFromScene(scene); }
  void Click(QPointF scene, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, mods, At(scene));
  }
  // Tests index this list in the order objects were added: [0] is the first object placed.
  std::vector<TTextObjectItem*> Objects() { return form.Scene()->Objects(); }
  TTextObjectItem* Add(const TTextObject& t) { return form.Scene()->AddObject(t); }
  // Clears first, then selects in the given order, so the first item listed becomes the first
  // selected, which is the one the property bar follows.
  void Select(std::initializer_list<TTextObjectItem*> items) {
    form.Scene()->clearSelection();
    for (TTextObjectItem* item : items) item->setSelected(true);
  }
  // Sends the key to the view itself, not to whichever widget has focus.
  void Key(int key) { QTest::keyClick(View(), Qt::Key(key)); }
};

/// Opens the editor as the main window does and lets `act` work in it while it is modal;
/// the window is closed with Cancel if `act` leaves it open.
bool RunEditor(const std::string& dir, TIEBitmap& picture, const std::function<void(TFrmTextWatermark&)>& act,
               const std::string& languageFile = "", QWidget* parent = nullptr) {
  bool ran = false;
  // The zero timer is queued before EditTextWatermark opens the editor. It fires once the editor's
  // modal loop processes events, so `act` runs inside the open window. When no modal
  // TFrmTextWatermark is found, nothing runs and the expectation below reports it.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TFrmTextWatermark*>(QApplication::activeModalWidget());
    if (!form) return;
    ran = true;
    act(*form);
    // Rejecting a window that `act` left open lets the modal call return instead of waiting for a
    // user.
    if (form->isVisible()) form->reject();
  });
  // The editor's own result. In the tests below it is true only after an OK that rendered a
  // picture into `picture`.
  const bool result = EditTextWatermark(parent, dir, languageFile, "Chinese", picture);
  EXPECT_TRUE(ran) << "the editor did not come up";
  return result;
}

/// Types text as key presses, also characters that have no key of their own.
void Type(QWidget* widget, const QString& text) {
  // Each character goes as a key click with no key code and the character as its text. Characters
  // such as 水, which no key produces, therefore arrive the same way typed letters do.
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void ClickButton(TFrmTextWatermark& form, const char* name) {
  // Clicks a button of the form by object name. RunEditor callbacks use it for BtnOk and
  // BtnCancel, where there is no Editor to call Get on.
  QTest::mouseClick(form.findChild<QAbstractButton*>(name), Qt::LeftButton);
}

/// Records what the editor shows in messages; restores the previous responder.
struct MessageLog {
  std::vector<QString> texts;
  // The member initializer runs before the constructor body, so the previous responder is saved
  // before it is replaced. Logs made inside one another restore in reverse order.
  decltype(TFrmTextWatermark::MessageResponder) saved = TFrmTextWatermark::MessageResponder;
  MessageLog() {
    // Keeps only the message text; the parent widget and the title are ignored.
    TFrmTextWatermark::MessageResponder = [this](QWidget*, const QString&, const QString& text) {
      texts.push_back(text);
    };
  }
  ~MessageLog() { TFrmTextWatermark::MessageResponder = saved; }
};

// A 3 x 2 picture of one colour. Tests that expect OK or Cancel to leave it untouched check its
// width 3 and the red value 0x56 of pixel (0, 0).
void MakePicture(TIEBitmap& picture) {
  picture.Allocate(3, 2, ie24RGB);
  picture.Fill(0x123456);
}

// The folder with a trailing "/", the same form the window fixture uses. The editor reads and
// writes its workspace as Wobj.w in that folder.
std::string Dir(const TempDir& d) { return d.Path().string() + "/"; }

TEST(WatermarkEditor, FirstUseAndCancelChangeNothing) {
  TempDir dir;
  TIEBitmap picture;
  MakePicture(picture);
  std::string appliedFile;
  QString appliedWindow;
  // The hook records which window and which language file the editor passes when it applies a
  // language.
  TFrmTextWatermark::LanguageApplier = [&](QWidget* window, const std::string& file) {
    appliedWindow = window->objectName();
    appliedFile = file;
  };
  const bool result = RunEditor(
      Dir(dir), picture,
      [](TFrmTextWatermark& form) {
                        // TWorkspace{} must equal the first-use workspace, so the field checks
                        // below also pin down the defaults of TWorkspace.
                        const TWorkspace w = form.Scene()->Workspace();
                        EXPECT_EQ(w, TWorkspace{}) << "a white 200 x 50 canvas, opacity 0, no objects";
                        EXPECT_EQ(w.Width, 200);
                        EXPECT_EQ(w.Height, 50);
                        EXPECT_EQ(w.Background, QColor(Qt::white));
                        EXPECT_EQ(w.Opacity, 0);
                        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEditWidth")->value(), 200);
                        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEditHeight")->value(), 50);
                        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEditTran")->value(), 0);
                        EXPECT_EQ(form.size(), QSize(652, 410));
                        EXPECT_EQ(form.font().pixelSize(), 12);
                        EXPECT_EQ(form.focusWidget(), form.Surface()) << "the surface takes the keyboard";
                        // Work that Cancel throws away.
                        form.NewWorkspace(300, 80);
                        form.Scene()->AddObject(Object("gone", 5, 5));
                        ClickButton(form, "BtnCancel");
      },
      "lang.isl");
  // Cleared right after the run because the lambda refers to locals of this test, which no later
  // editor may call into.
  TFrmTextWatermark::LanguageApplier = nullptr;
  EXPECT_FALSE(result);
  EXPECT_EQ(appliedWindow, "FrmTextWatermark");
  EXPECT_EQ(appliedFile, "lang.isl");
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.GetPixelRGB(0, 0).r, 0x56);
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "Cancel writes no workspace";
}

TEST(WatermarkEditor, OpensCentredOnTheMainWindow) {
  QWidget mainWindow;
  mainWindow.setGeometry(40, 30, 720, 520);  // inside the offscreen screen of 800 x 600
  mainWindow.show();
  TempDir dir;
  TIEBitmap picture;
  QRect shown;
  RunEditor(
      Dir(dir), picture, [&](TFrmTextWatermark& form) { shown = form.geometry(); }, "", &mainWindow);
  EXPECT_EQ(shown.size(), QSize(652, 410));
  // The main window's centre is (40 + 360, 30 + 260) = (400, 290). The editor's centre may differ
  // from it by at most 2 pixels summed over x and y.
  EXPECT_LE((shown.center() - mainWindow.geometry().center()).manhattanLength(), 2);
}

TEST(WatermarkEditor, AddTextPlacesOneObjectPerPressAndTakesTyping) {
  Editor e;
  auto* add = e.Get<QToolButton>("BtnAdd");
  // The property bar is the template of the next object.
  QTest::mouseClick(e.Get<QToolButton>("BtnBold"), Qt::LeftButton);
  // Bold and one Up step on the angle are set before placing. The checks below show the new object
  // took both, and that the step is 5 degrees (50 tenths).
  QTest::keyClick(e.Get<QSpinBox>("SpinEditAngle"), Qt::Key_Up);
  // One press arms placing: the button stays checked and the view shows a cross cursor until a
  // click on the canvas places exactly one object.
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(add->isChecked());
  EXPECT_EQ(e.View()->Interaction(), TInteraction::PutText);
  EXPECT_EQ(e.View()->viewport()->cursor().shape(), Qt::CrossCursor);
  // The object's top-left corner goes where the click lands, (20, 10), with the new-object size
  // 100 x 50 and font size 9.
  e.Click({20, 10});
  ASSERT_EQ(e.Objects().size(), 1u);
  EXPECT_FALSE(add->isChecked()) << "one press places one object";
  EXPECT_EQ(e.View()->Interaction(), TInteraction::SelectObjects);
  EXPECT_EQ(e.View()->viewport()->cursor().shape(), Qt::ArrowCursor);
  // Typed keys go straight into the new object, with no double-click needed first.
  Type(e.View(), "Hi 水印");
  TTextObject first = e.Objects()[0]->Properties();
  EXPECT_EQ(first.Text, "Hi 水印");
  EXPECT_EQ(first.Left, 20);
  EXPECT_EQ(first.Top, 10);
  EXPECT_EQ(first.Width, 100);
  EXPECT_EQ(first.Height, 50);
  EXPECT_TRUE(first.Bold);
  EXPECT_EQ(first.AngleTenths, 50);
  EXPECT_EQ(first.FontSize, 9);

  // Without a press a click only selects; the next press places the next object.
  e.Click({150, 40});
  // The click at (150, 40) lies right of the first object, which ends at x 120. It added nothing
  // and cleared the selection.
  EXPECT_EQ(e.Objects().size(), 1u);
  EXPECT_TRUE(e.form.Scene()->selectedItems().isEmpty());
  QTest::mouseClick(add, Qt::LeftButton);
  e.Click({120, 30});
  ASSERT_EQ(e.Objects().size(), 2u);
  Type(e.View(), "b");
  EXPECT_EQ(e.Objects()[1]->Properties().Text, "b");
  EXPECT_EQ(e.Objects()[0]->Properties().Text, "Hi 水印") << "typing goes to the new object only";

  // Double-click edits in place; keys then edit the text instead of moving the object.
  e.Click({150, 40});
  e.Click({50, 25});  // a double click comes after a click
  // (50, 25) lies inside the first object, which spans (20, 10) to (120, 60).
  QTest::mouseDClick(e.View()->viewport(), Qt::LeftButton, {}, e.At({50, 25}));
  EXPECT_TRUE(e.Objects()[0]->Editing());
  QTest::keyClick(e.View(), Qt::Key_End);
  QTest::keyClick(e.View(), Qt::Key_Left);
  QTest::keyClick(e.View(), Qt::Key_Delete);
  Type(e.View(), "!");
  // From "Hi 水印": End puts the cursor after 印, Left moves it before 印, Delete removes 印, and "!"
  // is inserted, giving "Hi 水!". Left staying at 20 shows the arrow key moved the cursor, not the
  // object.
  EXPECT_EQ(e.Objects()[0]->Properties().Text, "Hi 水!");
  EXPECT_EQ(e.Objects()[0]->Properties().Left, 20);
  // Pressing the button and changing one's mind places nothing.
  QTest::mouseClick(add, Qt::LeftButton);
  // The second press unchecks the button, so the following click on empty canvas places nothing.
  QTest::mouseClick(add, Qt::LeftButton);
  e.Click({150, 40});
  EXPECT_EQ(e.Objects().size(), 2u);
}

TEST(WatermarkEditor, PastedRichTextTakesTheObjectsLook) {
  Editor e;
  TTextObject plain = Object("ab", 10, 5);
  TTextObjectItem* item = e.Add(plain);
  e.Select({item});
  item->BeginEditing();
  // What pasting or dropping HTML does inside the text item.
  QTextCursor cursor = item->textCursor();
  cursor.movePosition(QTextCursor::End);
  // The HTML brings its own size, colour and weight for "cd", as pasted or dropped rich text
  // would.
  cursor.insertHtml("<span style='font-size:40px; color:#00ff00; font-weight:bold'>cd</span>");
  item->EndEditing();
  EXPECT_EQ(item->Properties().Text, "abcd");
  TWorkspace expected;
  plain.Text = "abcd";
  expected.Objects = {plain};
  // A second form, never shown, is given the same object with plain text "abcd" and serves as the
  // reference. Equal pictures mean the pasted formatting was dropped.
  TFrmTextWatermark typed;
  typed.SetWorkspace(expected);
  TIEBitmap a, b;
  ASSERT_TRUE(e.form.RenderWatermark(a));
  ASSERT_TRUE(typed.RenderWatermark(b));
  EXPECT_EQ(ToQImage(a), ToQImage(b)) << "drawn as if typed";
}

// The property bar's values as one comparable record. The angle is in whole degrees as the angle
// field shows it, and the defaulted operator== lets EXPECT_EQ compare whole bars.
struct Bar {
  QString font;
  int size;
  QColor color;
  bool bold, italic, underline;
  int angle;
  bool shadow;
  bool operator==(const Bar&) const = default;
};

// googletest finds this through argument-dependent lookup, since Bar is in the same namespace. It
// prints the font, size, colour, set styles, angle and shadow.
void PrintTo(const Bar& b, std::ostream* os) {
  *os << b.font.toStdString() << " " << b.size << "pt " << b.color.name().toStdString() << (b.bold ? " bold" : "")
      << (b.italic ? " italic" : "") << (b.underline ? " underline" : "") << " " << b.angle << "deg"
      << (b.shadow ? " shadow" : "");
}

Bar ReadBar(Editor& e) {
  // The colour box keeps each entry's colour as item data, read here as a QColor.
  return {e.Get<QFontComboBox>("FontComboBoxName")->currentText(),
          e.Get<QSpinBox>("SpinEditFontSize")->value(),
          e.Get<QComboBox>("ColorComboBoxFont")->currentData().value<QColor>(),
          e.Get<QToolButton>("BtnBold")->isChecked(),
          e.Get<QToolButton>("BtnItalic")->isChecked(),
          e.Get<QToolButton>("BtnfsUnderline")->isChecked(),
          e.Get<QSpinBox>("SpinEditAngle")->value(),
          e.Get<QCheckBox>("CheckBoxShadow")->isChecked()};
}

Bar BarOf(const TTextObject& t) {
  // Tenths of a degree round to the nearest whole degree, half away from zero: 300 gives 30, -452
  // gives -45, and -455 would give -46.
  return {t.FontName, t.FontSize, t.Color, t.Bold, t.Italic, t.Underline, int(std::lround(t.AngleTenths / 10.0)), t.Shadow};
}

// Two objects that differ in every property.
std::pair<TTextObject, TTextObject> TwoObjects() {
  // Every field of a differs from b's, so a bar that shows or writes the wrong object's value
  // produces a mismatch.
  TTextObject a = Object("AAA", 10, 5);
  a.FontName = "DejaVu Serif";
  a.FontSize = 16;
  a.Color = QColor(0xff, 0, 0);
  a.Bold = true;
  a.AngleTenths = 300;
  // b keeps the default font of Object while a uses a serif font. b's unlisted colour makes the
  // bar equal BarOf(b) only if the colour box can show a colour outside its list.
  TTextObject b = Object("BBB", 110, 20);
  b.FontSize = 10;
  b.Color = QColor(0x12, 0x34, 0x56);  // not one of the listed colours
  b.Italic = true;
  b.Underline = true;
  b.AngleTenths = -452;
  b.Shadow = true;
  return {a, b};
}

TEST(WatermarkEditor, PropertyBarShowsTheFirstSelectedObject) {
  Editor e;
  const auto [a, b] = TwoObjects();
  TTextObjectItem* ia = e.Add(a);
  TTextObjectItem* ib = e.Add(b);
  // By mouse (at the centres, as both are turned): a first, then b added with Ctrl.
  e.Click({60, 30});
  EXPECT_EQ(ReadBar(e), BarOf(a));
  e.Click({160, 45}, Qt::ControlModifier);
  EXPECT_EQ(e.form.Scene()->selectedItems().size(), 2);
  EXPECT_EQ(ReadBar(e), BarOf(a)) << "the first selected counts";
  // Selecting b before a makes b the first selected, so the bar now follows b.
  e.Select({ib, ia});
  EXPECT_EQ(ReadBar(e), BarOf(b)) << "-45.2 degrees shows as -45";
  // With nothing selected the bar keeps its values.
  e.form.Scene()->clearSelection();
  EXPECT_EQ(ReadBar(e), BarOf(b));
  // Filling the bar changes no object.
  EXPECT_EQ(ia->Properties(), a);
  EXPECT_EQ(ib->Properties(), b);
}

// Each case drives one control while two of three objects are selected. `expect` writes the value
// the bar shows afterwards into the expected objects, so the check is that every selected object
// took that value and nothing else changed.
TEST(WatermarkEditor, EachPropertyControlSetsThatPropertyOnAllSelected) {
  struct Case {
    const char* control;
    std::function<void(Editor&)> act;
    std::function<void(TTextObject&, const Bar&)> expect;
  };
  // The three style buttons are expected to write all of bold, italic and underline as the bar
  // shows them. Clicking Bold therefore also gives b the italic and underline of a, the first
  // selected. The angle is written as whole degrees times ten, so b loses its -45.2.
  const Case cases[] = {
      {"FontComboBoxName",
       [](Editor& e) { e.Get<QFontComboBox>("FontComboBoxName")->setCurrentFont(QFont("DejaVu Sans Mono")); },
       [](TTextObject& t, const Bar& bar) { t.FontName = bar.font; }},
      {"SpinEditFontSize", [](Editor& e) { QTest::keyClick(e.Get<QSpinBox>("SpinEditFontSize"), Qt::Key_Up); },
       [](TTextObject& t, const Bar& bar) { t.FontSize = bar.size; }},
      {"ColorComboBoxFont", [](Editor& e) { QTest::keyClick(e.Get<QComboBox>("ColorComboBoxFont"), Qt::Key_Down); },
       [](TTextObject& t, const Bar& bar) { t.Color = bar.color; }},
      {"BtnBold", [](Editor& e) { QTest::mouseClick(e.Get<QToolButton>("BtnBold"), Qt::LeftButton); },
       [](TTextObject& t, const Bar& bar) { t.Bold = bar.bold, t.Italic = bar.italic, t.Underline = bar.underline; }},
      {"BtnItalic", [](Editor& e) { QTest::mouseClick(e.Get<QToolButton>("BtnItalic"), Qt::LeftButton); },
       [](TTextObject& t, const Bar& bar) { t.Bold = bar.bold, t.Italic = bar.italic, t.Underline = bar.underline; }},
      {"BtnfsUnderline", [](Editor& e) { QTest::mouseClick(e.Get<QToolButton>("BtnfsUnderline"), Qt::LeftButton); },
       [](TTextObject& t, const Bar& bar) { t.Bold = bar.bold, t.Italic = bar.italic, t.Underline = bar.underline; }},
      {"SpinEditAngle", [](Editor& e) { QTest::keyClick(e.Get<QSpinBox>("SpinEditAngle"), Qt::Key_Down); },
       [](TTextObject& t, const Bar& bar) { t.AngleTenths = bar.angle * 10; }},
      {"CheckBoxShadow", [](Editor& e) { QTest::mouseClick(e.Get<QCheckBox>("CheckBoxShadow"), Qt::LeftButton); },
       [](TTextObject& t, const Bar& bar) { t.Shadow = bar.shadow; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // A fresh editor and fresh objects per case, so one control's change cannot carry into the
    // next case.
    Editor e;
    const auto [a, b] = TwoObjects();
    TTextObjectItem* ia = e.Add(a);
    TTextObjectItem* ib = e.Add(b);
    // A third, unselected object checks that controls write to the selection only.
    TTextObjectItem* other = e.Add(Object("CCC", 50, 30));
    const TTextObject untouched = other->Properties();
    e.Select({ia, ib});
    const Bar before = ReadBar(e);
    c.act(e);
    const Bar after = ReadBar(e);
    // Confirms the key or click reached the control. Otherwise the comparisons below would not be
    // testing a change.
    EXPECT_NE(after, before) << "the control changed";
    TTextObject wantA = a, wantB = b;
    c.expect(wantA, after);
    c.expect(wantB, after);
    EXPECT_EQ(ia->Properties(), wantA);
    EXPECT_EQ(ib->Properties(), wantB);
    EXPECT_EQ(other->Properties(), untouched) << "objects not selected keep everything";
  }
}

TEST(WatermarkEditor, KeysMoveAndDeleteEverySelectedObject) {
  Editor e;
  TTextObjectItem* a = e.Add(Object("a", 10, 10));
  TTextObjectItem* b = e.Add(Object("b", 60, 20));
  TTextObjectItem* c = e.Add(Object("c", 150, 5));
  // Rubber band around a and b (c starts to the right of it).
  QTest::mousePress(e.View()->viewport(), Qt::LeftButton, {}, e.At({5, 2}));
  // The move halfway gives the view a drag in progress before the final position. The band from
  // (5, 2) to (145, 48) ends left of c, which starts at x 150.
  QTest::mouseMove(e.View()->viewport(), e.At({80, 30}));
  QTest::mouseMove(e.View()->viewport(), e.At({145, 48}));
  QTest::mouseRelease(e.View()->viewport(), Qt::LeftButton, {}, e.At({145, 48}));
  ASSERT_EQ(e.form.Scene()->Selection(), (std::vector<TTextObjectItem*>{a, b}));
  e.View()->setFocus();
  struct Step {
    int key;
    int dx, dy;
  };
  // Each arrow moves every selected object by one canvas pixel. The four steps together add up to
  // no move.
  const Step steps[] = {{Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}, {Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}};
  for (const Step& s : steps) {
    const QPointF pa = a->pos(), pb = b->pos();
    e.Key(s.key);
    EXPECT_EQ(a->pos(), pa + QPointF(s.dx, s.dy)) << s.key;
    EXPECT_EQ(b->pos(), pb + QPointF(s.dx, s.dy)) << s.key;
  }
  e.Key(Qt::Key_Up);
  e.Key(Qt::Key_Up);
  // After the four steps a is back at (10, 10), and two Up presses give (10, 8). c was not
  // selected and never moved.
  EXPECT_EQ(a->pos(), QPointF(10, 8));
  EXPECT_EQ(a->Properties().Width, 100) << "moving keeps the size";
  EXPECT_EQ(c->pos(), QPointF(150, 5));
  e.Key(Qt::Key_Delete);
  EXPECT_EQ(e.Objects(), std::vector<TTextObjectItem*>{c});
  EXPECT_TRUE(e.form.Scene()->Selection().empty());
  e.Key(Qt::Key_Delete);
  EXPECT_EQ(e.Objects().size(), 1u) << "nothing selected, nothing removed";
  // A mouse drag moves the selected object to whole pixels.
  e.Click({155, 8});
  // The click before it selects c alone. The drag moves c by (165 - 155, 12 - 8) = (10, 4), from
  // (150, 5) to (160, 9).
  QTest::mousePress(e.View()->viewport(), Qt::LeftButton, {}, e.At({155, 8}));
  QTest::mouseMove(e.View()->viewport(), e.At({160, 10}));
  QTest::mouseMove(e.View()->viewport(), e.At({165, 12}));
  QTest::mouseRelease(e.View()->viewport(), Qt::LeftButton, {}, e.At({165, 12}));
  EXPECT_EQ(c->pos(), QPointF(160, 9));
}

TEST(WatermarkEditor, CanvasFieldsKeepObjectsInPlace) {
  Editor e;
  TTextObjectItem* a = e.Add(Object("a", 150, 30));
  auto* width = e.Get<QSpinBox>("SpinEditWidth");
  // selectAll before typing replaces the field's text instead of adding to it.
  width->selectAll();
  QTest::keyClicks(width, "120");
  auto* height = e.Get<QSpinBox>("SpinEditHeight");
  height->selectAll();
  QTest::keyClicks(height, "480");
  auto* opacity = e.Get<QSpinBox>("SpinEditTran");
  opacity->selectAll();
  QTest::keyClicks(opacity, "300");  // beyond the range: the field stops at 255
  TWorkspace w = e.form.Scene()->Workspace();
  EXPECT_EQ(w.Width, 120);
  EXPECT_EQ(w.Height, 480);
  EXPECT_EQ(w.Opacity, 30) << "\"300\" is not taken past \"30\"";
  EXPECT_EQ(a->pos(), QPointF(150, 30)) << "a canvas that shrinks leaves the object where it was";
  // The scene rectangle follows the canvas size, whatever lies outside it.
  EXPECT_EQ(e.form.Scene()->sceneRect(), QRectF(0, 0, 120, 480));

  std::vector<QColor> offered;
  QColor answer = QColor(Qt::yellow);
  const auto saved = TFrmTextWatermark::ColorChooser;
  // Records the colour each call offers and returns whatever `answer` holds at that moment.
  TFrmTextWatermark::ColorChooser = [&](QWidget*, const QColor& initial) {
    offered.push_back(initial);
    return answer;
  };
  QTest::mouseClick(e.Get<QPushButton>("PanelColor"), Qt::LeftButton);
  // An invalid QColor stands for a cancelled chooser. The results show it leaves yellow in place,
  // and that the second call was offered yellow, the current colour.
  answer = QColor();  // cancelled
  QTest::mouseClick(e.Get<QPushButton>("PanelColor"), Qt::LeftButton);
  TFrmTextWatermark::ColorChooser = saved;
  EXPECT_EQ(offered, (std::vector<QColor>{Qt::white, Qt::yellow}));
  EXPECT_EQ(e.form.Scene()->Background(), QColor(Qt::yellow));
  // The size fields keep the colour.
  QTest::keyClick(width, Qt::Key_Up);
  EXPECT_EQ(e.form.Scene()->Workspace().Background, QColor(Qt::yellow));
  // One Up step on the width gives 121, and the background chosen before stays yellow.
  EXPECT_EQ(e.form.Scene()->CanvasWidth(), 121);
}

TEST(WatermarkEditor, ZoomButtons) {
  Editor e;
  auto zoom = [&] { return e.View()->Zoom(); };
  QTest::mouseClick(e.Get<QToolButton>("BtnZoomIn"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.2);
  QTest::mouseClick(e.Get<QToolButton>("BtnZoomOut"), Qt::LeftButton);
  // Zoom out multiplies the current factor by 0.8 rather than undoing zoom in, so 1.2 becomes
  // 0.96.
  EXPECT_DOUBLE_EQ(zoom(), 1.2 * 0.8);
  QTest::mouseClick(e.Get<QToolButton>("BtnReal"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.0);
  QTest::mouseClick(e.Get<QToolButton>("BtnFit"), Qt::LeftButton);
  // Fit does not enlarge: the 200 x 50 first-use canvas already fits, so the zoom stays at 1.0.
  EXPECT_DOUBLE_EQ(zoom(), 1.0) << "a canvas that fits is shown at 100 %";
  e.form.NewWorkspace(500, 500);
  QTest::mouseClick(e.Get<QToolButton>("BtnFit"), Qt::LeftButton);
  // A 500 x 500 canvas does not fit, so Fit shrinks the view until the mapped canvas lies within
  // the viewport.
  EXPECT_LT(zoom(), 1.0);
  const QRect shown = e.View()->mapFromScene(QRectF(0, 0, 500, 500)).boundingRect();
  EXPECT_TRUE(e.View()->viewport()->rect().contains(shown)) << "the whole canvas is in view";
}

TEST(WatermarkEditor, EveryControlHasANameAndAPlaceInTheTabOrder) {
  Editor e;
  const char* controls[] = {"FontComboBoxName", "SpinEditFontSize", "ColorComboBoxFont", "BtnBold", "BtnItalic",
                            "BtnfsUnderline",   "SpinEditAngle",    "CheckBoxShadow",    "BtnAdd",  "SpinEditWidth",
                            "SpinEditHeight",   "PanelColor",       "SpinEditTran",      "ImageVect1", "BtnFit",
                            "BtnReal",          "BtnZoomIn",        "BtnZoomOut",        "BtnOk",   "BtnCancel"};
  std::vector<QWidget*> chain;
  QWidget* w = e.Get<QWidget>("FontComboBoxName");
  // Walks the focus chain from the font box, keeping widgets that take Tab focus, are visible and
  // named, and belong to this form. The line edit Qt places inside each spin box is skipped. The
  // 200-step bound ends a walk through a chain that never yields all the controls.
  for (int i = 0; i < 200 && chain.size() < std::size(controls); ++i, w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus && w->isVisible() && !w->objectName().isEmpty() &&
        w->objectName() != "qt_spinbox_lineedit" && w->window() == &e.form)
      chain.push_back(w);
  ASSERT_EQ(chain.size(), std::size(controls));
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i]->objectName(), controls[i]);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chain[i]);
    ASSERT_NE(accessible, nullptr);
    // Each control in the tab order must report a non-empty accessible name.
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << controls[i];
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(e.Get<QWidget>("SpinEditWidth"))->text(QAccessible::Name), "宽度");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(e.Get<QWidget>("BtnZoomIn"))->text(QAccessible::Name), "放大");
  EXPECT_EQ(e.Get<QPushButton>("BtnOk")->text(), "确 定");
  // OK is the default button; the keyboard test below relies on Return reaching it.
  EXPECT_TRUE(e.Get<QPushButton>("BtnOk")->isDefault());
}

TEST(WatermarkEditor, KeyboardAloneComposesAWatermark) {
  Editor e;
  auto* add = e.Get<QToolButton>("BtnAdd");
  add->setFocus();
  // Space on the focused Add button presses it like a click: it arms placing and moves focus to
  // the surface.
  QTest::keyClick(add, Qt::Key_Space);
  ASSERT_TRUE(add->isChecked());
  ASSERT_EQ(QApplication::focusWidget(), e.View()) << "the surface takes the keyboard for placing";
  // Escape in the surface only disarms placing; the dialog stays open.
  QTest::keyClick(e.View(), Qt::Key_Escape);
  EXPECT_FALSE(add->isChecked()) << "Escape gives the placing up";
  EXPECT_TRUE(e.form.isVisible());
  QTest::keyClick(add, Qt::Key_Space);
  // Return places an object at the canvas centre. For the 100 x 50 object on the 200 x 50 canvas,
  // that is (200 - 100) / 2 = 50 and (50 - 50) / 2 = 0.
  QTest::keyClick(e.View(), Qt::Key_Return);
  ASSERT_EQ(e.Objects().size(), 1u);
  EXPECT_EQ(e.Objects()[0]->pos(), QPointF(50, 0)) << "at the canvas centre";
  Type(e.View(), "ab");
  QTest::keyClick(e.View(), Qt::Key_Escape);
  EXPECT_FALSE(e.Objects()[0]->Editing());
  EXPECT_TRUE(e.form.isVisible()) << "Escape ends the editing, not the window";
  // F2 starts editing the selected object again. "ab" followed by "c" gives "abc".
  QTest::keyClick(e.View(), Qt::Key_F2);
  EXPECT_TRUE(e.Objects()[0]->Editing());
  Type(e.View(), "c");
  QTest::keyClick(e.View(), Qt::Key_Escape);
  e.Add(Object("other", 0, 0));
  // Ctrl+A selects both objects. Right then moves each by one pixel, the added one from (0, 0) to
  // (1, 0).
  QTest::keyClick(e.View(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(e.form.Scene()->Selection().size(), 2u);
  QTest::keyClick(e.View(), Qt::Key_Right);
  EXPECT_EQ(e.Objects()[1]->pos(), QPointF(1, 0));
  EXPECT_EQ(e.Objects()[0]->Properties().Text, "abc");
  // With no text being edited, Return reaches the dialog and accepts it.
  QTest::keyClick(e.View(), Qt::Key_Return);
  EXPECT_EQ(e.form.result(), QDialog::Accepted) << "Enter outside the text is OK";
}

/// Every property away from its default, on two objects.
TWorkspace FullWorkspace() {
  // A 240 x 70 canvas, a coloured background, opacity 77, two-line mixed-script text and a
  // negative left, so a round trip that drops or clamps any field shows up.
  TWorkspace w;
  w.Width = 240;
  w.Height = 70;
  w.Background = QColor(0x20, 0x80, 0xc0);
  w.Opacity = 77;
  auto [a, b] = TwoObjects();
  a.Text = "第一行\nline two";
  a.Width = 130;
  a.Height = 60;
  b.Left = -5;  // objects may hang over the edge
  w.Objects = {a, b};
  return w;
}

TEST(WatermarkEditor, WorkspaceFileKeepsEveryProperty) {
  const TWorkspace w = FullWorkspace();
  TWorkspace back;
  QString reason;
  // The JSON round trip on its own first, with the reason printed if reading fails.
  ASSERT_TRUE(WorkspaceFromJson(WorkspaceToJson(w), back, &reason)) << reason.toStdString();
  EXPECT_EQ(back, w);

  // Through the editor: loaded, shown, and written again by OK unchanged.
  TempDir dir;
  ASSERT_TRUE(SaveWorkspaceFile(QString::fromStdString(dir / "Wobj.w"), w, nullptr));
  TIEBitmap picture;
  // OK renders into `picture` and writes the workspace back to Wobj.w. The file read afterwards
  // must equal the one saved before.
  const bool rendered = RunEditor(Dir(dir), picture, [&](TFrmTextWatermark& form) {
    EXPECT_EQ(form.Scene()->Workspace(), w);
    EXPECT_EQ(form.findChild<QSpinBox*>("SpinEditTran")->value(), 77);
    EXPECT_EQ(form.Scene()->Selection(), std::vector<TTextObjectItem*>{form.Scene()->Objects().back()})
        << "the last object comes back selected";
    // Checked because b, the last object and the selected one, has a shadow.
    EXPECT_TRUE(form.findChild<QCheckBox*>("CheckBoxShadow")->isChecked());
    ClickButton(form, "BtnOk");
  });
  EXPECT_TRUE(rendered);
  EXPECT_EQ(picture.Width(), 240);
  EXPECT_EQ(picture.Height(), 70);
  // The rendered picture has the canvas size and is 24-bit RGB with a separate alpha channel.
  EXPECT_EQ(picture.PixelFormat(), ie24RGB);
  EXPECT_TRUE(picture.HasAlphaChannel());
  ASSERT_EQ(LoadWorkspaceFile(QString::fromStdString(dir / "Wobj.w"), back, &reason), TWorkspaceLoad::Loaded);
  EXPECT_EQ(back, w);
}

TEST(WatermarkEditor, TypedTextSurvivesOkAndComesBackEditable) {
  TempDir dir;
  TIEBitmap picture;
  // Arms placing, clicks the canvas at `at`, and types, leaving the new object in editing.
  auto place = [](TFrmTextWatermark& form, QPointF at, const QString& text) {
    QTest::mouseClick(form.findChild<QToolButton*>("BtnAdd"), Qt::LeftButton);
    QTest::mouseClick(form.Surface()->viewport(), Qt::LeftButton, {}, form.Surface()->mapFromScene(at));
    Type(form.Surface(), text);
  };
  // OK while the text is still being edited keeps what was typed.
  ASSERT_TRUE(RunEditor(Dir(dir), picture, [&](TFrmTextWatermark& form) {
    // The modal window is activated and awaited first because the typed keys must reach the active
    // surface.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    place(form, {30, 10}, "Hello");
    // OK while still editing; the second run shows the typed text was kept and saved.
    ClickButton(form, "BtnOk");
  }));
  ASSERT_TRUE(RunEditor(Dir(dir), picture, [&](TFrmTextWatermark& form) {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(form.Scene()->Objects().size(), 1u);
    TTextObjectItem* item = form.Scene()->Objects()[0];
    EXPECT_EQ(item->Properties().Text, "Hello");
    // (40, 20) lies inside the object placed at (30, 10). A click comes before the double-click
    // that starts editing in place.
    const QPoint inside = form.Surface()->mapFromScene(QPointF(40, 20));
    QTest::mouseClick(form.Surface()->viewport(), Qt::LeftButton, {}, inside);
    QTest::mouseDClick(form.Surface()->viewport(), Qt::LeftButton, {}, inside);
    ASSERT_TRUE(item->Editing());
    // End puts the cursor after "Hello", so ", world" is appended.
    QTest::keyClick(form.Surface(), Qt::Key_End);
    Type(form.Surface(), ", world");
    ClickButton(form, "BtnOk");
  }));
  TWorkspace back;
  ASSERT_EQ(LoadWorkspaceFile(QString::fromStdString(dir / "Wobj.w"), back, nullptr), TWorkspaceLoad::Loaded);
  ASSERT_EQ(back.Objects.size(), 1u);
  EXPECT_EQ(back.Objects[0].Text, "Hello, world");
  EXPECT_EQ(back.Objects[0].Left, 30);
}

TEST(WatermarkEditor, OkWithNothingToShowChangesNothing) {
  TempDir dir;
  TIEBitmap picture;
  MakePicture(picture);
  // With no object and opacity 0 there is nothing to draw. OK returns false, the picture keeps its
  // 3 x 2 size and no alpha, and no workspace file is written.
  EXPECT_FALSE(RunEditor(Dir(dir), picture, [](TFrmTextWatermark& form) { ClickButton(form, "BtnOk"); }));
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_FALSE(picture.HasAlphaChannel());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  // An opaque background alone is something to show.
  EXPECT_TRUE(RunEditor(Dir(dir), picture, [](TFrmTextWatermark& form) {
    // Opacity 1 on an empty canvas is enough for OK to render: a 200-wide picture whose bare
    // background has alpha 1.
    form.findChild<QSpinBox*>("SpinEditTran")->setValue(1);
    ClickButton(form, "BtnOk");
  }));
  EXPECT_EQ(picture.Width(), 200);
  EXPECT_EQ(picture.GetAlpha(100, 25), 1);
}

TEST(WatermarkEditor, UnreadableWorkspaceOpensANewOneAndStaysUntilOk) {
  const std::string good = WorkspaceToJson(FullWorkspace()).toStdString();
  // Replaces the first occurrence of `from`, which must be present in the good JSON. Otherwise
  // find returns npos and std::string::replace throws std::out_of_range.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* what;
    std::string content;
    const char* reason;
  };
  // "angle": 300 belongs to a. The first "shadow": true belongs to b, since a has no shadow, which
  // is why the reasons name object 1 and object 2. Width 501 is one past the 500 that the fuzz
  // test below also takes as the widest accepted canvas.
  const Case cases[] = {
      {"not JSON", "\x89PNG\r\n\x1a\n", "not valid JSON"},
      {"cut short", good.substr(0, good.size() / 2), "not valid JSON"},
      {"empty", "", "not valid JSON"},
      {"someone else's JSON", "{\"a\": 1}", "not a text watermark workspace"},
      {"newer", replace(good, "\"version\": 1", "\"version\": 2"), "newer version"},
      {"canvas too wide", replace(good, "\"width\": 240", "\"width\": 501"), "\"width\" must be a whole number"},
      {"bad colour", replace(good, "\"#2080c0\"", "\"blue\""), "\"color\" is not a colour"},
      {"angle as text", replace(good, "\"angle\": 300", "\"angle\": \"300\""), "object 1: \"angle\""},
      {"field missing", replace(good, "\"shadow\": true", "\"shade\": true"), "object 2: \"shadow\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::WriteFileBytes(dir / "Wobj.w", std::vector<uint8_t>(c.content.begin(), c.content.end()));
    // A fresh log per case, so the count of one message holds for each file on its own.
    MessageLog log;
    TIEBitmap picture;
    EXPECT_FALSE(RunEditor(Dir(dir), picture, [](TFrmTextWatermark& form) {
      // Whatever the damage, the editor opens the first-use workspace.
      EXPECT_EQ(form.Scene()->Workspace(), TWorkspace{}) << "a new workspace";
      ClickButton(form, "BtnCancel");
    }));
    ASSERT_EQ(log.texts.size(), 1u) << "the reason is shown once";
    EXPECT_TRUE(log.texts[0].contains("Wobj.w")) << log.texts[0].toStdString();
    EXPECT_TRUE(log.texts[0].contains(c.reason)) << log.texts[0].toStdString();
    const auto bytes = test::ReadFileBytes(dir / "Wobj.w");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << "the file is left alone";
  }
  // An OK that renders puts a good workspace in its place.
  TempDir dir;
  // A one-byte file that fails to parse. The object added below gives OK something to render, and
  // rendering writes the file anew.
  test::WriteFileBytes(dir / "Wobj.w", {'{'});
  MessageLog log;
  TIEBitmap picture;
  EXPECT_TRUE(RunEditor(Dir(dir), picture, [](TFrmTextWatermark& form) {
    form.Scene()->AddObject(Object("new", 1, 1));
    ClickButton(form, "BtnOk");
  }));
  TWorkspace back;
  ASSERT_EQ(LoadWorkspaceFile(QString::fromStdString(dir / "Wobj.w"), back, nullptr), TWorkspaceLoad::Loaded);
  EXPECT_EQ(back.Objects.size(), 1u);
}

TEST(WatermarkEditor, DamagedWorkspaceBytesGiveAReasonNotACrash) {
  const QByteArray good = WorkspaceToJson(FullWorkspace());
  // A fixed seed makes the 2000 damaged copies the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(15);
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    QByteArray bad = good;
    // One to three edits per copy, each at a random position: an overwritten byte, a removal of 1
    // to 8 bytes, or an inserted byte.
    for (int n = 1 + int(random() % 3); n > 0; --n) {
      const qsizetype at = qsizetype(random() % uint32_t(bad.size()));
      switch (random() % 3) {
        case 0: bad[at] = char(random()); break;
        case 1: bad.remove(at, 1 + qsizetype(random() % 8)); break;
        default: bad.insert(at, char(random())); break;
      }
    }
    // w starts as the full workspace, so a refusal can be checked to have left every field as it
    // was.
    TWorkspace w = FullWorkspace();
    QString reason;
    if (!WorkspaceFromJson(bad, w, &reason)) {
      ++refused;
      EXPECT_FALSE(reason.isEmpty());
      EXPECT_EQ(w, FullWorkspace()) << "a refused file leaves the workspace alone";
    } else {
      // An accepted copy must still hold a canvas width between 10 and 500.
      EXPECT_GE(w.Width, 10);
      EXPECT_LE(w.Width, 500);
    }
  }
  // More than half the copies must be refused, so most damage comes back as a reason rather than
  // being read as some other workspace.
  EXPECT_GT(refused, 1000);
}

/// The rendered picture of a workspace, as OK hands it to the main window.
QImage RenderThroughEditor(const TWorkspace& w) {
  // A form that is never shown renders the workspace. A failed render is recorded, and the empty
  // picture is still converted and returned.
  TFrmTextWatermark form;
  form.SetWorkspace(w);
  TIEBitmap picture;
  EXPECT_TRUE(form.RenderWatermark(picture));
  return ToQImage(picture);
}

struct Extent {
  int covered = 0;  // pixels with alpha 255 that differ from the background
  QRect box;        // where they are
};
// Masking with 0xffffff compares RGB only, and only fully opaque pixels count, so a transparent
// background never does. Uniting the empty box with a 1 x 1 rectangle gives that rectangle, so the
// box starts at the first hit.
Extent TextExtent(const QImage& image, QRgb background) {
  Extent e;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) == 255 && (p & 0xffffff) != (background & 0xffffff)) {
        ++e.covered;
        e.box |= QRect(x, y, 1, 1);
      }
    }
  return e;
}

TEST(WatermarkEditor, RenderedPictureCarriesOpacityAndOpaqueText) {
  TWorkspace w;
  w.Width = 200;
  w.Height = 60;
  TTextObject t = Object("WM", 20, 5);
  t.FontSize = 30;
  t.Bold = true;
  t.Color = QColor(0x10, 0x20, 0x30);
  w.Objects = {t};

  // Opacity 0: the background is fully transparent and keeps its colour; the text opaque.
  QImage image = RenderThroughEditor(w);
  ASSERT_EQ(image.size(), QSize(200, 60));
  // (190, 55) is bare background: white kept with alpha 0.
  EXPECT_EQ(image.pixel(190, 55), qRgba(255, 255, 255, 0));
  Extent text = TextExtent(image, 0xffffff);
  EXPECT_GT(text.covered, 100);
  int exact = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) exact += image.pixel(x, y) == qRgba(0x10, 0x20, 0x30, 255);
  EXPECT_GT(exact, 50) << "the insides of the letters are the text colour, opaque";
  // The letters stay inside the object's area: from (20, 5), 100 wide, down to the bottom of the
  // 60-high canvas.
  EXPECT_TRUE(QRect(20, 5, 100, 55).contains(text.box));

  // Opacity 255 with yellow: an opaque yellow picture with the text on it.
  w.Background = Qt::yellow;
  w.Opacity = 255;
  image = RenderThroughEditor(w);
  int opaque = 0, yellow = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      opaque += qAlpha(image.pixel(x, y)) == 255;
      yellow += image.pixel(x, y) == qRgba(255, 255, 0, 255);
    }
  EXPECT_EQ(opaque, 200 * 60);
  // Over three quarters of the canvas stays pure yellow; the rest is the text and its edges.
  EXPECT_GT(yellow, 200 * 60 * 3 / 4);
  // The same letters; over an opaque background their smoothed edges are opaque as well.
  const QRect onYellow = TextExtent(image, 0xffff00).box;
  EXPECT_TRUE(onYellow.contains(text.box));
  // Over an opaque background the smoothed edge pixels count as text too. The box may grow, but by
  // at most one pixel on each side.
  EXPECT_TRUE(text.box.adjusted(-1, -1, 1, 1).contains(onYellow));

  // A middle opacity reaches every bare background pixel.
  w.Opacity = 128;
  image = RenderThroughEditor(w);
  // Opposite corners are both bare background, with alpha 128 and the yellow unchanged.
  EXPECT_EQ(image.pixel(0, 0), qRgba(255, 255, 0, 128));
  EXPECT_EQ(image.pixel(199, 59), qRgba(255, 255, 0, 128));

  // The angle and the shadow are drawn as the surface shows them.
  w.Opacity = 0;
  w.Objects[0].AngleTenths = 900;
  // With opacity 0 only opaque letter pixels count, whatever the background. The yellow passed is
  // just the colour left out.
  const Extent turned = TextExtent(RenderThroughEditor(w), 0xffff00);
  EXPECT_GT(turned.box.height(), turned.box.width()) << "a quarter turn stands the word up";
  w.Objects[0].AngleTenths = 0;
  w.Objects[0].Shadow = true;
  image = RenderThroughEditor(w);
  int shade = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const QRgb p = image.pixel(x, y);
      // A shadow pixel is partly transparent, has red below 0x40, and lies outside the unshadowed
      // text box widened by one pixel, so the letters' own smoothed edges are not counted.
      shade += qAlpha(p) > 0 && qAlpha(p) < 255 && qRed(p) < 0x40 && !text.box.adjusted(-1, -1, 1, 1).contains(x, y);
    }
  EXPECT_GT(shade, 20) << "a soft dark shadow beside the text";
}

TEST(WatermarkEditor, RenderedPictureIsWhatTheSurfaceShows) {
  Editor e;
  TWorkspace w;
  w.Width = 260;
  w.Height = 90;
  w.Background = QColor(0xf0, 0xe0, 0xa0);
  w.Opacity = 255;  // the chessboard hidden, so the surface shows the picture itself
  TTextObject a = Object("Shown 水印", 8, 6);
  a.FontName = "宋体";
  a.FontSize = 18;
  a.Bold = true;
  a.Shadow = true;
  a.Color = QColor(0xa0, 0x10, 0x20);
  TTextObject b = Object("turned", 120, 40);
  b.FontName = "DejaVu Serif";
  b.Italic = true;
  b.Underline = true;
  b.AngleTenths = -250;
  w.Objects = {a, b};
  e.form.SetWorkspace(w);
  e.form.Scene()->clearSelection();
  // At 100 % one canvas pixel is one viewport pixel, so the grab from the canvas origin covers
  // exactly the 260 x 90 canvas.
  QTest::mouseClick(e.Get<QToolButton>("BtnReal"), Qt::LeftButton);
  const QImage shown = e.View()->viewport()->grab(QRect(e.At({0, 0}), QSize(260, 90))).toImage();
  TIEBitmap picture;
  ASSERT_TRUE(e.form.RenderWatermark(picture));
  const QImage rendered = ToQImage(picture);
  ASSERT_EQ(shown.size(), rendered.size());
  int differ = 0, worst = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 260; ++x) {
      const QRgb p = shown.pixel(x, y), q = rendered.pixel(x, y);
      // The largest of the three channel differences. Alpha is left out because the grab shows the
      // surface as drawn.
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      differ += d > 2;
      worst = std::max(worst, d);
    }
  // Fewer than 1 % of the 23400 pixels, that is under 234, may differ by more than 2 in any
  // channel.
  EXPECT_LT(differ, 260 * 90 / 100) << "worst difference " << worst;
}

TEST(WatermarkEditor, ARunStampsTheTextWatermarkLikeAnImageWatermark) {
  // Pillow decodes the output PNGs independently of the program's own reader.
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  TempDir src, dst1, dst2, wm;
  TIEBitmap picture;
  {
    TWorkspace w;
    w.Width = 120;
    w.Height = 40;
    w.Opacity = 60;
    TTextObject t = Object("Quodra", 4, 2);
    t.FontSize = 18;
    t.Bold = true;
    t.Shadow = true;
    t.AngleTenths = 100;
    w.Objects = {t};
    ASSERT_TRUE(SaveWorkspaceFile(QString::fromStdString(wm / "Wobj.w"), w, nullptr));
    // The saved workspace goes through the editor's OK to give the rendered picture, as the main
    // window would receive it.
    ASSERT_TRUE(RunEditor(Dir(wm), picture, [](TFrmTextWatermark& form) { ClickButton(form, "BtnOk"); }));
  }
  {
    TIEBitmap source;
    test::MakeTestImage(source, 300, 160);
    TImageIO io(&source);
    io.SaveToFile(src / "photo.bmp", ioBMP);
    ASSERT_FALSE(io.Aborting);
  }
  // The same picture as an image watermark: written as PNG and read back.
  ASSERT_TRUE(SaveWatermarkFile(wm / "text.png", picture));
  TIEBitmap imageWatermark;
  ASSERT_TRUE(LoadWatermarkFile(wm / "text.png", imageWatermark));

  using Host = test::QuietRunHost;
  // One PNG run over photo.bmp into its own destination, with the watermark at position 9 and
  // margins 10 and 20.
  auto run = [&](const TempDir& dst, const TIEBitmap& watermark) {
    TConversionSettings settings;
    settings.OutputFormat = 3;  // PNG
    settings.Destination = dst.Path().string();
    settings.Watermark = true;
    settings.WatermarkPosition = 9;
    settings.WatermarkMarginX = 10;
    settings.WatermarkMarginY = 20;
    TSourceFileInfo row;
    row.Folder = src.Path().string() + "/";
    row.Name = "photo.bmp";
    const std::vector<TSourceFileInfo> rows{row};
    Host host;
    TConversionRun conversion(host, settings, rows, &watermark);
    EXPECT_TRUE(conversion.Start());
    EXPECT_EQ(conversion.Report().Outcome, TRunOutcome::Succeeded);
  };
  run(dst1, picture);
  run(dst2, imageWatermark);
  test::DecodedImage text, image;
  ASSERT_TRUE(test::DecodeWithPillow(dst1 / "photo.png", text));
  ASSERT_TRUE(test::DecodeWithPillow(dst2 / "photo.png", image));
  // Identical decoded pixels show that the text picture and its PNG round trip are stamped alike.
  EXPECT_EQ(text.rgba, image.rgba) << "stamped as the same picture loaded from a PNG file";

  // And stamped where position 9 with margins 10 and 20 puts it: text pixels come out as
  // the opaque text colour, the rest of the output is the source.
  TIEBitmap source;
  TImageIO reader(&source);
  ASSERT_TRUE(reader.LoadFromFile(src / "photo.bmp"));
  int changedOutside = 0, textPixels = 0, textHit = 0;
  // Position 9 is expected at the bottom right: left = 300 - 10 - 120 = 170 and top = 160 - 20 -
  // 40 = 100. The 120 x 40 watermark then spans x 170 to 289 and y 100 to 139.
  const int left = 300 - 10 - 120, top = 160 - 20 - 40;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 300; ++x) {
      const uint8_t* p = text.Pixel(x, y);
      const TRGB s = source.GetPixelRGB(x, y);
      const bool inside = x >= left && x < left + 120 && y >= top && y < top + 40;
      const bool differs = p[0] != s.r || p[1] != s.g || p[2] != s.b;
      if (!inside) changedOutside += differs;
      // Only fully opaque watermark pixels must come out exactly in the watermark colour. Partly
      // transparent ones blend with the source and are not checked.
      if (inside && picture.GetAlpha(x - left, y - top) == 255) {
        ++textPixels;
        const TRGB w = picture.GetPixelRGB(x - left, y - top);
        textHit += p[0] == w.r && p[1] == w.g && p[2] == w.b;
      }
    }
  // Every pixel outside the watermark's rectangle must equal the source.
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(textPixels, 50);
  EXPECT_EQ(textHit, textPixels);
}

}  // namespace
}  // namespace quodra::ui
