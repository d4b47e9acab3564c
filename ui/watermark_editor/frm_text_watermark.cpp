/*
 * Implements the modal text-watermark editor: a dialog whose property bar, canvas fields and zoom
 * buttons drive a TWatermarkScene shown in a TWatermarkView, and whose result is the scene
 * rendered into a TIEBitmap. Handlers that write from the controls into the scene return early
 * while the shared Updating flag is set, and code that loads controls from the scene sets that
 * flag through TUpdating, so loading is not written back. Property-bar changes go through
 * FontComboBoxNameChange with a tag naming the changed group and reach each selected object
 * through ApplyTextSetting; selecting an object runs the other way and fills the bar.
 * EditTextWatermark fixes the order: build, apply the language, refresh accessible names, load the
 * workspace file or start a 200 by 50 one, run the dialog, and only on OK save and render.
 */
#include "ui/watermark_editor/frm_text_watermark.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "i18n/messages.h"
#include "ui/bitmap_image.h"
#include "ui/text_watermark.h"

// Resources of a static library are registered by hand, from outside any namespace.
static void InitEditorResources() { Q_INIT_RESOURCE(wm_editor); }

namespace quodra::ui {

namespace {

// Client size of the window; it is applied with setFixedSize only after BuildControls, so the
// layout cannot grow the dialog past it.
constexpr int kClientWidth = 652;
constexpr int kClientHeight = 410;
// Each property control carries one of these tags; the tag names the group of TTextObject fields a
// change to that control rewrites in ApplyTextSetting.
constexpr int kTagName = 0, kTagSize = 1, kTagColor = 2, kTagStyle = 3, kTagAngle = 4, kTagShadow = 5;
// Name of the dynamic Qt property that holds a control's tag.
constexpr const char* kTagProperty = "Tag";
constexpr const char* kWindowFontName = "宋体";
// A pixel size, not points: at 96 dots per inch 12 pixels is 12 * 72 / 96 = 9 points, which the
// constructor puts into the size box.
constexpr int kWindowFontPixels = 12;

/// Restores the window's guard on every way out of a block.
class TUpdating {
 public:
  // Saves the flag's current value and raises it; because the destructor restores the saved value
  // rather than clearing it, a guard nested inside another leaves the flag raised for the outer
  // one.
  explicit TUpdating(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
  ~TUpdating() { m_flag = m_old; }
  TUpdating(const TUpdating&) = delete;
  TUpdating& operator=(const TUpdating&) = delete;

 private:
  // The guarded flag, held by reference; the guard must not outlive it.
  bool& m_flag;
  // The value to put back on destruction.
  bool m_old;
};

// One preset of the font colour box: its caption and its 0xRRGGBB value, which becomes the item's
// data.
struct TNamedColor {
  const char* Name;
  QRgb Value;
};
// The sixteen basic colours, as a colour box offers them first.
constexpr TNamedColor kFontColors[] = {
    {"黑色", 0x000000}, {"褐红", 0x800000}, {"绿色", 0x008000}, {"橄榄", 0x808000},
    {"藏青", 0x000080}, {"紫色", 0x800080}, {"蓝绿", 0x008080}, {"灰色", 0x808080},
    {"银色", 0xc0c0c0}, {"红色", 0xff0000}, {"浅绿", 0x00ff00}, {"黄色", 0xffff00},
    {"蓝色", 0x0000ff}, {"紫红", 0xff00ff}, {"青色", 0x00ffff}, {"白色", 0xffffff},
};
// Caption of the last item in the colour box; that item is added without data, so picking it opens
// the colour chooser instead of naming a colour.
constexpr const char* kCustomColorText = "其他颜色...";

// Builds the 16 by 12 icon for a colour box item; a 1-pixel pen draws a rectangle one pixel wider
// and taller than asked, so drawRect(0, 0, 15, 11) outlines exactly the pixmap's 16 by 12 edge.
QIcon ColorSwatch(const QColor& color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(color);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x60, 0x60, 0x60));
  painter.drawRect(0, 0, 15, 11);
  return QIcon(pixmap);
}

/// CJK names of the Windows fonts the window and old workspaces name, mapped to the CJK
/// fonts of the system so that their Latin letters match their Chinese ones.
void PrepareFontSubstitutes() {
  // A function-local static is initialised once, so the substitutions are inserted only on the
  // first window built, however many are opened.
  static const bool done = [] {
    const QStringList cjk{"Noto Serif CJK SC", "Noto Sans CJK SC"};
    for (const char* name : {"宋体", "SimSun", "新宋体", "NSimSun"}) QFont::insertSubstitutions(name, cjk);
    return true;
  }();
  (void)done;
}

// Makes an auto-raised tool button whose icon comes from the wm_editor resources, so
// InitEditorResources must have run before the first call; the hint serves as both tooltip and
// text.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& hint, const char* icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setText(hint);
  button->setIcon(QIcon(QString(":/wm_editor/icons/%1.svg").arg(icon)));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// Makes a spin box limited to [lo, hi]; values typed or stepped outside are clamped by QSpinBox.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int lo, int hi, int step = 1) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(lo, hi);
  spin->setSingleStep(step);
  return spin;
}

// The buddy link both gives the label's shortcut to the field and lets RefreshAccessibleNames name
// the field after the label.
QLabel* MakeBuddyLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

// Hook run by EditTextWatermark to apply a language file to the form; empty by default, in which
// case the designed texts stay.
std::function<void(QWidget*, const std::string&)> TFrmTextWatermark::LanguageApplier;

// Replaceable hook for error messages; callers check it for empty before calling, and the default
// shows a modal warning box with one OK button.
std::function<void(QWidget*, const QString&, const QString&)> TFrmTextWatermark::MessageResponder =
    [](QWidget* parent, const QString& caption, const QString& text) {
      QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
      box.exec();
    };

// Replaceable colour picker; an invalid colour means nothing was chosen, which is what
// QColorDialog::getColor returns on cancel.
std::function<QColor(QWidget*, const QColor&)> TFrmTextWatermark::ColorChooser =
    [](QWidget* parent, const QColor& initial) { return QColorDialog::getColor(initial, parent); };

TFrmTextWatermark::TFrmTextWatermark(QWidget* parent)
    // A tool window with a close box only: no minimising, maximising or help button.
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  // Resources are registered before BuildControls, which loads the button icons from them.
  InitEditorResources();
  PrepareFontSubstitutes();
  // The guard covers the whole constructor, so initial values put into the controls do not reach
  // the scene through their change handlers.
  TUpdating updating(Updating);
  setObjectName("FrmTextWatermark");
  setWindowTitle("编辑文字水印");
  QFont font(kWindowFontName);
  font.setPixelSize(kWindowFontPixels);
  setFont(font);
  BuildControls();
  setFixedSize(kClientWidth, kClientHeight);

  // The surface starts in selection mode and the add button up, matching each other.
  m_view->SetInteraction(TInteraction::SelectObjects);
  BtnAdd->setChecked(false);
  // The property bar starts with the window's font: its name, size and colour.
  ShowFontName(font.family());
  // The window font's 12 pixels shown as 9 points.
  SpinEditFontSize->setValue(int(std::lround(kWindowFontPixels * 72.0 / 96.0)));
  // NewWorkspace below sets the colour box to black again; this call can still insert the window
  // text colour into the colour list if it is not one of the sixteen presets.
  ShowFontColor(palette().color(QPalette::WindowText));
  CheckBoxShadow->setChecked(false);
  // The default 200 by 50 canvas; EditTextWatermark may replace it by loading a workspace file.
  NewWorkspace(200, 50);
  // Names are filled from tooltips and label captions, so this runs after BuildControls;
  // EditTextWatermark runs it again after the language is applied.
  RefreshAccessibleNames();
}

TFrmTextWatermark::~TFrmTextWatermark() = default;

void TFrmTextWatermark::BuildControls() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 6, 8, 8);
  root->setSpacing(4);

  const char* instructions[] = {
      "单击“添加文本”，然后在工作区上单击以添加文本对象。 您可以添加多个文本对象。",
      "双击工作区中的文本对象以编辑文本。",
      "选择一个文本对象并设置其参数(字体样式、旋转角度、阴影特效等)。"};
  // The three instruction labels get the object names Label1 to Label3, which a language file can
  // address.
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(instructions[i], this);
    label->setObjectName(QString("Label%1").arg(i + 1));
    root->addWidget(label);
  }

  // Property bar.
  auto* bar = new QHBoxLayout;
  bar->setSpacing(3);
  FontComboBoxName = new QFontComboBox(this);
  FontComboBoxName->setObjectName("FontComboBoxName");
  FontComboBoxName->setToolTip("字体名称");
  FontComboBoxName->setInsertPolicy(QComboBox::NoInsert);
  FontComboBoxName->setMinimumWidth(150);
  FontComboBoxName->setMaximumWidth(180);
  // Size range comes from kMinFontSize and kMaxFontSize; TemplateFromBar and ApplyTextSetting copy
  // the box value as is into FontSize.
  SpinEditFontSize = MakeSpin(this, "SpinEditFontSize", kMinFontSize, kMaxFontSize);
  SpinEditFontSize->setToolTip("字体大小");
  ColorComboBoxFont = new QComboBox(this);
  ColorComboBoxFont->setObjectName("ColorComboBoxFont");
  ColorComboBoxFont->setToolTip("字体颜色");
  ColorComboBoxFont->setMinimumWidth(110);
  // The sixteen presets keep their QColor as item data, which findData in ShowFontColor and
  // FontColor both depend on.
  for (const TNamedColor& c : kFontColors)
    ColorComboBoxFont->addItem(ColorSwatch(QColor(c.Value)), c.Name, QColor(c.Value));
  // Added last and without data; FontColorChosen and ShowFontColor rely on it staying the final
  // item.
  ColorComboBoxFont->addItem(kCustomColorText);
  BtnBold = MakeToolButton(this, "BtnBold", "粗体", "bold");
  BtnItalic = MakeToolButton(this, "BtnItalic", "斜体", "italic");
  BtnfsUnderline = MakeToolButton(this, "BtnfsUnderline", "下划线", "underline");
  for (QToolButton* b : {BtnBold, BtnItalic, BtnfsUnderline}) b->setCheckable(true);
  // The box works in whole degrees in steps of 5 while objects store tenths, so its range is the
  // tenths limit divided by 10; 45 degrees becomes 450 tenths.
  SpinEditAngle = MakeSpin(this, "SpinEditAngle", -kMaxAngleTenths / 10, kMaxAngleTenths / 10, 5);
  SpinEditAngle->setToolTip("旋转角度");
  SpinEditAngle->setSuffix("°");
  CheckBoxShadow = new QCheckBox("阴影", this);
  CheckBoxShadow->setObjectName("CheckBoxShadow");
  for (QWidget* w : std::initializer_list<QWidget*>{FontComboBoxName, SpinEditFontSize, ColorComboBoxFont,
                                                    BtnBold, BtnItalic, BtnfsUnderline, SpinEditAngle,
                                                    CheckBoxShadow})
    bar->addWidget(w);
  bar->addStretch(1);
  root->addLayout(bar);

  // The tags are stored on the widgets as well as passed by the lambdas below; the lambdas pass
  // them directly and do not read these properties.
  FontComboBoxName->setProperty(kTagProperty, kTagName);
  SpinEditFontSize->setProperty(kTagProperty, kTagSize);
  ColorComboBoxFont->setProperty(kTagProperty, kTagColor);
  for (QToolButton* b : {BtnBold, BtnItalic, BtnfsUnderline}) b->setProperty(kTagProperty, kTagStyle);
  SpinEditAngle->setProperty(kTagProperty, kTagAngle);
  CheckBoxShadow->setProperty(kTagProperty, kTagShadow);

  // Every property control funnels into FontComboBoxNameChange with its tag, except the colour
  // box, which first has to handle its custom-colour entry.
  connect(FontComboBoxName, &QFontComboBox::currentFontChanged, this, [this] { FontComboBoxNameChange(kTagName); });
  connect(SpinEditFontSize, &QSpinBox::valueChanged, this, [this] { FontComboBoxNameChange(kTagSize); });
  connect(ColorComboBoxFont, &QComboBox::currentIndexChanged, this, &TFrmTextWatermark::FontColorChosen);
  for (QToolButton* b : {BtnBold, BtnItalic, BtnfsUnderline})
    connect(b, &QToolButton::toggled, this, [this] { FontComboBoxNameChange(kTagStyle); });
  connect(SpinEditAngle, &QSpinBox::valueChanged, this, [this] { FontComboBoxNameChange(kTagAngle); });
  connect(CheckBoxShadow, &QCheckBox::toggled, this, [this] { FontComboBoxNameChange(kTagShadow); });

  // Left bar, surface, zoom bar.
  auto* middle = new QHBoxLayout;
  middle->setSpacing(6);
  auto* left = new QVBoxLayout;
  BtnAdd = MakeToolButton(this, "BtnAdd", "添加文本", "add_text");
  // The add button shows its caption beside the icon, so it needs no tooltip.
  BtnAdd->setToolTip(QString());
  // Checkable: pressed means the next click or Enter on the surface places text; BtnAddClick acts
  // on both the press and the release.
  BtnAdd->setCheckable(true);
  BtnAdd->setAutoRaise(false);
  BtnAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  BtnAdd->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  BtnAdd->setMinimumHeight(28);
  left->addWidget(BtnAdd);
  left->addSpacing(8);
  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(4);
  // Canvas sides are limited to kMinCanvasSide..kMaxCanvasSide by the spin boxes themselves.
  SpinEditWidth = MakeSpin(this, "SpinEditWidth", kMinCanvasSide, kMaxCanvasSide);
  SpinEditHeight = MakeSpin(this, "SpinEditHeight", kMinCanvasSide, kMaxCanvasSide);
  PanelColor = new QPushButton(this);
  PanelColor->setObjectName("PanelColor");
  PanelColor->setMinimumHeight(22);
  // Opacity of the canvas background, 0 to 255; RenderWatermark treats 0 with no objects as
  // nothing to show.
  SpinEditTran = MakeSpin(this, "SpinEditTran", 0, 255);
  fields->addWidget(MakeBuddyLabel(this, "LabelWidth", "宽度", SpinEditWidth), 0, 0);
  fields->addWidget(SpinEditWidth, 0, 1);
  fields->addWidget(MakeBuddyLabel(this, "LabelHeight", "高度", SpinEditHeight), 1, 0);
  fields->addWidget(SpinEditHeight, 1, 1);
  fields->addWidget(MakeBuddyLabel(this, "LabelColor", "背景颜色", PanelColor), 2, 0);
  fields->addWidget(PanelColor, 2, 1);
  fields->addWidget(MakeBuddyLabel(this, "LabelTran", "透明度", SpinEditTran), 3, 0);
  fields->addWidget(SpinEditTran, 3, 1);
  left->addLayout(fields);
  left->addStretch(1);
  auto* leftBox = new QWidget(this);
  leftBox->setLayout(left);
  left->setContentsMargins(0, 0, 0, 0);
  leftBox->setFixedWidth(128);
  middle->addWidget(leftBox);

  connect(BtnAdd, &QToolButton::toggled, this, &TFrmTextWatermark::BtnAddClick);
  // Width, height and opacity share one handler, which always resends all three together with the
  // remembered panel colour.
  for (QSpinBox* s : {SpinEditWidth, SpinEditHeight, SpinEditTran})
    connect(s, &QSpinBox::valueChanged, this, &TFrmTextWatermark::SpinEditWidthChange);
  connect(PanelColor, &QPushButton::clicked, this, &TFrmTextWatermark::PanelColorClick);

  m_scene = new TWatermarkScene(this);
  m_view = new TWatermarkView(m_scene, this);
  m_view->setObjectName("ImageVect1");
  m_view->setAccessibleName("工作区");
  // The view reports a placement click and key presses through these callbacks; returning true
  // from the key callback marks the key as handled.
  m_view->OnPutText = [this](QPointF at) { ImageVect1NewObject(at); };
  m_view->OnKeyDown = [this](QKeyEvent* event) { return ImageVect1KeyDown(event->key(), event->modifiers()); };
  // Every selection change, including ones made by code, refills the property bar from the first
  // selected object.
  connect(m_scene, &QGraphicsScene::selectionChanged, this, &TFrmTextWatermark::ImageVect1SelectObject);
  middle->addWidget(m_view, 1);

  auto* zoom = new QVBoxLayout;
  zoom->setSpacing(2);
  BtnFit = MakeToolButton(this, "BtnFit", "适合", "zoom_fit");
  BtnReal = MakeToolButton(this, "BtnReal", "实际尺寸", "zoom_real");
  BtnZoomIn = MakeToolButton(this, "BtnZoomIn", "放大", "zoom_in");
  BtnZoomOut = MakeToolButton(this, "BtnZoomOut", "缩小", "zoom_out");
  for (QToolButton* b : {BtnFit, BtnReal, BtnZoomIn, BtnZoomOut}) zoom->addWidget(b);
  zoom->addStretch(1);
  middle->addLayout(zoom);
  connect(BtnFit, &QToolButton::clicked, this, &TFrmTextWatermark::BtnFitClick);
  connect(BtnReal, &QToolButton::clicked, this, &TFrmTextWatermark::BtnRealClick);
  connect(BtnZoomIn, &QToolButton::clicked, this, &TFrmTextWatermark::BtnZoomInClick);
  connect(BtnZoomOut, &QToolButton::clicked, this, &TFrmTextWatermark::BtnZoomOutClick);
  root->addLayout(middle, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnOk = new QPushButton("确 定", this);
  BtnOk->setObjectName("BtnOk");
  BtnOk->setDefault(true);
  BtnCancel = new QPushButton("取 消", this);
  BtnCancel->setObjectName("BtnCancel");
  buttons->addWidget(BtnOk);
  buttons->addWidget(BtnCancel);
  root->addLayout(buttons);
  connect(BtnOk, &QPushButton::clicked, this, &TFrmTextWatermark::BtnOkClick);
  // Cancel rejects directly; only OK ends text editing first, so text typed before Cancel is
  // dropped with the dialog.
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The keyboard goes through the window as the eye does: property bar, left bar, surface,
  // zoom buttons, then OK and Cancel.
  const std::vector<QWidget*> order{FontComboBoxName, SpinEditFontSize, ColorComboBoxFont, BtnBold, BtnItalic,
                                    BtnfsUnderline,  SpinEditAngle,    CheckBoxShadow,    BtnAdd,  SpinEditWidth,
                                    SpinEditHeight,  PanelColor,       SpinEditTran,      m_view,  BtnFit,
                                    BtnReal,         BtnZoomIn,        BtnZoomOut,        BtnOk,   BtnCancel};
  // Chains each widget to the next, giving the listed order from the property bar through to
  // Cancel.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TFrmTextWatermark::RefreshAccessibleNames() {
  // Picture-only buttons and fields without a caption are named by their hint; fields with
  // a caption beside them are named by that caption through the label's buddy.
  for (QWidget* w : std::initializer_list<QWidget*>{FontComboBoxName, SpinEditFontSize, ColorComboBoxFont, BtnBold,
                                                    BtnItalic, BtnfsUnderline, SpinEditAngle, BtnFit, BtnReal,
                                                    BtnZoomIn, BtnZoomOut})
    w->setAccessibleName(w->toolTip());
  // Setting the text changes nothing visible on icon-only buttons but gives them a text matching
  // their tooltip.
  for (QToolButton* b : {BtnBold, BtnItalic, BtnfsUnderline, BtnFit, BtnReal, BtnZoomIn, BtnZoomOut})
    b->setText(b->toolTip());
  // Mnemonic ampersands are removed so a caption such as "&Width" is announced as "Width".
  for (QLabel* label : findChildren<QLabel*>())
    if (label->buddy()) label->buddy()->setAccessibleName(label->text().remove('&'));
}

// The surface takes focus whenever the window is shown, so its keyboard commands work at once.
void TFrmTextWatermark::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_view->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------------------
// Workspace

bool TFrmTextWatermark::LoadWorkspace(const QString& file) {
  TWorkspace workspace;
  QString reason;
  // A missing file is not an error: the caller then starts a new workspace. An unreadable one is
  // reported first and also gives false, so the caller starts a new workspace in that case too.
  switch (LoadWorkspaceFile(file, workspace, &reason)) {
    case TWorkspaceLoad::Missing:
      return false;
    case TWorkspaceLoad::Unreadable:
      if (MessageResponder)
        MessageResponder(this, QString::fromStdString(Messages().Text(TMsgKey::MS_Error)),
                         QString::fromStdString(Messages().Text(TMsgKey::MS_OpenError)) + "\n" + file + "\n" +
                             reason);
      return false;
    case TWorkspaceLoad::Loaded:
      break;
  }
  SetWorkspace(workspace);
  return true;
}

// Loads a parsed workspace into the scene, shows its canvas settings, and selects its last object
// so the property bar shows that object's settings.
void TFrmTextWatermark::SetWorkspace(const TWorkspace& workspace) {
  {
    // The scene's own changes during loading must not trigger the write-back handlers; the block
    // ends the guard before the selection below.
    TUpdating updating(Updating);
    m_scene->SetWorkspace(workspace);
  }
  ShowCanvasSettings();
  const auto objects = m_scene->Objects();
  if (!objects.empty()) {
    // Selecting after the guard is gone lets selectionChanged reach ImageVect1SelectObject, which
    // fills the bar; with no objects the bar keeps its values.
    m_scene->clearSelection();
    objects.back()->setSelected(true);
  }
}

// Empties the scene and gives it a white, fully transparent canvas of the given size, with black
// as the colour for new text.
void TFrmTextWatermark::NewWorkspace(int width, int height) {
  {
    TUpdating updating(Updating);
    m_scene->Clear();
    m_scene->SetCanvas(width, height, Qt::white, 0);
    ShowPanelColor(Qt::white);
    ShowFontColor(Qt::black);
  }
  ShowCanvasSettings();
}

// Copies the scene's size, opacity and background into the left-bar fields under the guard, so the
// spin boxes' change handler does not send them straight back.
void TFrmTextWatermark::ShowCanvasSettings() {
  TUpdating updating(Updating);
  SpinEditWidth->setValue(m_scene->CanvasWidth());
  SpinEditHeight->setValue(m_scene->CanvasHeight());
  SpinEditTran->setValue(m_scene->Opacity());
  ShowPanelColor(m_scene->Background());
}

// Handler for all three canvas spin boxes; it rebuilds the canvas from the current values of each,
// not only the one that changed.
void TFrmTextWatermark::SpinEditWidthChange() {
  if (Updating) return;
  // Objects keep their canvas coordinates, so they stay where they are.
  m_scene->SetCanvas(SpinEditWidth->value(), SpinEditHeight->value(), m_panelColor, SpinEditTran->value());
}

// Remembers the background colour in m_panelColor, which SpinEditWidthChange and the chooser's
// initial colour use, and paints the panel button with it.
void TFrmTextWatermark::ShowPanelColor(const QColor& color) {
  m_panelColor = color;
  // The panel is its colour; a thicker frame in the highlight colour shows the keyboard.
  PanelColor->setStyleSheet(QString("QPushButton#PanelColor { background-color: %1; border: 1px solid #7a7a7a; }"
                                    "QPushButton#PanelColor:focus { border: 2px solid palette(highlight); }")
                                .arg(color.name()));
  // The colour name, such as "#ffffff", is the panel's accessible description since the button has
  // no text.
  PanelColor->setAccessibleDescription(color.name());
}

// Opens the chooser on the current background; a cancelled choice leaves both the panel and the
// canvas unchanged.
void TFrmTextWatermark::PanelColorClick() {
  if (Updating || !ColorChooser) return;
  const QColor chosen = ColorChooser(this, m_panelColor);
  if (!chosen.isValid()) return;
  ShowPanelColor(chosen);
  m_scene->SetCanvas(m_scene->CanvasWidth(), m_scene->CanvasHeight(), chosen, m_scene->Opacity());
}

// ---------------------------------------------------------------------------------------
// Placing text

void TFrmTextWatermark::BtnAddClick(bool down) {
  // Pressing the button arms placement with a copy of the property bar; releasing it, by hand, by
  // Escape or after a placement, returns the surface to selection.
  if (down) {
    PrepareNewText();
    // The surface takes the keyboard, where Enter places the object.
    m_view->setFocus(Qt::OtherFocusReason);
  } else {
    m_view->SetInteraction(TInteraction::SelectObjects);
  }
}

// Builds the text object a placement will copy: the property bar's current settings at the
// new-object size, with position left for ImageVect1NewObject.
TTextObject TFrmTextWatermark::TemplateFromBar() const {
  TTextObject t;
  t.FontName = FontComboBoxName->currentText();
  t.FontSize = SpinEditFontSize->value();
  t.Color = FontColor();
  t.Bold = BtnBold->isChecked();
  t.Italic = BtnItalic->isChecked();
  t.Underline = BtnfsUnderline->isChecked();
  // Degrees from the box to the stored tenths: 30 becomes 300.
  t.AngleTenths = SpinEditAngle->value() * 10;
  t.Shadow = CheckBoxShadow->isChecked();
  t.Width = kNewObjectWidth;
  t.Height = kNewObjectHeight;
  return t;
}

void TFrmTextWatermark::PrepareNewText() {
  // The template is taken when placement is armed; bar changes made afterwards do not reach it,
  // because with nothing selected they are not applied anywhere.
  m_template = TemplateFromBar();
  m_view->SetInteraction(TInteraction::PutText);
}

void TFrmTextWatermark::ImageVect1NewObject(QPointF at) {
  TTextObject t = m_template;
  t.Left = int(std::lround(at.x()));
  t.Top = int(std::lround(at.y()));
  TTextObjectItem* item = m_scene->AddObject(t);
  // One press of the button places one object.
  BtnAdd->setChecked(false);
  // Releasing the button above also calls SetInteraction through BtnAddClick; setting it again
  // here keeps the mode right when the button was already up.
  m_view->SetInteraction(TInteraction::SelectObjects);
  m_scene->clearSelection();
  item->setSelected(true);
  // The new object takes the typing at once.
  m_view->setFocus(Qt::OtherFocusReason);
  item->BeginEditing();
}

// ---------------------------------------------------------------------------------------
// Properties

void TFrmTextWatermark::ShowFontName(const QString& name) {
  FontComboBoxName->setCurrentFont(QFont(name));
  // The box shows the object's own name, also for a font this system substitutes.
  FontComboBoxName->setEditText(name);
}

// The custom-colour entry has no data, so while it is current the colour reads as black.
QColor TFrmTextWatermark::FontColor() const {
  const QVariant data = ColorComboBoxFont->currentData();
  return data.isValid() ? data.value<QColor>() : QColor(Qt::black);
}

// Selects the colour's item, adding one first when it is not listed; the guard keeps the index
// change from reaching FontColorChosen.
void TFrmTextWatermark::ShowFontColor(const QColor& color) {
  TUpdating updating(Updating);
  int index = ColorComboBoxFont->findData(color);
  if (index < 0) {
    // A colour outside the list joins it, before the entry that asks for another one.
    index = ColorComboBoxFont->count() - 1;
    ColorComboBoxFont->insertItem(index, ColorSwatch(color), color.name(), color);
  }
  ColorComboBoxFont->setCurrentIndex(index);
  // Remembered so that a cancelled custom choice can return the box to it.
  m_lastColorIndex = index;
}

// Handles a pick in the colour box; picking the final entry asks for a colour, starting from the
// last real one, and either adds and selects it or restores the previous pick when nothing is
// chosen.
void TFrmTextWatermark::FontColorChosen(int index) {
  if (Updating) return;
  if (index == ColorComboBoxFont->count() - 1) {
    const QColor chosen = ColorChooser ? ColorChooser(this, ColorComboBoxFont->itemData(m_lastColorIndex).value<QColor>())
                                       : QColor();
    if (!chosen.isValid()) {
      TUpdating updating(Updating);
      ColorComboBoxFont->setCurrentIndex(m_lastColorIndex);
      return;
    }
    ShowFontColor(chosen);
  }
  // For a preset this records the new pick; after a custom choice ShowFontColor has already set it
  // to the inserted item.
  m_lastColorIndex = ColorComboBoxFont->currentIndex();
  FontComboBoxNameChange(kTagColor);
}

// Fills the property bar from the first selected object, under the guard so the controls' handlers
// do not write the values back onto the selection; an empty selection leaves the bar as it was.
void TFrmTextWatermark::ImageVect1SelectObject() {
  const auto& selection = m_scene->Selection();
  if (selection.empty()) return;
  TUpdating updating(Updating);
  const TTextObject p = selection.front()->Properties();
  ShowFontName(p.FontName);
  SpinEditFontSize->setValue(p.FontSize);
  ShowFontColor(p.Color);
  BtnBold->setChecked(p.Bold);
  BtnItalic->setChecked(p.Italic);
  BtnfsUnderline->setChecked(p.Underline);
  // Tenths to whole degrees, rounded: 455 tenths shows as 46.
  SpinEditAngle->setValue(int(std::lround(p.AngleTenths / 10.0)));
  CheckBoxShadow->setChecked(p.Shadow);
}

// Applies one changed setting group to every selected object; with nothing selected the change
// only stays in the bar for the next TemplateFromBar.
void TFrmTextWatermark::FontComboBoxNameChange(int tag) {
  if (Updating) return;
  for (TTextObjectItem* item : m_scene->Selection()) ApplyTextSetting(item, tag);
}

// Rewrites only the group named by the tag, keeping each object's other settings; an unknown tag
// returns without touching the object.
void TFrmTextWatermark::ApplyTextSetting(TTextObjectItem* item, int tag) {
  TTextObject p = item->Properties();
  switch (tag) {
    case kTagName:
      p.FontName = FontComboBoxName->currentText();
      break;
    case kTagSize:
      p.FontSize = SpinEditFontSize->value();
      break;
    case kTagColor:
      p.Color = FontColor();
      break;
    case kTagStyle:
      p.Bold = BtnBold->isChecked();
      p.Italic = BtnItalic->isChecked();
      p.Underline = BtnfsUnderline->isChecked();
      break;
    case kTagAngle:
      p.AngleTenths = SpinEditAngle->value() * 10;
      break;
    case kTagShadow:
      p.Shadow = CheckBoxShadow->isChecked();
      break;
    default:
      return;
  }
  item->SetProperties(p);
}

// Returns true for the keys it handles so the view stops there; other keys go back to the view.
bool TFrmTextWatermark::ImageVect1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // The keyboard's way to everything the mouse does on the surface.
  if (m_view->Interaction() == TInteraction::PutText) {
    // Enter, Return or Space places the object centred on the canvas; when the object is wider or
    // taller than the canvas, max clamps that side's position to 0.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      ImageVect1NewObject(QPointF(std::max(0, (m_scene->CanvasWidth() - kNewObjectWidth) / 2),
                                  std::max(0, (m_scene->CanvasHeight() - kNewObjectHeight) / 2)));
      return true;
    }
    if (key == Qt::Key_Escape) {
      // Releasing the button leaves placement mode through BtnAddClick.
      BtnAdd->setChecked(false);
      return true;
    }
  }
  const auto& selected = m_scene->Selection();
  if (key == Qt::Key_F2 && !selected.empty()) {
    selected.front()->BeginEditing();
    return true;
  }
  // Ctrl+A selects every object, which in turn fills the bar from the first of them.
  if (key == Qt::Key_A && modifiers.testFlag(Qt::ControlModifier)) {
    for (TTextObjectItem* item : m_scene->Objects()) item->setSelected(true);
    return true;
  }
  // Each arrow press moves the selected objects one canvas unit; Delete leaves the step at zero
  // and removes them instead.
  QPoint step;
  switch (key) {
    case Qt::Key_Delete:
      break;
    case Qt::Key_Up:
      step = {0, -1};
      break;
    case Qt::Key_Down:
      step = {0, 1};
      break;
    case Qt::Key_Left:
      step = {-1, 0};
      break;
    case Qt::Key_Right:
      step = {1, 0};
      break;
    default:
      return false;
  }
  // The last selected first; removing takes objects out of the selection as it goes.
  const std::vector<TTextObjectItem*> selection = m_scene->Selection();
  for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
    if (key == Qt::Key_Delete)
      m_scene->RemoveObject(*it);
    else
      (*it)->setPos((*it)->pos() + step);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Zoom, OK, rendering

void TFrmTextWatermark::BtnFitClick() { m_view->ZoomToFit(); }
void TFrmTextWatermark::BtnRealClick() { m_view->SetZoom(1.0); }
// Each press multiplies the zoom by 1.2 or 0.8, so one press of each leaves 0.96 of the starting
// zoom; Real returns exactly to 1.0.
void TFrmTextWatermark::BtnZoomInClick() { m_view->SetZoom(m_view->Zoom() * 1.2); }
void TFrmTextWatermark::BtnZoomOutClick() { m_view->SetZoom(m_view->Zoom() * 0.8); }

// Ends editing on every object before accepting, so text still in an editor is stored in its
// object before rendering.
void TFrmTextWatermark::BtnOkClick() {
  // Typed text stays typed: the object being edited gives it up first.
  for (TTextObjectItem* item : m_scene->Objects()) item->EndEditing();
  accept();
}

// Renders the scene into target in 24-bit-with-alpha form through FromQImage; with no objects and
// zero background opacity there is nothing to show and target is left alone.
bool TFrmTextWatermark::RenderWatermark(TIEBitmap& target) {
  if (m_scene->Objects().empty() && SpinEditTran->value() == 0) return false;
  QString reason;
  // The workspace is saved before rendering when a file is set; a failed save is reported but
  // still renders and returns true.
  if (!m_workspaceFile.isEmpty() && !SaveWorkspaceFile(m_workspaceFile, m_scene->Workspace(), &reason) &&
      MessageResponder)
    MessageResponder(this, QString::fromStdString(Messages().Text(TMsgKey::MS_Error)),
                     m_workspaceFile + "\n" + reason);
  FromQImage(m_scene->Render(), target);
  return true;
}

// ---------------------------------------------------------------------------------------

bool EditTextWatermark(QWidget* parent, const std::string& configDir, const std::string& languageFile,
                       const std::string& languageName, TIEBitmap& picture) {
  // The window's designed font is the Chinese one, so Chinese needs nothing more here.
  (void)languageName;
  // The form lives on the stack for one editing session; settings survive only through the
  // workspace file.
  TFrmTextWatermark form(parent);
  if (TFrmTextWatermark::LanguageApplier) TFrmTextWatermark::LanguageApplier(&form, languageFile);
  // Names are refreshed after the language hook, so they follow any tooltips and captions the
  // language file changed.
  form.RefreshAccessibleNames();
  const QString file = QString::fromStdString(configDir + "Wobj.w");
  form.SetWorkspaceFile(file);
  // Either a missing or an unreadable file leaves a fresh 200 by 50 workspace.
  if (!form.LoadWorkspace(file)) form.NewWorkspace(200, 50);
  if (form.exec() != QDialog::Accepted) return false;
  // Rendering, and with it saving the workspace, happens only after OK.
  return form.RenderWatermark(picture);
}

}  // namespace quodra::ui
