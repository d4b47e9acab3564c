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
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <filesystem>
#include <functional>

#include "engine/conversion_run.h"
#include "engine/watermark.h"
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

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }
QT_END_NAMESPACE

namespace quodra::ui {
namespace {

// One application for the whole program (a test program that already has one keeps it).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "watermark_editor_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};
[[maybe_unused]] const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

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
    form.NewWorkspace(200, 50);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  template <class T>
  T* Get(const char* name) {
    T* w = form.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  TWatermarkView* View() { return form.Surface(); }
  QPoint At(QPointF scene) { return View()->mapFromScene(scene); }
  void Click(QPointF scene, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, mods, At(scene));
  }
  std::vector<TTextObjectItem*> Objects() { return form.Scene()->Objects(); }
  TTextObjectItem* Add(const TTextObject& t) { return form.Scene()->AddObject(t); }
  void Select(std::initializer_list<TTextObjectItem*> items) {
    form.Scene()->clearSelection();
    for (TTextObjectItem* item : items) item->setSelected(true);
  }
  void Key(int key) { QTest::keyClick(View(), Qt::Key(key)); }
};

/// Opens the editor as the main window does and lets `act` work in it while it is modal;
/// the window is closed with Cancel if `act` leaves it open.
bool RunEditor(const std::string& dir, TIEBitmap& picture, const std::function<void(TFrmTextWatermark&)>& act,
               const std::string& languageFile = "") {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TFrmTextWatermark*>(QApplication::activeModalWidget());
    if (!form) return;
    ran = true;
    act(*form);
    if (form->isVisible()) form->reject();
  });
  const bool result = EditTextWatermark(nullptr, dir, languageFile, "Chinese", picture);
  EXPECT_TRUE(ran) << "the editor did not come up";
  return result;
}

/// Types text as key presses, also characters that have no key of their own.
void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void ClickButton(TFrmTextWatermark& form, const char* name) {
  QTest::mouseClick(form.findChild<QAbstractButton*>(name), Qt::LeftButton);
}

/// Records what the editor shows in messages; restores the previous responder.
struct MessageLog {
  std::vector<QString> texts;
  decltype(TFrmTextWatermark::MessageResponder) saved = TFrmTextWatermark::MessageResponder;
  MessageLog() {
    TFrmTextWatermark::MessageResponder = [this](QWidget*, const QString&, const QString& text) {
      texts.push_back(text);
    };
  }
  ~MessageLog() { TFrmTextWatermark::MessageResponder = saved; }
};

void MakePicture(TIEBitmap& picture) {
  picture.Allocate(3, 2, ie24RGB);
  picture.Fill(0x123456);
}

std::string Dir(const TempDir& d) { return d.Path().string() + "/"; }

TEST(WatermarkEditor, FirstUseAndCancelChangeNothing) {
  TempDir dir;
  TIEBitmap picture;
  MakePicture(picture);
  std::string appliedFile;
  QString appliedWindow;
  TFrmTextWatermark::LanguageApplier = [&](QWidget* window, const std::string& file) {
    appliedWindow = window->objectName();
    appliedFile = file;
  };
  const bool result = RunEditor(
      Dir(dir), picture,
      [](TFrmTextWatermark& form) {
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
  TFrmTextWatermark::LanguageApplier = nullptr;
  EXPECT_FALSE(result);
  EXPECT_EQ(appliedWindow, "FrmTextWatermark");
  EXPECT_EQ(appliedFile, "lang.isl");
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.GetPixelRGB(0, 0).r, 0x56);
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "Cancel writes no workspace";
}

TEST(WatermarkEditor, AddTextPlacesOneObjectPerPressAndTakesTyping) {
  Editor e;
  auto* add = e.Get<QToolButton>("BtnAdd");
  // The property bar is the template of the next object.
  QTest::mouseClick(e.Get<QToolButton>("BtnBold"), Qt::LeftButton);
  QTest::keyClick(e.Get<QSpinBox>("SpinEditAngle"), Qt::Key_Up);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(add->isChecked());
  EXPECT_EQ(e.View()->Interaction(), TInteraction::PutText);
  EXPECT_EQ(e.View()->viewport()->cursor().shape(), Qt::CrossCursor);
  e.Click({20, 10});
  ASSERT_EQ(e.Objects().size(), 1u);
  EXPECT_FALSE(add->isChecked()) << "one press places one object";
  EXPECT_EQ(e.View()->Interaction(), TInteraction::SelectObjects);
  EXPECT_EQ(e.View()->viewport()->cursor().shape(), Qt::ArrowCursor);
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
  {
    auto items = e.form.Scene()->items(QPointF(50, 25));
    fprintf(stderr, "DBG items at 50,25: %d; viewport pos %d,%d\n", int(items.size()), e.At({50,25}).x(), e.At({50,25}).y());
    struct F : QObject { bool eventFilter(QObject*, QEvent* ev) override { if (ev->type()==QEvent::MouseButtonDblClick || ev->type()==QEvent::MouseButtonPress|| ev->type()==QEvent::MouseButtonRelease) fprintf(stderr, "DBG ev %d\n", int(ev->type())); return false; } };
    static F f; e.View()->viewport()->installEventFilter(&f);
  }
  e.Click({50, 25});
  QTest::mouseDClick(e.View()->viewport(), Qt::LeftButton, {}, e.At({50, 25}));
  EXPECT_TRUE(e.Objects()[0]->Editing());
  QTest::keyClick(e.View(), Qt::Key_End);
  QTest::keyClick(e.View(), Qt::Key_Left);
  QTest::keyClick(e.View(), Qt::Key_Delete);
  Type(e.View(), "!");
  EXPECT_EQ(e.Objects()[0]->Properties().Text, "Hi 水!");
  EXPECT_EQ(e.Objects()[0]->Properties().Left, 20);
  // Pressing the button and changing one's mind places nothing.
  QTest::mouseClick(add, Qt::LeftButton);
  QTest::mouseClick(add, Qt::LeftButton);
  e.Click({150, 40});
  EXPECT_EQ(e.Objects().size(), 2u);
}

struct Bar {
  QString font;
  int size;
  QColor color;
  bool bold, italic, underline;
  int angle;
  bool shadow;
  bool operator==(const Bar&) const = default;
};

void PrintTo(const Bar& b, std::ostream* os) {
  *os << b.font.toStdString() << " " << b.size << "pt " << b.color.name().toStdString() << (b.bold ? " bold" : "")
      << (b.italic ? " italic" : "") << (b.underline ? " underline" : "") << " " << b.angle << "deg"
      << (b.shadow ? " shadow" : "");
}

Bar ReadBar(Editor& e) {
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
  return {t.FontName, t.FontSize, t.Color, t.Bold, t.Italic, t.Underline, int(std::lround(t.AngleTenths / 10.0)), t.Shadow};
}

// Two objects that differ in every property.
std::pair<TTextObject, TTextObject> TwoObjects() {
  TTextObject a = Object("AAA", 10, 5);
  a.FontName = "DejaVu Serif";
  a.FontSize = 16;
  a.Color = QColor(0xff, 0, 0);
  a.Bold = true;
  a.AngleTenths = 300;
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
  e.Select({ib, ia});
  EXPECT_EQ(ReadBar(e), BarOf(b)) << "-45.2 degrees shows as -45";
  // With nothing selected the bar keeps its values.
  e.form.Scene()->clearSelection();
  EXPECT_EQ(ReadBar(e), BarOf(b));
  // Filling the bar changes no object.
  EXPECT_EQ(ia->Properties(), a);
  EXPECT_EQ(ib->Properties(), b);
}

TEST(WatermarkEditor, EachPropertyControlSetsThatPropertyOnAllSelected) {
  struct Case {
    const char* control;
    std::function<void(Editor&)> act;
    std::function<void(TTextObject&, const Bar&)> expect;
  };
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
    Editor e;
    const auto [a, b] = TwoObjects();
    TTextObjectItem* ia = e.Add(a);
    TTextObjectItem* ib = e.Add(b);
    TTextObjectItem* other = e.Add(Object("CCC", 50, 30));
    const TTextObject untouched = other->Properties();
    e.Select({ia, ib});
    const Bar before = ReadBar(e);
    c.act(e);
    const Bar after = ReadBar(e);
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
  QTest::mouseMove(e.View()->viewport(), e.At({80, 30}));
  QTest::mouseMove(e.View()->viewport(), e.At({145, 48}));
  QTest::mouseRelease(e.View()->viewport(), Qt::LeftButton, {}, e.At({145, 48}));
  ASSERT_EQ(e.form.Scene()->Selection(), (std::vector<TTextObjectItem*>{a, b}));
  e.View()->setFocus();
  struct Step {
    int key;
    int dx, dy;
  };
  const Step steps[] = {{Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}, {Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}};
  for (const Step& s : steps) {
    const QPointF pa = a->pos(), pb = b->pos();
    e.Key(s.key);
    EXPECT_EQ(a->pos(), pa + QPointF(s.dx, s.dy)) << s.key;
    EXPECT_EQ(b->pos(), pb + QPointF(s.dx, s.dy)) << s.key;
  }
  e.Key(Qt::Key_Up);
  e.Key(Qt::Key_Up);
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
  EXPECT_EQ(e.form.Scene()->sceneRect(), QRectF(0, 0, 120, 480));

  std::vector<QColor> offered;
  QColor answer = QColor(Qt::yellow);
  const auto saved = TFrmTextWatermark::ColorChooser;
  TFrmTextWatermark::ColorChooser = [&](QWidget*, const QColor& initial) {
    offered.push_back(initial);
    return answer;
  };
  QTest::mouseClick(e.Get<QPushButton>("PanelColor"), Qt::LeftButton);
  answer = QColor();  // cancelled
  QTest::mouseClick(e.Get<QPushButton>("PanelColor"), Qt::LeftButton);
  TFrmTextWatermark::ColorChooser = saved;
  EXPECT_EQ(offered, (std::vector<QColor>{Qt::white, Qt::yellow}));
  EXPECT_EQ(e.form.Scene()->Background(), QColor(Qt::yellow));
  // The size fields keep the colour.
  QTest::keyClick(width, Qt::Key_Up);
  EXPECT_EQ(e.form.Scene()->Workspace().Background, QColor(Qt::yellow));
  EXPECT_EQ(e.form.Scene()->CanvasWidth(), 121);
}

TEST(WatermarkEditor, ZoomButtons) {
  Editor e;
  auto zoom = [&] { return e.View()->Zoom(); };
  QTest::mouseClick(e.Get<QToolButton>("BtnZoomIn"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.2);
  QTest::mouseClick(e.Get<QToolButton>("BtnZoomOut"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.2 * 0.8);
  QTest::mouseClick(e.Get<QToolButton>("BtnReal"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.0);
  QTest::mouseClick(e.Get<QToolButton>("BtnFit"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(zoom(), 1.0) << "a canvas that fits is shown at 100 %";
  e.form.NewWorkspace(500, 500);
  QTest::mouseClick(e.Get<QToolButton>("BtnFit"), Qt::LeftButton);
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
  for (int i = 0; i < 200 && chain.size() < std::size(controls); ++i, w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus && w->isVisible() && !w->objectName().isEmpty() &&
        w->objectName() != "qt_spinbox_lineedit" && w->window() == &e.form)
      chain.push_back(w);
  ASSERT_EQ(chain.size(), std::size(controls));
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i]->objectName(), controls[i]);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chain[i]);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << controls[i];
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(e.Get<QWidget>("SpinEditWidth"))->text(QAccessible::Name), "宽度");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(e.Get<QWidget>("BtnZoomIn"))->text(QAccessible::Name), "放大");
  EXPECT_EQ(e.Get<QPushButton>("BtnOk")->text(), "确 定");
  EXPECT_TRUE(e.Get<QPushButton>("BtnOk")->isDefault());
}

}  // namespace
}  // namespace quodra::ui
