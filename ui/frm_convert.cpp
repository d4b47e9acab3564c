/*
 * Builds and drives the converter's main window: a source list on the left, a preview over four
 * option tabs on the right, a tool bar, menus and a busy panel for runs. currentSettings reads the
 * option controls into a TConversionSettings and showSettings writes one back, raising m_updating
 * so handlers stay quiet; most option handlers end in ComboBoxColorChange, which redraws only the
 * converted preview. Sources arrive through TSourceAdder into TSourceListModel, and M_ConvertClick
 * re-enables commands as the list or run state changes. A run copies settings, rows and watermark
 * into a RunJob and converts on its own QThread; runEnded tidies up on the window's thread.
 */
#include "ui/frm_convert.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QDropEvent>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QtConcurrent/QtConcurrentRun>

#include "engine/settings_store.h"
#include "engine/watermark.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "i18n/messages.h"
#include "image/tioparams.h"
#include "platform/fs.h"
#include "ui/bitmap_image.h"
#include "ui/desktop.h"
#include "i18n/language_file.h"
#include "ui/frm_cus_sel.h"
#include "ui/image_view.h"
#include "ui/language.h"
#include "ui/message_box.h"
#include "ui/open_image_dialog.h"
#include "ui/previewer.h"
#include "ui/radio_group.h"
#include "ui/source_list.h"
#include "ui/text_watermark.h"
#ifdef QUODRA_TEXT_WATERMARK_EDITOR
#include "ui/watermark_editor/frm_text_watermark.h"
#endif

// Resources of a static library register only when asked.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace quodra::ui {

namespace {

// Decodes a std::string as UTF-8 into a QString; every std::string from the settings, formats and
// messages layers passes through here on its way to a control.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The window's pale blue (stored as 0xF6F0E2: blue F6, green F0, red E2).
const QColor kWindowColour(0xE2, 0xF0, 0xF6);
// The two ends of the header strip's vertical gradient, top to bottom.
const QColor kHeaderTop(0xF4, 0xF9, 0xFD);
const QColor kHeaderBottom(0xC9, 0xDF, 0xF2);

// A header strip: a small picture, a caption, and room for controls at its right.
class THeaderStrip : public QFrame {
 public:
  // The strip is 27 pixels high, the same height BtnHideShowClick gives the options panel when it
  // is folded to its header. A null caption leaves only the picture, and the owner adds its
  // controls through layout().
  THeaderStrip(const QString& icon, QLabel* caption, QWidget* parent) : QFrame(parent) {
    setFixedHeight(27);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(6, 2, 4, 2);
    m_layout->setSpacing(5);
    auto* pic = new QLabel(this);
    pic->setPixmap(QIcon(icon).pixmap(16, 16));
    pic->setAccessibleName(QString());
    m_layout->addWidget(pic);
    // The bold font is set on the label itself before it joins the strip, so the label keeps it
    // wherever its text is later replaced.
    if (caption) {
      QFont f = caption->font();
      f.setBold(true);
      caption->setFont(f);
      m_layout->addWidget(caption);
    }
  }
  // Gives the owner the concrete box layout to append controls at the right of the caption; the
  // preview header adds the view list, a stretch and the size label this way.
  QHBoxLayout* layout() const { return m_layout; }

 protected:
  // Replaces the frame's own drawing with a pale-to-deeper blue gradient and a one-pixel rule
  // along the bottom edge.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, kHeaderTop);
    g.setColorAt(1, kHeaderBottom);
    p.fillRect(rect(), g);
    p.setPen(QColor(0xA8, 0xC4, 0xE0));
    p.drawLine(0, height() - 1, width(), height() - 1);
  }

 private:
  QHBoxLayout* m_layout;
};

// The tool bar with its decorative pictures behind the buttons.
class TToolBarPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Paints the gradient, then the banner in a box up to half the width (at most 420) ending 240
  // pixels short of the right edge, and the logo only on panels wider than 760. For an 860-wide
  // bar: w = 420, the banner spans x 200 to 620, and the logo sits at x 560.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0xFB, 0xFD, 0xFF));
    g.setColorAt(1, QColor(0xDD, 0xEB, 0xF8));
    p.fillRect(rect(), g);
    // Function-local statics: each icon is loaded on the first paint and then reused by every
    // later paint.
    static QIcon banner(QStringLiteral(":/icons/banner.svg"));
    const int w = std::min(width() / 2, 420);
    banner.paint(&p, QRect(width() - w - 240, 0, w, height()));
    static QIcon logo(QStringLiteral(":/icons/quodra.svg"));
    if (width() > 760) logo.paint(&p, QRect(width() - 300, 12, 48, 48));
    p.setPen(QColor(0xA8, 0xC4, 0xE0));
    p.drawLine(0, height() - 1, width(), height() - 1);
  }
};

// A 105x65 tool-bar button with its 32-pixel icon above the caption; strong focus lets Tab reach
// it as well as the mouse.
QToolButton* BigButton(const QString& name, const QString& caption, const QString& icon, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(caption);
  b->setIcon(QIcon(icon));
  b->setIconSize(QSize(32, 32));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setFixedSize(105, 65);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

// A picture-only button: its hint is its tool tip and what a screen reader says.
QToolButton* IconButton(const QString& name, const QString& hint, const QString& icon, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(QIcon(icon));
  b->setIconSize(QSize(16, 16));
  SetPictureHint(b, hint);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

// The buddy link makes the caption's mnemonic move focus to its control, and nameComboLists uses
// the same link to find which caption belongs to which combo box.
QLabel* Caption(const QString& name, const QString& text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  if (buddy) l->setBuddy(buddy);
  return l;
}

// Every spin box of the window is made here, so all share accelerated stepping and the keyboard
// rule below.
QSpinBox* Spin(const QString& name, int lo, int hi, int step, int value, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  s->setValue(value);
  s->setAccelerated(true);
  // With keyboard tracking off, typing 150 fires valueChanged once when the edit is committed
  // rather than for 1, 15 and 150, so the preview is not redrawn for each digit.
  s->setKeyboardTracking(false);
  return s;
}

QCheckBox* Check(const QString& name, const QString& text, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}

QComboBox* Combo(const QString& name, const QStringList& items, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

// Controls with neither caption nor hint, and labels the window rewrites, are named for
// UI automation by their component name.
void Describe(QWidget* w) { w->setAccessibleDescription(w->objectName()); }

// Converts the formats layer's lists (compression entries) to Qt strings, keeping their order.
QStringList ToQStringList(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << Q(s);
  return out;
}

// TColor keeps red in the low byte, then green, then blue, so the CSS colour is written from the
// low byte up: 0x00FF8040 gives #4080ff. The second rule draws a 2-pixel highlight border while
// the swatch has focus.
QString SwatchStyle(TColor c) {
  return QStringLiteral("QToolButton#PanelColor { background: #%1%2%3; border: 1px solid #5a7da8; border-radius: 2px; }"
                        "QToolButton#PanelColor:focus { border: 2px solid palette(highlight); }")
      .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

}  // namespace

// ---------------------------------------------------------------------------------------

TFrmConvert::TFrmConvert(const std::string& configDir, const std::string& dataDir, const std::string& languagesDir,
                         QWidget* parent)
    : QMainWindow(parent), m_configDir(configDir), m_dataDir(dataDir), m_languagesDir(languagesDir),
      m_openTitle(QStringLiteral("选择图片文件")) {
  // The resource icons must be registered before any QIcon below names a ':/icons' path.
  InitResources();
  InstallImageViewAccessibility();
  // The other windows take their texts from the same language files.
  const std::string languages = m_languagesDir;
  // The applier captures a copy of the languages folder rather than this window; with an empty
  // folder the other windows keep their built-in texts.
  TFrmCusSel::LanguageApplier = [languages](QWidget* w, const std::string& name) {
    if (!languages.empty()) LoadFormLanguage(w, LanguageFilePath(languages, name));
  };
#ifdef QUODRA_TEXT_WATERMARK_EDITOR
  // The text watermark editor is given the full language file path; an empty path leaves it
  // untranslated.
  TFrmTextWatermark::LanguageApplier = [](QWidget* w, const std::string& file) {
    if (!file.empty()) LoadFormLanguage(w, file);
  };
#endif
  setObjectName(QStringLiteral("FrmConvert"));
  setWindowTitle(QStringLiteral("Quodra图片转换器 %1").arg(QStringLiteral(QUODRA_VERSION)));
  setWindowIcon(QIcon(QStringLiteral(":/icons/quodra.svg")));
  // Set on the window, the font and palette are inherited by every child that does not set its
  // own.
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kWindowColour);
  setPalette(pal);
  // The minimum width of 800 keeps the list usable beside the right panel, which is fixed at 340
  // pixels.
  resize(860, 590);
  setMinimumSize(800, 590);

  // The model and adder must exist before createLeftPanel connects to their signals, and m_host
  // before any run is built in M_StartClick.
  m_model = new TSourceListModel(this);
  m_adder = new TSourceAdder(this);
  m_host = std::make_unique<TWindowRunHost>(*this, this);

  // Actions come first because the menus, the list's popup and the tool bar all reuse or mirror
  // them.
  createActions();
  createMenus();
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("PanelMain"));
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(createToolBar());
  auto* body = new QHBoxLayout;
  body->setContentsMargins(4, 4, 4, 0);
  body->setSpacing(4);
  body->addWidget(createLeftPanel(), 1);
  body->addWidget(createRightPanel(), 0);
  outer->addLayout(body, 1);
  setCentralWidget(central);

  StatusPane = new QLabel(this);
  StatusPane->setObjectName(QStringLiteral("StatusPane"));
  Describe(StatusPane);
  statusBar()->addWidget(StatusPane, 1);
  statusBar()->setSizeGripEnabled(true);

  // These steps need every control in place: the busy panel floats over the central widget,
  // connectOptions and setTabOrder reach into all four tabs, nameComboLists reads the caption
  // buddies, and formCreate fills all controls from saved settings, so it runs last.
  createBusyPanel();
  connectOptions();
  setTabOrder();
  nameComboLists();
  formCreate();
}

// Does nothing until the custom-select window has been opened once; afterwards it follows the
// current caption and language.
void TFrmConvert::RetitleCustomSelect(const QString& caption) {
  if (!m_cusSel) return;
  m_cusSel->setWindowTitle(caption);
  m_cusSel->SetLanguage(m_remembered.Language);
}

void TFrmConvert::nameComboLists() {
  // A combo box's drop-down list is a view of its own for a screen reader: it takes the
  // name of the box's caption.
  const QList<QLabel*> labels = findChildren<QLabel*>();
  // Each combo's list takes the text of the caption whose buddy the combo is; with several matches
  // the last label found wins.
  for (QComboBox* box : findChildren<QComboBox*>()) {
    QString name;
    for (QLabel* l : labels)
      if (l->buddy() == box) name = l->text();
    // The rotation list has no caption label of its own, so it is named after the rotate check
    // box; any combo still without a name falls back to its accessible description, which Describe
    // set to its object name.
    if (box == ComboBoxRote) name = CheckBoxRotate->text();
    if (name.isEmpty()) name = box->accessibleDescription();
    // Colons are dropped and spaces trimmed, so a caption ending in ':' names the list without it.
    name.remove(QLatin1Char(':'));
    box->view()->setAccessibleName(name.trimmed());
  }
}

// A window closed with a run still going ends here: m_host is detached before the blocking wait,
// so the wait does not end before the run's thread has finished.
TFrmConvert::~TFrmConvert() {
  // A run still going when the window goes (the program is ending) stops after its file.
  if (m_runThread) {
    m_host->detach();
    m_runThread->wait();
  }
}

// Looks the key up in the current language's messages at call time, so texts follow a language
// switch.
QString TFrmConvert::msg(TMsgKey key) const { return Q(Messages().Text(key)); }

void TFrmConvert::createActions() {
  // Each action's object name equals its member name, so it can be found by name; an empty icon
  // path leaves the action without a picture.
  auto make = [this](const char* name, const QString& text, const QString& icon = QString()) {
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    if (!icon.isEmpty()) a->setIcon(QIcon(icon));
    return a;
  };
  const QString iAdd = QStringLiteral(":/icons/add.svg"), iFolder = QStringLiteral(":/icons/folder.svg"),
                iStart = QStringLiteral(":/icons/start.svg"), iRemove = QStringLiteral(":/icons/remove.svg"),
                iHome = QStringLiteral(":/icons/home.svg"), iHelp = QStringLiteral(":/icons/help.svg");
  M_AddSourceFiles = make("M_AddSourceFiles", QStringLiteral("添加图片源文件"), iAdd);
  M_AddSourceFiles->setShortcut(QKeySequence::Open);
  M_OpenDFolder = make("M_OpenDFolder", QStringLiteral("打开目的文件夹"), iFolder);
  M_Close = make("M_Close", QStringLiteral("退出"));
  M_Close->setShortcut(QKeySequence::Quit);
  M_SelAll = make("M_SelAll", QStringLiteral("全部选择"));
  M_SelNone = make("M_SelNone", QStringLiteral("全部不选择"));
  M_SelD = make("M_SelD", QStringLiteral("反向选择"));
  M_SelWidth = make("M_SelWidth", QStringLiteral("选择宽度大的源文件"));
  M_SelHeight = make("M_SelHeight", QStringLiteral("选择高度大的源文件"));
  M_SelCus = make("M_SelCus", QStringLiteral("自定义选择"));
  M_DeleteSelected = make("M_DeleteSelected", QStringLiteral("移除选择的源文件"), iRemove);
  M_DeleteAll = make("M_DeleteAll", QStringLiteral("移除所有源文件"));
  M_Start = make("M_Start", QStringLiteral("开始转换"), iStart);
  M_HelpContent = make("M_HelpContent", QStringLiteral("在线帮助"), iHelp);
  M_HelpContent->setShortcut(QKeySequence(Qt::Key_F1));
  // With an application-wide context, F1 opens the help from any window of the program, not only
  // while this one is active.
  M_HelpContent->setShortcutContext(Qt::ApplicationShortcut);
  M_HomePage = make("M_HomePage", QStringLiteral("主页"), iHome);

  // The PM_ actions are the list's context-menu twins of the M_ items: both call the same handlers
  // and M_ConvertClick enables them in step.
  PM_Add = make("PM_Add", QStringLiteral("添加图片源文件"), iAdd);
  PM_SelAll = make("PM_SelAll", QStringLiteral("全部选择"));
  PM_SelNone = make("PM_SelNone", QStringLiteral("全部不选择"));
  PM_SelD = make("PM_SelD", QStringLiteral("反向选择"));
  PM_SelWidth = make("PM_SelWidth", QStringLiteral("选择宽度大的"));
  PM_SelHeight = make("PM_SelHeight", QStringLiteral("选择高度大的"));
  PM_SelCus = make("PM_SelCus", QStringLiteral("自定义选择"));
  PM_Delete = make("PM_Delete", QStringLiteral("移除选择"), iRemove);
  PM_DeleteAll = make("PM_DeleteAll", QStringLiteral("移除所有"));

  // Connects triggered to a member taking no arguments; the signal's checked flag is dropped by
  // the connection.
  auto bind = [this](QAction* a, void (TFrmConvert::*slot)()) { connect(a, &QAction::triggered, this, slot); };
  bind(M_AddSourceFiles, &TFrmConvert::M_AddSourceFilesClick);
  bind(PM_Add, &TFrmConvert::M_AddSourceFilesClick);
  bind(M_OpenDFolder, &TFrmConvert::M_OpenDFolderClick);
  bind(M_Close, &TFrmConvert::M_CloseClick);
  bind(M_SelAll, &TFrmConvert::M_SelAllClick);
  bind(PM_SelAll, &TFrmConvert::M_SelAllClick);
  bind(M_SelNone, &TFrmConvert::M_SelNoneClick);
  bind(PM_SelNone, &TFrmConvert::M_SelNoneClick);
  bind(M_SelD, &TFrmConvert::M_SelDClick);
  bind(PM_SelD, &TFrmConvert::M_SelDClick);
  bind(M_SelWidth, &TFrmConvert::M_SelWidthClick);
  bind(PM_SelWidth, &TFrmConvert::M_SelWidthClick);
  bind(M_SelHeight, &TFrmConvert::M_SelHeightClick);
  bind(PM_SelHeight, &TFrmConvert::M_SelHeightClick);
  bind(M_DeleteSelected, &TFrmConvert::M_DeleteSelectedClick);
  bind(PM_Delete, &TFrmConvert::M_DeleteSelectedClick);
  bind(M_DeleteAll, &TFrmConvert::M_DeleteAllClick);
  bind(PM_DeleteAll, &TFrmConvert::M_DeleteAllClick);
  bind(M_Start, &TFrmConvert::M_StartClick);
  bind(M_HelpContent, &TFrmConvert::M_HelpContentClick);
  bind(M_HomePage, &TFrmConvert::M_HomePageClick);
  bind(M_SelCus, &TFrmConvert::M_SelCusClick);
  bind(PM_SelCus, &TFrmConvert::M_SelCusClick);
}

void TFrmConvert::createMenus() {
  QMenuBar* bar = menuBar();
  M_File = bar->addMenu(QStringLiteral(".   文件"));
  M_File->setObjectName(QStringLiteral("M_File"));
  M_File->addAction(M_AddSourceFiles);
  M_File->addAction(M_OpenDFolder);
  M_File->addSeparator();
  M_File->addAction(M_Close);

  M_Convert = bar->addMenu(QStringLiteral(".   操作"));
  M_Convert->setObjectName(QStringLiteral("M_Convert"));
  for (QAction* a : {M_SelAll, M_SelNone, M_SelD, M_SelWidth, M_SelHeight, M_SelCus}) M_Convert->addAction(a);
  M_Convert->addSeparator();
  M_Convert->addAction(M_DeleteSelected);
  M_Convert->addAction(M_DeleteAll);
  M_Convert->addSeparator();
  M_Convert->addAction(M_Start);
  // Opening the menu recomputes which entries are enabled, since M_ConvertClick reads the list and
  // run state at that moment.
  connect(M_Convert, &QMenu::aboutToShow, this, &TFrmConvert::M_ConvertClick);

  M_Help = bar->addMenu(QStringLiteral(".   帮助"));
  M_Help->setObjectName(QStringLiteral("M_Help"));
  M_Help->addAction(M_HelpContent);
  M_Help->addSeparator();
  M_Help->addAction(M_HomePage);

  PopupMenuList = new QMenu(this);
  PopupMenuList->setObjectName(QStringLiteral("PopupMenuList"));
  PopupMenuList->addAction(PM_Add);
  PopupMenuList->addSeparator();
  for (QAction* a : {PM_SelAll, PM_SelNone, PM_SelD, PM_SelWidth, PM_SelHeight, PM_SelCus}) PopupMenuList->addAction(a);
  PopupMenuList->addSeparator();
  PopupMenuList->addAction(PM_Delete);
  PopupMenuList->addAction(PM_DeleteAll);
  // The list's popup refreshes its entries on opening in the same way as the operations menu.
  connect(PopupMenuList, &QMenu::aboutToShow, this, &TFrmConvert::M_ConvertClick);

  // Starts empty; BuildLanguageMenu fills it in formCreate, and the flag button is disabled there
  // if it stays empty.
  PopupMenuLug = new QMenu(this);
  PopupMenuLug->setObjectName(QStringLiteral("PopupMenuLug"));

  // F10 reaches the menu bar from the keyboard, as on other desktops.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  // Activating the first menu's action opens the file menu, so the whole bar can then be walked
  // with the arrow keys.
  connect(f10, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(M_File->menuAction()); });
}

QWidget* TFrmConvert::createToolBar() {
  PanelBtns = new TToolBarPanel(this);
  PanelBtns->setObjectName(QStringLiteral("PanelBtns"));
  PanelBtns->setFixedHeight(75);
  auto* row = new QHBoxLayout(PanelBtns);
  row->setContentsMargins(6, 5, 6, 5);
  row->setSpacing(2);
  BtnAdd = BigButton(QStringLiteral("BtnAdd"), QStringLiteral("添加图片源文件"), QStringLiteral(":/icons/add.svg"), PanelBtns);
  BtnOpenFolder = BigButton(QStringLiteral("BtnOpenFolder"), QStringLiteral("打开目的文件夹"),
                            QStringLiteral(":/icons/folder.svg"), PanelBtns);
  BtnStartConvert = BigButton(QStringLiteral("BtnStartConvert"), QStringLiteral("开始转换"),
                              QStringLiteral(":/icons/start.svg"), PanelBtns);
  BtnHelp = BigButton(QStringLiteral("BtnHelp"), QStringLiteral("帮 助"), QStringLiteral(":/icons/help.svg"), PanelBtns);
  BtnHomePage = BigButton(QStringLiteral("BtnHomePage"), QStringLiteral("主 页"), QStringLiteral(":/icons/home.svg"), PanelBtns);
  connect(BtnAdd, &QToolButton::clicked, this, &TFrmConvert::M_AddSourceFilesClick);
  connect(BtnOpenFolder, &QToolButton::clicked, this, &TFrmConvert::M_OpenDFolderClick);
  connect(BtnStartConvert, &QToolButton::clicked, this, &TFrmConvert::M_StartClick);
  connect(BtnHelp, &QToolButton::clicked, this, &TFrmConvert::M_HelpContentClick);
  connect(BtnHomePage, &QToolButton::clicked, this, &TFrmConvert::M_HomePageClick);
  row->addWidget(BtnAdd);
  row->addWidget(BtnOpenFolder);
  row->addWidget(BtnStartConvert);
  // The stretch pushes the help and home page buttons to the right end of the bar.
  row->addStretch(1);
  row->addWidget(BtnHelp);
  row->addWidget(BtnHomePage);

  // The language flag sits in the top right corner, over the bar's edge.
  ImageLanguage = new QToolButton(PanelBtns);
  ImageLanguage->setObjectName(QStringLiteral("ImageLanguage"));
  SetPictureHint(ImageLanguage, QStringLiteral("语言切换"));
  ImageLanguage->setIcon(QIcon(QStringLiteral(":/icons/language.svg")));
  ImageLanguage->setIconSize(QSize(18, 13));
  ImageLanguage->setFixedSize(24, 19);
  ImageLanguage->setAutoRaise(true);
  // InstantPopup opens the language menu on any click, and the style sheet hides the arrow a tool
  // button with a menu would otherwise draw.
  ImageLanguage->setPopupMode(QToolButton::InstantPopup);
  ImageLanguage->setMenu(PopupMenuLug);
  ImageLanguage->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  // The flag button sits outside the layout, so the panel's Resize events are filtered to keep it
  // 3 pixels from the right edge (see eventFilter).
  PanelBtns->installEventFilter(this);
  return PanelBtns;
}

QWidget* TFrmConvert::createLeftPanel() {
  PanelLeft = new QFrame(this);
  PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
  auto* v = new QVBoxLayout(PanelLeft);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* caption = new QLabel(QStringLiteral("图片源文件"), PanelLeft);
  caption->setObjectName(QStringLiteral("LabelSource"));
  v->addWidget(new THeaderStrip(QStringLiteral(":/icons/list.svg"), caption, PanelLeft));

  ListViewFiles = new QTreeView(PanelLeft);
  ListViewFiles->setObjectName(QStringLiteral("ListViewFiles"));
  ListViewFiles->setAccessibleName(QStringLiteral("图片源文件"));
  Describe(ListViewFiles);
  ListViewFiles->setModel(m_model);
  // The list is flat with whole-row, multiple selection and no in-place editing; checking rows is
  // a separate state kept by the model.
  ListViewFiles->setRootIsDecorated(false);
  ListViewFiles->setUniformRowHeights(true);
  ListViewFiles->setItemsExpandable(false);
  ListViewFiles->setAllColumnsShowFocus(true);
  ListViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  ListViewFiles->setIconSize(QSize(16, 16));
  ListViewFiles->header()->setStretchLastSection(true);
  ListViewFiles->header()->setSectionsMovable(false);
  ListViewFiles->header()->setSectionsClickable(true);
  // The first two columns start at 120 and 110 pixels; the last column stretches to fill the rest.
  ListViewFiles->header()->resizeSection(0, 120);
  ListViewFiles->header()->resizeSection(1, 110);
  // Key presses on the list reach eventFilter, which maps a bare Delete to removing the checked
  // rows and a bare Insert to adding files.
  ListViewFiles->installEventFilter(this);
  // Files and folders dropped from a file manager arrive as a uri list on the list itself.
  ListViewFiles->setAcceptDrops(true);
  ListViewFiles->viewport()->setAcceptDrops(true);
  ListViewFiles->setDragDropMode(QAbstractItemView::DropOnly);
  // Drag and drop events arrive at the viewport rather than the view, so the viewport is filtered
  // too.
  ListViewFiles->viewport()->installEventFilter(this);
  // No sort arrow shows until the first header click sorts the list.
  ListViewFiles->header()->setSortIndicatorShown(false);
  connect(ListViewFiles->header(), &QHeaderView::sectionClicked, this, &TFrmConvert::ListViewFilesColumnClick);
  // The position arrives in viewport coordinates, so it is mapped from the viewport to open the
  // popup under the pointer.
  connect(ListViewFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuList->popup(ListViewFiles->viewport()->mapToGlobal(at)); });
  // Every change of highlighted rows re-runs the preview choice in ListViewFilesSelectItem.
  connect(ListViewFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TFrmConvert::ListViewFilesSelectItem);
  // Checks changed by a click in the list, the custom-select window or a select command bring the
  // check-all box into line.
  connect(m_model, &TSourceListModel::checksChanged, this, &TFrmConvert::updateSelAllBox);
  // Shortcuts and tool buttons follow the list as the menus do when they open.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(m_model, signal, this, &TFrmConvert::M_ConvertClick);
  connect(m_model, &QAbstractItemModel::modelReset, this, &TFrmConvert::M_ConvertClick);
  connect(m_model, &QAbstractItemModel::dataChanged, this, &TFrmConvert::M_ConvertClick);
  // Rows arrive in batches and are appended as they come; requestDone reports the totals of one
  // add request, which rowsAdded pairs with the oldest entry of m_hadRowsBefore.
  connect(m_adder, &TSourceAdder::rowsRead, this,
          [this](std::vector<TSourceRow> rows) { m_model->appendRows(std::move(rows)); });
  connect(m_adder, &TSourceAdder::requestDone, this, &TFrmConvert::rowsAdded);
  v->addWidget(ListViewFiles, 1);

  // The check-all box sits on the list's header, left of the first column's caption.
  RzCheckBoxSelAll = new QCheckBox(ListViewFiles->header());
  RzCheckBoxSelAll->setObjectName(QStringLiteral("RzCheckBoxSelAll"));
  RzCheckBoxSelAll->setAccessibleName(QStringLiteral("全部选择"));
  // Placed by hand at (4, 2) on the header, outside any layout.
  RzCheckBoxSelAll->move(4, 2);
  RzCheckBoxSelAll->setAutoFillBackground(false);
  connect(RzCheckBoxSelAll, &QCheckBox::clicked, this, [this] {
    // Ignored while setSelAllBox is changing the box, so only the user's clicks check or uncheck
    // rows.
    if (m_selAllGuard) return;
    // A user's click never leads to the mixed state: from mixed it goes to checked.
    RzCheckBoxSelAll->setTristate(false);
    const bool on = RzCheckBoxSelAll->checkState() == Qt::Checked;
    // Every row ends checked when the box ends checked, and every row unchecked otherwise.
    m_model->checkWhere([on](const TSourceRow&) { return on; });
  });
  return PanelLeft;
}

QWidget* TFrmConvert::createRightPanel() {
  PanelRight = new QFrame(this);
  PanelRight->setObjectName(QStringLiteral("PanelRight"));
  PanelRight->setFixedWidth(340);
  auto* v = new QVBoxLayout(PanelRight);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // The three entries are the preview modes 0, 1 and 2: ComboBoxColorChange redraws only in mode
  // 1, and ListViewFilesSelectItem shows nothing in mode 2.
  ComboBoxView = Combo(QStringLiteral("ComboBoxView"), {QStringLiteral("源图"), QStringLiteral("转换后效果"), QStringLiteral("无")},
                       PanelRight);
  Describe(ComboBoxView);
  // Reads N/A until the previewer writes a size through the SizeLabel hook.
  LabelOutputSize = new QLabel(QStringLiteral("N/A"), PanelRight);
  LabelOutputSize->setObjectName(QStringLiteral("LabelOutputSize"));
  LabelOutputSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Describe(LabelOutputSize);
  auto* header = new THeaderStrip(QStringLiteral(":/icons/preview.svg"), nullptr, PanelRight);
  header->layout()->addWidget(ComboBoxView);
  header->layout()->addStretch(1);
  header->layout()->addWidget(LabelOutputSize);
  v->addWidget(header);

  ImagePrev = new TImageView(PanelRight);
  ImagePrev->setObjectName(QStringLiteral("ImagePrev"));
  ImagePrev->setAccessibleName(QStringLiteral("源图"));
  Describe(ImagePrev);
  ImagePrev->setMinimumHeight(120);
  v->addWidget(ImagePrev, 1);
  // The thin preview progress bar floats over the image view instead of taking layout space; it
  // starts hidden and is handed to the previewer.
  PanelProgress = new QFrame(ImagePrev);
  PanelProgress->setObjectName(QStringLiteral("PanelProgress"));
  PanelProgress->setFixedSize(250, 7);
  auto* pl = new QHBoxLayout(PanelProgress);
  pl->setContentsMargins(0, 0, 0, 0);
  ProgressBarPreview = new QProgressBar(PanelProgress);
  ProgressBarPreview->setObjectName(QStringLiteral("ProgressBarPreview"));
  ProgressBarPreview->setRange(0, 100);
  ProgressBarPreview->setTextVisible(false);
  ProgressBarPreview->setAccessibleName(QStringLiteral("ProgressBarPreview"));
  Describe(ProgressBarPreview);
  pl->addWidget(ProgressBarPreview);
  PanelProgress->hide();

  // The previewer pulls its inputs through these callbacks when it draws: the live settings read
  // from the controls, the current watermark snapshot, and whether a bulk update is under way.
  TPreviewer::Hooks hooks;
  hooks.Settings = [this] { return currentSettings(); };
  hooks.Watermark = [this] { return m_watermarkSnapshot; };
  hooks.Updating = [this] { return m_updating > 0; };
  // Puts the current language's size word, then a space, before whatever size text the previewer
  // passes.
  hooks.SizeLabel = [this](const QString& size) { return msg(TMsgKey::MS_Size) + QLatin1Char(' ') + size; };
  m_previewer = new TPreviewer(ImagePrev, LabelOutputSize, PanelProgress, ProgressBarPreview, hooks, this);

  PanelOptions = new QFrame(PanelRight);
  PanelOptions->setObjectName(QStringLiteral("PanelOptions"));
  // 225 pixels with the tabs shown; BtnHideShowClick switches between this and the 27-pixel header
  // alone.
  PanelOptions->setFixedHeight(225);
  auto* ov = new QVBoxLayout(PanelOptions);
  ov->setContentsMargins(0, 0, 0, 0);
  ov->setSpacing(0);
  auto* optCaption = new QLabel(QStringLiteral("转换设置"), PanelOptions);
  optCaption->setObjectName(QStringLiteral("LabelOptions"));
  auto* optHeader = new THeaderStrip(QStringLiteral(":/icons/options.svg"), optCaption, PanelOptions);
  optHeader->layout()->addStretch(1);
  BtnHideShow = IconButton(QStringLiteral("BtnHideShow"), QStringLiteral("隐藏/显示转换设置"),
                           QStringLiteral(":/icons/hide.svg"), optHeader);
  connect(BtnHideShow, &QToolButton::clicked, this, &TFrmConvert::BtnHideShowClick);
  optHeader->layout()->addWidget(BtnHideShow);
  ov->addWidget(optHeader);

  RzPageControl1 = new QTabWidget(PanelOptions);
  RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
  RzPageControl1->setDocumentMode(false);
  RzPageControl1->addTab(createGeneralTab(), QStringLiteral("常规"));
  RzPageControl1->addTab(createSizeTab(), QStringLiteral("尺寸"));
  RzPageControl1->addTab(createEffectTab(), QStringLiteral("效果"));
  RzPageControl1->addTab(createWatermarkTab(), QStringLiteral("水印"));
  // The pages are named TabSheet1 to TabSheet4 in the order they were added.
  for (int i = 0; i < 4; ++i) RzPageControl1->widget(i)->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
  ov->addWidget(RzPageControl1, 1);
  v->addWidget(PanelOptions);
  return PanelRight;
}

QWidget* TFrmConvert::createGeneralTab() {
  auto* page = new QWidget;
  // The grid is kept in m_generalGrid so ComboBoxTypeChange can move the EXIF box between rows 4
  // and 5.
  auto* g = m_generalGrid = new QGridLayout(page);
  g->setContentsMargins(6, 5, 6, 4);
  g->setHorizontalSpacing(5);
  g->setVerticalSpacing(4);

  ComboBoxPath = new QComboBox(page);
  ComboBoxPath->setObjectName(QStringLiteral("ComboBoxPath"));
  // Editable, with no completer and no insertion: a typed folder is not added to the list;
  // runEnded rebuilds the list from m_history after a successful run.
  ComboBoxPath->setEditable(true);
  ComboBoxPath->setCompleter(nullptr);
  ComboBoxPath->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxPath->setMaxVisibleItems(10);
  ComboBoxPath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Describe(ComboBoxPath);
  BtnSelPath = IconButton(QStringLiteral("BtnSelPath"), QStringLiteral("选择文件夹"), QStringLiteral(":/icons/open_small.svg"), page);
  connect(BtnSelPath, &QToolButton::clicked, this, &TFrmConvert::BtnSelPathClick);
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(2);
  pathRow->addWidget(ComboBoxPath, 1);
  pathRow->addWidget(BtnSelPath);
  // Grid rows: 0 the caption and keep-folders box, 1 the path, 2 colour and DPI, 3 output format,
  // 4 the quality or compression list, 5 EXIF or paper.
  g->addWidget(Caption(QStringLiteral("LabelPath"), QStringLiteral("转换文件保存到:"), ComboBoxPath, page), 0, 0, 1, 2);
  CheckBoxKeepFolders = Check(QStringLiteral("CheckBoxKeepFolders"), QStringLiteral("保持文件夹结构"), page);
  g->addWidget(CheckBoxKeepFolders, 0, 2, 1, 2, Qt::AlignRight);
  g->addLayout(pathRow, 1, 0, 1, 4);

  QStringList colours;
  // The position in this list is what currentSettings stores as Color.
  for (int i = 0; i < kColorCount; ++i) colours << QString::fromUtf8(ColorChoice(i).Caption);
  ComboBoxColor = Combo(QStringLiteral("ComboBoxColor"), colours, page);
  Describe(ComboBoxColor);
  CheckBoxDPI = Check(QStringLiteral("CheckBoxDPI"), QStringLiteral("DPI:"), page);
  // DPI runs from 10 to 500 starting at 72, and stays disabled until CheckBoxDPI is ticked.
  SpinEditDPI = Spin(QStringLiteral("SpinEditDPI"), 10, 500, 1, 72, page);
  SpinEditDPI->setAccessibleName(QStringLiteral("DPI"));
  SpinEditDPI->setEnabled(false);
  g->addWidget(Caption(QStringLiteral("LabelColor"), QStringLiteral("颜色:"), ComboBoxColor, page), 2, 0);
  g->addWidget(ComboBoxColor, 2, 1);
  auto* dpiRow = new QHBoxLayout;
  dpiRow->setSpacing(3);
  dpiRow->addWidget(CheckBoxDPI);
  dpiRow->addWidget(SpinEditDPI);
  g->addLayout(dpiRow, 2, 2, 1, 2);

  QStringList formats;
  // The list position is the stored OutputFormat; index 0 gets its own status text and always
  // shows the EXIF box.
  for (int i = 0; i < kOutputFormatCount; ++i) formats << Q(OutputFormatCaption(i));
  ComboBoxType = Combo(QStringLiteral("ComboBoxType"), formats, page);
  ComboBoxType->setMaxVisibleItems(15);
  Describe(ComboBoxType);
  g->addWidget(Caption(QStringLiteral("LabelType"), QStringLiteral("输出格式:"), ComboBoxType, page), 3, 0);
  g->addWidget(ComboBoxType, 3, 1, 1, 3);

  // Starts empty; ComboBoxTypeChange fills it with the entries of the chosen format.
  ComboBoxCom = Combo(QStringLiteral("ComboBoxCom"), {}, page);
  Describe(ComboBoxCom);
  LabelQuality = Caption(QStringLiteral("LabelQuality"), QStringLiteral("品质:"), ComboBoxCom, page);
  LabelCompress = Caption(QStringLiteral("LabelCompress"), QStringLiteral("压缩:"), ComboBoxCom, page);
  // Two captions share one cell through a stacked widget, both buddies of ComboBoxCom: the quality
  // caption for JPEG, the compression caption otherwise. The fixed height matches the combo so
  // swapping them does not shift the row.
  auto* labels = new QStackedWidget(page);
  labels->addWidget(LabelQuality);
  labels->addWidget(LabelCompress);
  labels->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  labels->setFixedHeight(ComboBoxCom->sizeHint().height());
  g->addWidget(labels, 4, 0);
  g->addWidget(ComboBoxCom, 4, 1);
  CheckBoxInOne = Check(QStringLiteral("CheckBoxInOne"), QStringLiteral("合并输出"), page);
  g->addWidget(CheckBoxInOne, 4, 2, 1, 2);
  CheckBoxExif = Check(QStringLiteral("CheckBoxExif"), QStringLiteral("保留EXIF(JPEG)"), page);
  g->addWidget(CheckBoxExif, 5, 0, 1, 2);

  ComboBoxPaper = Combo(QStringLiteral("ComboBoxPaper"), {}, page);
  Describe(ComboBoxPaper);
  LabelPaper = Caption(QStringLiteral("LabelPaper"), QStringLiteral("纸张:"), ComboBoxPaper, page);
  // The margin runs from 0 to 5 and is shown only for PDF, with the cm caption beside it.
  SpinEditMargin = Spin(QStringLiteral("SpinEditMargin"), 0, 5, 1, 0, page);
  LabelMargin = Caption(QStringLiteral("LabelMargin"), QStringLiteral("边距:"), SpinEditMargin, page);
  LabelCm = Caption(QStringLiteral("LabelCm"), QStringLiteral("cm"), nullptr, page);
  auto* paperRow = new QHBoxLayout;
  paperRow->setSpacing(4);
  paperRow->addWidget(LabelPaper);
  paperRow->addWidget(ComboBoxPaper, 1);
  paperRow->addSpacing(6);
  paperRow->addWidget(LabelMargin);
  paperRow->addWidget(SpinEditMargin);
  paperRow->addWidget(LabelCm);
  // Shares row 5 with the EXIF box: ComboBoxTypeChange shows the paper row only for PDF and PS,
  // and the EXIF box only for index 0 and JPEG.
  g->addLayout(paperRow, 5, 0, 1, 4);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  // The stretch in row 6 keeps the option rows packed at the top of the page.
  g->setRowStretch(6, 1);
  m_comLabels = labels;
  return page;
}

QWidget* TFrmConvert::createSizeTab() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(6, 5, 6, 4);
  v->setSpacing(3);
  CheckBoxRotate = Check(QStringLiteral("CheckBoxRotate"), QStringLiteral("旋转"), page);
  ComboBoxRote = Combo(QStringLiteral("ComboBoxRote"),
                       {QStringLiteral("逆时针90度"), QStringLiteral("顺时针90度"), QStringLiteral("180度"),
                        QStringLiteral("垂直翻转"), QStringLiteral("水平翻转")},
                       page);
  Describe(ComboBoxRote);
  // The rotate box is the list's caption; a screen reader names the list after it.
  auto* rotateRow = new QHBoxLayout;
  rotateRow->addWidget(CheckBoxRotate);
  rotateRow->addWidget(ComboBoxRote, 1);
  rotateRow->addStretch(1);
  v->addLayout(rotateRow);

  CheckBoxResize = Check(QStringLiteral("CheckBoxResize"), QStringLiteral("调整大小"), page);
  v->addWidget(CheckBoxResize);
  PanelOptinSize = new QWidget(page);
  PanelOptinSize->setObjectName(QStringLiteral("PanelOptinSize"));
  auto* pv = new QVBoxLayout(PanelOptinSize);
  pv->setContentsMargins(16, 0, 0, 0);
  pv->setSpacing(2);
  // Item 1 switches to the width-and-height page of m_resizePages; item 0, or no choice, shows the
  // percentage page.
  RadioGroupResize = new TRadioGroup(QString(), {QStringLiteral("按比例  "), QStringLiteral("指定尺寸")}, Qt::Horizontal,
                                     PanelOptinSize);
  RadioGroupResize->setObjectName(QStringLiteral("RadioGroupResize"));
  RadioGroupResize->setFlat(true);
  RadioGroupResize->setItemIndex(0);
  pv->addWidget(RadioGroupResize);
  m_resizePages = new QStackedWidget(PanelOptinSize);
  auto* scalePage = new QWidget;
  auto* sh = new QHBoxLayout(scalePage);
  sh->setContentsMargins(0, 0, 0, 0);
  // Percentage runs from 5 to 10000 in steps of 5, starting at 100.
  RzSpinEditScale = Spin(QStringLiteral("RzSpinEditScale"), 5, 10000, 5, 100, scalePage);
  sh->addWidget(Caption(QStringLiteral("LabelScale"), QStringLiteral("比例:"), RzSpinEditScale, scalePage));
  sh->addWidget(RzSpinEditScale);
  sh->addWidget(Caption(QStringLiteral("LabelPercent"), QStringLiteral("%"), nullptr, scalePage));
  sh->addStretch(1);
  auto* sizePage = new QWidget;
  auto* sg = new QGridLayout(sizePage);
  sg->setContentsMargins(0, 0, 0, 0);
  sg->setVerticalSpacing(2);
  // Width and height run from 5 to 10000 in steps of 5, starting at 640 by 480.
  SpinEditWidth = Spin(QStringLiteral("SpinEditWidth"), 5, 10000, 5, 640, sizePage);
  SpinEditHeight = Spin(QStringLiteral("SpinEditHeight"), 5, 10000, 5, 480, sizePage);
  auto* whRow = new QHBoxLayout;
  whRow->addWidget(Caption(QStringLiteral("LabelWidth"), QStringLiteral("宽度:"), SpinEditWidth, sizePage));
  whRow->addWidget(SpinEditWidth);
  whRow->addSpacing(8);
  whRow->addWidget(Caption(QStringLiteral("LabelHeight"), QStringLiteral("高度:"), SpinEditHeight, sizePage));
  whRow->addWidget(SpinEditHeight);
  whRow->addStretch(1);
  sg->addLayout(whRow, 0, 0);
  // Only item 2 shows the fill box and colour swatch, see RadioGroupSizeClick.
  RadioGroupSize = new TRadioGroup(QString(), {QStringLiteral("拉伸 "), QStringLiteral("拉伸剪切 "), QStringLiteral("适合")},
                                   Qt::Horizontal, sizePage);
  RadioGroupSize->setObjectName(QStringLiteral("RadioGroupSize"));
  RadioGroupSize->setFlat(true);
  RadioGroupSize->setItemIndex(0);
  sg->addWidget(RadioGroupSize, 1, 0);
  CheckBoxFill = Check(QStringLiteral("CheckBoxFill"), QStringLiteral("填充空白"), sizePage);
  // A button whose background shows the fill colour through SwatchStyle; clicking it opens a
  // colour dialog.
  PanelColor = new QToolButton(sizePage);
  PanelColor->setObjectName(QStringLiteral("PanelColor"));
  SetPictureHint(PanelColor, QStringLiteral("填充颜色"));
  PanelColor->setFixedSize(36, 18);
  PanelColor->setFocusPolicy(Qt::StrongFocus);
  connect(PanelColor, &QToolButton::clicked, this, &TFrmConvert::PanelColorClick);
  auto* fillRow = new QHBoxLayout;
  fillRow->addWidget(CheckBoxFill);
  fillRow->addWidget(PanelColor);
  fillRow->addStretch(1);
  sg->addLayout(fillRow, 2, 0);
  m_resizePages->addWidget(scalePage);
  m_resizePages->addWidget(sizePage);
  pv->addWidget(m_resizePages);
  v->addWidget(PanelOptinSize);
  v->addStretch(1);
  // The swatch starts at 0, drawn as #000000, until formCreate applies the saved settings.
  setFillColor(0);
  return page;
}

QWidget* TFrmConvert::createEffectTab() {
  auto* page = new QWidget;
  auto* h = new QHBoxLayout(page);
  h->setContentsMargins(6, 5, 6, 4);
  h->setSpacing(8);
  const QStringList items{QStringLiteral("增大"), QStringLiteral("减小"), QStringLiteral("无变化")};
  // Builds a three-choice group with a hidden value box under its buttons; items 0 and 1 show the
  // box, item 2, the default, leaves it hidden. The spin box and label come back through the
  // reference parameters so the members are set.
  auto makeGroup = [&](const QString& name, const QString& title, const QString& spinName, QSpinBox*& spin,
                       QLabel*& valueLabel, const QString& labelName) {
    auto* group = new TRadioGroup(title, items, Qt::Vertical, page);
    group->setObjectName(name);
    group->setItemIndex(2);
    spin = Spin(spinName, 0, 100, 5, 0, group);
    valueLabel = Caption(labelName, QStringLiteral("值:"), spin, group);
    auto* row = new QHBoxLayout;
    row->addWidget(valueLabel);
    row->addWidget(spin);
    row->addStretch(1);
    // The value row is appended to the group's own box layout, below its three buttons.
    static_cast<QBoxLayout*>(group->layout())->addLayout(row);
    // The value box shows only while the group asks for a change.
    valueLabel->hide();
    spin->hide();
    h->addWidget(group, 1, Qt::AlignTop);
    return group;
  };
  RadioGroupBright = makeGroup(QStringLiteral("RadioGroupBright"), QStringLiteral("亮度"),
                               QStringLiteral("SpinEditBrightValue"), SpinEditBrightValue, LabelBrightValue,
                               QStringLiteral("LabelBrightValue"));
  RadioGroupContrast = makeGroup(QStringLiteral("RadioGroupContrast"), QStringLiteral("对比度"),
                                 QStringLiteral("SpinEditContrastValue"), SpinEditContrastValue, LabelContrastValue,
                                 QStringLiteral("LabelContrastValue"));
  // Both value boxes say "值:"; a screen reader tells them apart by their group.
  SpinEditBrightValue->setAccessibleName(QStringLiteral("亮度 值"));
  SpinEditContrastValue->setAccessibleName(QStringLiteral("对比度 值"));
  return page;
}

QWidget* TFrmConvert::createWatermarkTab() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(6, 4, 6, 4);
  v->setSpacing(3);
  auto* top = new QHBoxLayout;
  top->setSpacing(2);
  CheckBoxShuiYin = Check(QStringLiteral("CheckBoxShuiYin"), QStringLiteral("水印"), page);
  BtnSelFile = IconButton(QStringLiteral("BtnSelFile"), QStringLiteral("选择水印图片"), QStringLiteral(":/icons/image_file.svg"), page);
  BtnWriteText = IconButton(QStringLiteral("BtnWriteText"), QStringLiteral("编辑文字水印"), QStringLiteral(":/icons/text.svg"), page);
  BtnSaveWM = IconButton(QStringLiteral("BtnSaveWM"), QStringLiteral("保存为PNG"), QStringLiteral(":/icons/save.svg"), page);
  connect(BtnSelFile, &QToolButton::clicked, this, &TFrmConvert::BtnSelFileClick);
  connect(BtnWriteText, &QToolButton::clicked, this, &TFrmConvert::BtnWriteTextClick);
  connect(BtnSaveWM, &QToolButton::clicked, this, &TFrmConvert::BtnSaveWMClick);
  LabelWmSize = new QLabel(page);
  LabelWmSize->setObjectName(QStringLiteral("LabelWmSize"));
  Describe(LabelWmSize);
  top->addWidget(CheckBoxShuiYin);
  top->addSpacing(8);
  top->addWidget(BtnSelFile);
  top->addWidget(BtnWriteText);
  top->addWidget(BtnSaveWM);
  top->addSpacing(8);
  top->addWidget(LabelWmSize, 1);
  v->addLayout(top);

  m_watermarkBody = new QWidget(page);
  auto* body = new QHBoxLayout(m_watermarkBody);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(6);
  ImageWM = new TImageView(m_watermarkBody);
  ImageWM->setObjectName(QStringLiteral("ImageWM"));
  ImageWM->setAccessibleName(QStringLiteral("水印"));
  Describe(ImageWM);
  ImageWM->setZoomable(false);
  ImageWM->setFixedSize(96, 96);
  ImageWM->setFocusPolicy(Qt::NoFocus);
  auto* wmFrame = new QFrame(m_watermarkBody);
  wmFrame->setFrameShape(QFrame::StyledPanel);
  auto* wf = new QVBoxLayout(wmFrame);
  wf->setContentsMargins(1, 1, 1, 1);
  wf->addWidget(ImageWM);
  body->addWidget(wmFrame, 0, Qt::AlignTop);

  GroupBoxPos = new QGroupBox(QStringLiteral("位置"), m_watermarkBody);
  GroupBoxPos->setObjectName(QStringLiteral("GroupBoxPos"));
  auto* pg = new QGridLayout(GroupBoxPos);
  pg->setContentsMargins(6, 4, 6, 4);
  pg->setSpacing(2);
  // Buttons get ids 1 to 9, row by row from the top left; checkedId returns that id, or -1 when no
  // button is checked.
  m_positions = new QButtonGroup(this);
  m_positions->setExclusive(true);
  static const char* const kPlaces[9] = {"左上", "上", "右上", "左", "中", "右", "左下", "下", "右下"};
  for (int i = 0; i < 9; ++i) {
    auto* b = new QToolButton(GroupBoxPos);
    b->setObjectName(QStringLiteral("BtnPos%1").arg(i + 1));
    b->setCheckable(true);
    b->setFixedSize(22, 22);
    b->setIconSize(QSize(14, 14));
    SetPictureHint(b, QString::fromUtf8(kPlaces[i]));
    b->setFocusPolicy(Qt::StrongFocus);
    // The tag repeats the id, 1 to 9, on the button itself.
    b->setProperty("tag", i + 1);
    BtnPos[i] = b;
    m_positions->addButton(b, i + 1);
    pg->addWidget(b, i / 3, i % 3);
  }
  // idClicked passes the clicked button's id straight to BtnPos1Click as the position.
  connect(m_positions, &QButtonGroup::idClicked, this, &TFrmConvert::BtnPos1Click);
  body->addWidget(GroupBoxPos, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  GroupBoxMargin = new QGroupBox(QStringLiteral("边距"), m_watermarkBody);
  GroupBoxMargin->setObjectName(QStringLiteral("GroupBoxMargin"));
  auto* mg = new QGridLayout(GroupBoxMargin);
  mg->setContentsMargins(6, 2, 6, 2);
  mg->setVerticalSpacing(2);
  RzSpinEditLR = Spin(QStringLiteral("RzSpinEditLR"), 0, 500, 5, 0, GroupBoxMargin);
  RzSpinEditTB = Spin(QStringLiteral("RzSpinEditTB"), 0, 500, 5, 0, GroupBoxMargin);
  mg->addWidget(Caption(QStringLiteral("LabelX"), QStringLiteral("X:"), RzSpinEditLR, GroupBoxMargin), 0, 0);
  mg->addWidget(RzSpinEditLR, 0, 1);
  mg->addWidget(Caption(QStringLiteral("LabelY"), QStringLiteral("Y:"), RzSpinEditTB, GroupBoxMargin), 0, 2);
  mg->addWidget(RzSpinEditTB, 0, 3);
  right->addWidget(GroupBoxMargin);
  // Opacity runs from 0 to 255 and starts at 255; the watermark scale runs from 10 to 1000
  // percent, starting at 100.
  RzSpinEditTrans = Spin(QStringLiteral("RzSpinEditTrans"), 0, 255, 5, 255, m_watermarkBody);
  RzSpinEditTrans->setToolTip(QStringLiteral("0 - 255"));
  RzSpinEditWMScale = Spin(QStringLiteral("RzSpinEditWMScale"), 10, 1000, 10, 100, m_watermarkBody);
  auto* tg = new QGridLayout;
  tg->setVerticalSpacing(2);
  tg->addWidget(Caption(QStringLiteral("LabelTrans"), QStringLiteral("透明度:"), RzSpinEditTrans, m_watermarkBody), 0, 0);
  tg->addWidget(RzSpinEditTrans, 0, 1);
  tg->addWidget(Caption(QStringLiteral("LabelWMScale"), QStringLiteral("比例:"), RzSpinEditWMScale, m_watermarkBody), 1, 0);
  tg->addWidget(RzSpinEditWMScale, 1, 1);
  tg->addWidget(Caption(QStringLiteral("LabelWMPercent"), QStringLiteral("%"), nullptr, m_watermarkBody), 1, 2);
  tg->setColumnStretch(3, 1);
  right->addLayout(tg);
  right->addStretch(1);
  body->addLayout(right, 1);
  v->addWidget(m_watermarkBody, 1);
  return page;
}

void TFrmConvert::createBusyPanel() {
  // A child of the central widget, not of any layout, so it floats above the panels;
  // placeBusyPanel centres it.
  PanelState = new QFrame(centralWidget());
  PanelState->setObjectName(QStringLiteral("PanelState"));
  PanelState->setFrameShape(QFrame::Panel);
  PanelState->setFrameShadow(QFrame::Raised);
  PanelState->setAutoFillBackground(true);
  PanelState->setFixedSize(280, 80);
  PanelState->setStyleSheet(QStringLiteral(
      "QFrame#PanelState { background: #f7fbff; border: 1px solid #5a7da8; border-radius: 4px; }"));
  auto* v = new QVBoxLayout(PanelState);
  v->setContentsMargins(10, 6, 10, 6);
  v->setSpacing(4);
  LabelState = new QLabel(QStringLiteral("正在转换..."), PanelState);
  LabelState->setObjectName(QStringLiteral("LabelState"));
  LabelState->setTextFormat(Qt::PlainText);
  LabelState->setMinimumWidth(10);
  Describe(LabelState);
  ProgressBarDo = new QProgressBar(PanelState);
  ProgressBarDo->setObjectName(QStringLiteral("ProgressBarDo"));
  ProgressBarDo->setAccessibleName(QStringLiteral("ProgressBarDo"));
  Describe(ProgressBarDo);
  ProgressBarDo->setTextVisible(false);
  ProgressBarDo->setFixedHeight(14);
  BtnCancel = new QPushButton(QStringLiteral("取消"), PanelState);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnCancel, &QPushButton::clicked, this, &TFrmConvert::BtnCancelClick);
  auto* row = new QHBoxLayout;
  row->addWidget(ProgressBarDo, 1);
  row->addWidget(BtnCancel);
  v->addWidget(LabelState);
  v->addLayout(row);
  PanelState->hide();
  // Escape cancels only while focus is inside the panel; showRunState puts focus on the Cancel
  // button for that.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), PanelState);
  esc->setContext(Qt::WidgetWithChildrenShortcut);
  connect(esc, &QShortcut::activated, this, &TFrmConvert::BtnCancelClick);
}

void TFrmConvert::connectOptions() {
  // Handlers hang on the value signals, so that a change made in any way (mouse, keyboard,
  // the program, a language switch) is handled; `m_updating` keeps bulk changes quiet.
  auto refresh = [this] { ComboBoxColorChange(); };
  // The type handler first rebuilds the format controls, then redraws, so the preview sees the new
  // compression list.
  connect(ComboBoxType, &QComboBox::currentIndexChanged, this, [this] {
    ComboBoxTypeChange();
    ComboBoxColorChange();
  });
  connect(ComboBoxCom, &QComboBox::currentIndexChanged, this, &TFrmConvert::ComboBoxComChange);
  connect(ComboBoxColor, &QComboBox::currentIndexChanged, this, refresh);
  connect(CheckBoxDPI, &QCheckBox::toggled, this, &TFrmConvert::CheckBoxDPIClick);
  connect(CheckBoxInOne, &QCheckBox::toggled, this, &TFrmConvert::showFormatStatus);
  connect(CheckBoxKeepFolders, &QCheckBox::toggled, this, &TFrmConvert::showFormatStatus);
  connect(CheckBoxRotate, &QCheckBox::toggled, this, &TFrmConvert::CheckBoxRotateClick);
  connect(ComboBoxRote, &QComboBox::currentIndexChanged, this, refresh);
  connect(CheckBoxResize, &QCheckBox::toggled, this, &TFrmConvert::CheckBoxResizeClick);
  connect(RadioGroupResize, &TRadioGroup::itemIndexChanged, this, &TFrmConvert::RadioGroupResizeClick);
  connect(RadioGroupSize, &TRadioGroup::itemIndexChanged, this, &TFrmConvert::RadioGroupSizeClick);
  connect(RadioGroupBright, &TRadioGroup::itemIndexChanged, this, &TFrmConvert::RadioGroupBrightClick);
  connect(RadioGroupContrast, &TRadioGroup::itemIndexChanged, this, &TFrmConvert::RadioGroupContrastClick);
  for (QSpinBox* s : {RzSpinEditScale, SpinEditWidth, SpinEditHeight, SpinEditBrightValue, SpinEditContrastValue,
                      RzSpinEditTrans, RzSpinEditWMScale, RzSpinEditLR, RzSpinEditTB})
    connect(s, &QSpinBox::valueChanged, this, refresh);
  connect(CheckBoxFill, &QCheckBox::toggled, this, refresh);
  connect(CheckBoxShuiYin, &QCheckBox::toggled, this, &TFrmConvert::CheckBoxShuiYinClick);
  // Switching the view mode redraws when a row's preview is held, and clears the view otherwise.
  connect(ComboBoxView, &QComboBox::currentIndexChanged, this, [this](int mode) {
    m_previewer->setMode(mode);
    if (m_previewSource) m_previewer->redraw();
    else m_previewer->clear();
  });
}

void TFrmConvert::setTabOrder() {
  QWidget* order[] = {BtnAdd, BtnOpenFolder, BtnStartConvert, BtnHelp, BtnHomePage, ImageLanguage, RzCheckBoxSelAll,
                      ListViewFiles, ComboBoxView, ImagePrev, BtnHideShow, RzPageControl1,
                      ComboBoxPath, BtnSelPath, CheckBoxKeepFolders, ComboBoxColor, CheckBoxDPI, SpinEditDPI, ComboBoxType, ComboBoxCom,
                      CheckBoxInOne, CheckBoxExif, ComboBoxPaper, SpinEditMargin,
                      CheckBoxRotate, ComboBoxRote, CheckBoxResize, RadioGroupResize->button(0),
                      RadioGroupResize->button(1), RzSpinEditScale, SpinEditWidth, SpinEditHeight,
                      RadioGroupSize->button(0), RadioGroupSize->button(1), RadioGroupSize->button(2), CheckBoxFill,
                      PanelColor, RadioGroupBright->button(0), RadioGroupBright->button(1),
                      RadioGroupBright->button(2), SpinEditBrightValue, RadioGroupContrast->button(0),
                      RadioGroupContrast->button(1), RadioGroupContrast->button(2), SpinEditContrastValue,
                      CheckBoxShuiYin, BtnSelFile, BtnWriteText, BtnSaveWM};
  // Each call links one widget to the next, so consecutive pairs build the whole sequence from the
  // tool bar to BtnSaveWM.
  for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  QWidget* last = BtnSaveWM;
  // After BtnSaveWM the nine position buttons follow in id order, then the margin, opacity and
  // scale boxes.
  for (QToolButton* b : BtnPos) {
    QWidget::setTabOrder(last, b);
    last = b;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{RzSpinEditLR, RzSpinEditTB, RzSpinEditTrans, RzSpinEditWMScale}) {
    QWidget::setTabOrder(last, w);
    last = w;
  }
}

// ---- settings <-> controls ----

TConversionSettings TFrmConvert::currentSettings() const {
  // Starts from m_remembered, so fields with no control here, such as Language, the last folders
  // and the remembered compression indexes, carry over unchanged.
  TConversionSettings s = m_remembered;
  s.OutputFormat = ComboBoxType->currentIndex();
  s.Color = ComboBoxColor->currentIndex();
  s.SetDPI = CheckBoxDPI->isChecked();
  s.DPI = SpinEditDPI->value();
  s.KeepExif = CheckBoxExif->isChecked();
  s.Paper = ComboBoxPaper->currentText().toStdString();
  s.Margin = SpinEditMargin->value();
  s.MergeOutput = CheckBoxInOne->isChecked();
  s.Rotate = CheckBoxRotate->isChecked();
  s.Rotation = ComboBoxRote->currentIndex();
  s.Resize = CheckBoxResize->isChecked();
  s.ResizeMode = RadioGroupResize->itemIndex();
  s.Percentage = RzSpinEditScale->value();
  s.SizeMode = RadioGroupSize->itemIndex();
  s.ResizeWidth = SpinEditWidth->value();
  s.ResizeHeight = SpinEditHeight->value();
  s.Fill = CheckBoxFill->isChecked();
  s.FillColor = m_fillColor;
  s.Brightness = RadioGroupBright->itemIndex();
  s.BrightnessValue = SpinEditBrightValue->value();
  s.Contrast = RadioGroupContrast->itemIndex();
  s.ContrastValue = SpinEditContrastValue->value();
  s.Watermark = CheckBoxShuiYin->isChecked();
  // -1 when no position button is checked.
  s.WatermarkPosition = selectedWatermarkPosition();
  s.WatermarkMarginX = RzSpinEditLR->value();
  s.WatermarkMarginY = RzSpinEditTB->value();
  s.WatermarkOpacity = RzSpinEditTrans->value();
  s.WatermarkScale = RzSpinEditWMScale->value();
  s.PreviewMode = ComboBoxView->currentIndex();
  // The destination is whatever text is in the edit, typed or picked.
  s.Destination = ComboBoxPath->currentText().toStdString();
  s.KeepFolders = CheckBoxKeepFolders->isChecked();
  return s;
}

void TFrmConvert::showSettings(const TConversionSettings& s) {
  // Raised for the whole call, so handlers fired by the setters neither redraw the preview nor
  // overwrite remembered compression indexes.
  ++m_updating;
  // m_remembered is replaced first because ComboBoxTypeChange reads the remembered compression
  // index from it.
  m_remembered = s;
  ComboBoxView->setCurrentIndex(s.PreviewMode);
  m_previewer->setMode(s.PreviewMode);
  ComboBoxColor->setCurrentIndex(s.Color);
  CheckBoxDPI->setChecked(s.SetDPI);
  SpinEditDPI->setValue(s.DPI);
  // Handlers are called directly because a setter that leaves a value unchanged emits no signal,
  // yet the enabled and visible states must still follow.
  CheckBoxDPIClick();
  ComboBoxType->setCurrentIndex(s.OutputFormat);
  ComboBoxTypeChange();
  CheckBoxExif->setChecked(s.KeepExif);
  SpinEditMargin->setValue(s.Margin);
  CheckBoxInOne->setChecked(s.MergeOutput);
  CheckBoxKeepFolders->setChecked(s.KeepFolders);
  CheckBoxRotate->setChecked(s.Rotate);
  ComboBoxRote->setCurrentIndex(s.Rotation);
  CheckBoxRotateClick();
  CheckBoxResize->setChecked(s.Resize);
  RadioGroupResize->setItemIndex(s.ResizeMode);
  RzSpinEditScale->setValue(s.Percentage);
  RadioGroupSize->setItemIndex(s.SizeMode);
  SpinEditWidth->setValue(s.ResizeWidth);
  SpinEditHeight->setValue(s.ResizeHeight);
  CheckBoxFill->setChecked(s.Fill);
  setFillColor(s.FillColor);
  CheckBoxResizeClick();
  RadioGroupSizeClick();
  RadioGroupBright->setItemIndex(s.Brightness);
  SpinEditBrightValue->setValue(s.BrightnessValue);
  RadioGroupContrast->setItemIndex(s.Contrast);
  SpinEditContrastValue->setValue(s.ContrastValue);
  RadioGroupBrightClick();
  RadioGroupContrastClick();
  RzSpinEditLR->setValue(s.WatermarkMarginX);
  RzSpinEditTB->setValue(s.WatermarkMarginY);
  RzSpinEditTrans->setValue(s.WatermarkOpacity);
  RzSpinEditWMScale->setValue(s.WatermarkScale);
  CheckBoxShuiYin->setChecked(s.Watermark);
  CheckBoxShuiYinClick();
  // Positions 1 to 9 check their button; any other value clears the checked one.
  if (s.WatermarkPosition >= 1 && s.WatermarkPosition <= 9) {
    BtnPos[s.WatermarkPosition - 1]->setChecked(true);
    BtnPos1Click(s.WatermarkPosition);
  } else if (QAbstractButton* b = m_positions->checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
    // uncheck and restored after.
    m_positions->setExclusive(false);
    b->setChecked(false);
    m_positions->setExclusive(true);
    BtnPos1Click(-1);
  }
  --m_updating;
}

void TFrmConvert::ComboBoxTypeChange() {
  const int type = ComboBoxType->currentIndex();
  // No selection (-1) gives an empty caption, which matches no format below.
  const QString caption = type >= 0 ? Q(OutputFormatCaption(type)) : QString();
  // Formats are recognised by their list caption, for example 'PDF (*.pdf)', so these strings must
  // match OutputFormatCaption exactly.
  auto is = [&](const char* c) { return caption == QLatin1String(c); };
  const bool pdf = is("PDF (*.pdf)"), ps = is("PS (*.ps)"), tiff = is("TIFF (*.tif)"), dcx = is("DCX (*.dcx)");
  const bool jpeg = is("JPEG (*.jpg)");
  const bool compress = is("PNG (*.png)") || tiff || is("JP2 (*.jp2)") || is("J2K (*.j2k)") || pdf || ps;
  // The merge box shows only for PDF, PS, TIFF and DCX.
  CheckBoxInOne->setVisible(pdf || ps || tiff || dcx);
  ComboBoxPaper->setVisible(pdf || ps);
  LabelPaper->setVisible(pdf || ps);
  SpinEditMargin->setVisible(pdf);
  LabelMargin->setVisible(pdf);
  LabelCm->setVisible(pdf);
  // The list shows for JPEG, captioned as quality, and for the compression formats PNG, TIFF, JP2,
  // J2K, PDF and PS, captioned as compression.
  const bool list = jpeg || compress;
  m_comLabels->setCurrentWidget(jpeg ? LabelQuality : LabelCompress);
  m_comLabels->setVisible(list);
  ComboBoxCom->setVisible(list);
  // The EXIF box sits below the list, or in its place when there is none.
  CheckBoxExif->setVisible(type == 0 || jpeg);
  // Index 0 has no list, so its EXIF box moves up to row 4; JPEG keeps it on row 5 under the
  // quality list.
  m_generalGrid->removeWidget(CheckBoxExif);
  if (list) m_generalGrid->addWidget(CheckBoxExif, 5, 0, 1, 2);
  else m_generalGrid->addWidget(CheckBoxExif, 4, 0, 1, 2);
  if (list) {
    ++m_updating;
    // Blocking signals and raising m_updating keep the clear and refill from storing a remembered
    // index or redrawing.
    const QSignalBlocker block(ComboBoxCom);
    ComboBoxCom->clear();
    ComboBoxCom->addItems(ToQStringList(CompressionEntries(type)));
    // RememberedIndex picks its slot by OutputFormat, so the format is set before it is read.
    m_remembered.OutputFormat = type;
    const int* index = m_remembered.RememberedIndex();
    // A missing or out-of-range remembered index leaves no entry selected (-1).
    ComboBoxCom->setCurrentIndex(index && *index >= 0 && *index < ComboBoxCom->count() ? *index : -1);
    --m_updating;
  }
  showFormatStatus();
}

void TFrmConvert::showFormatStatus() {
  const int type = ComboBoxType->currentIndex();
  const std::string& caption = OutputFormatCaption(type);
  QString status;
  // Merging counts only when its box is ticked and the format offers it.
  const bool merged = CheckBoxInOne->isChecked() && (caption == "PDF (*.pdf)" || caption == "PS (*.ps)" ||
                                                      caption == "TIFF (*.tif)" || caption == "DCX (*.dcx)");
  // The first match wins: merging with kept folders, then index 0, GIF and PDF; any other case
  // shows the ready text. A merged PDF with kept folders shows the merged-flat text, not the PDF
  // one.
  if (merged && CheckBoxKeepFolders->isChecked()) status = msg(TMsgKey::MS_MergedFlat);
  else if (type == 0) status = msg(TMsgKey::MS_ForOriginal);
  else if (caption == "GIF (*.gif)") status = msg(TMsgKey::MS_ForGif);
  else if (caption == "PDF (*.pdf)") status = msg(TMsgKey::MS_ForPDF);
  setStatusText(status.isEmpty() ? msg(TMsgKey::MS_Ready) : status);
}

void TFrmConvert::ComboBoxComChange() {
  // Ignored during bulk updates, when refilling the list would otherwise store a value the user
  // never chose.
  if (m_updating) return;
  m_remembered.OutputFormat = ComboBoxType->currentIndex();
  // The choice is stored per format, so switching formats and back brings it back.
  if (int* index = m_remembered.RememberedIndex()) *index = ComboBoxCom->currentIndex();
  ComboBoxColorChange();
}

void TFrmConvert::CheckBoxDPIClick() { SpinEditDPI->setEnabled(CheckBoxDPI->isChecked()); }

void TFrmConvert::CheckBoxRotateClick() {
  ComboBoxRote->setVisible(CheckBoxRotate->isChecked());
  ComboBoxColorChange();
}

void TFrmConvert::CheckBoxResizeClick() {
  PanelOptinSize->setVisible(CheckBoxResize->isChecked());
  // Showing the size options also brings the page and preview into line with the current resize
  // choice.
  RadioGroupResizeClick();
}

void TFrmConvert::RadioGroupResizeClick() {
  // Any choice other than 1, including -1 for none, shows the percentage page.
  m_resizePages->setCurrentIndex(RadioGroupResize->itemIndex() == 1 ? 1 : 0);
  ComboBoxColorChange();
}

void TFrmConvert::RadioGroupSizeClick() {
  const bool fit = RadioGroupSize->itemIndex() == 2;
  // The fill box and swatch show only for item 2.
  CheckBoxFill->setVisible(fit);
  PanelColor->setVisible(fit);
  ComboBoxColorChange();
}

namespace {
// The value box and its label show only while the group asks for a change (increase or decrease).
void ShowValueFor(const TRadioGroup* group, QWidget* value, QWidget* label) {
  const bool show = group->itemIndex() == 0 || group->itemIndex() == 1;
  value->setVisible(show);
  label->setVisible(show);
}
}  // namespace

void TFrmConvert::RadioGroupBrightClick() {
  ShowValueFor(RadioGroupBright, SpinEditBrightValue, LabelBrightValue);
  ComboBoxColorChange();
}

void TFrmConvert::RadioGroupContrastClick() {
  ShowValueFor(RadioGroupContrast, SpinEditContrastValue, LabelContrastValue);
  ComboBoxColorChange();
}

void TFrmConvert::setFillColor(TColor color) {
  // Only the low 24 bits are kept: 0xFF123456 becomes 0x123456.
  m_fillColor = color & 0xFFFFFFu;
  PanelColor->setStyleSheet(SwatchStyle(m_fillColor));
}

void TFrmConvert::PanelColorClick() {
  // Red comes from the low byte, green from the next, blue from the third, the same layout
  // SwatchStyle writes.
  const QColor start(int(m_fillColor & 0xFF), int((m_fillColor >> 8) & 0xFF), int((m_fillColor >> 16) & 0xFF));
  const QColor chosen = QColorDialog::getColor(start, this, PanelColor->toolTip());
  // A cancelled dialog returns an invalid colour and leaves the fill unchanged; the preview is
  // refreshed either way.
  if (chosen.isValid()) setFillColor(TColor(chosen.red()) | (TColor(chosen.green()) << 8) | (TColor(chosen.blue()) << 16));
  ComboBoxColorChange();
}

void TFrmConvert::ComboBoxColorChange() {
  // Redraws only outside bulk updates, in view mode 1 and with a source row held; the previewer
  // reads the settings itself through its hooks.
  if (m_updating || m_previewer->mode() != 1 || !m_previewSource) return;
  m_previewer->redraw();
}

// ---- watermark tab ----

void TFrmConvert::CheckBoxShuiYinClick() {
  const bool on = CheckBoxShuiYin->isChecked();
  // The watermark buttons, size label and body show only while the watermark is on.
  for (QWidget* w : std::initializer_list<QWidget*>{BtnSelFile, BtnWriteText, BtnSaveWM, LabelWmSize, m_watermarkBody})
    w->setVisible(on);
  ComboBoxColorChange();
}

int TFrmConvert::selectedWatermarkPosition() const { return m_positions->checkedId(); }

void TFrmConvert::BtnPos1Click(int position) {
  // The marker picture shows only on the button whose id equals the position; -1 clears all nine.
  for (int i = 0; i < 9; ++i) BtnPos[i]->setIcon(i + 1 == position ? QIcon(QStringLiteral(":/icons/marker.svg")) : QIcon());
  // Each margin box is enabled according to the chosen position.
  RzSpinEditTB->setEnabled(WatermarkYMarginEnabled(position));
  RzSpinEditLR->setEnabled(WatermarkXMarginEnabled(position));
  // Zeroing a disabled margin is a bulk change, so m_updating stops each setValue from redrawing;
  // the single redraw follows.
  ++m_updating;
  if (!RzSpinEditTB->isEnabled()) RzSpinEditTB->setValue(0);
  if (!RzSpinEditLR->isEnabled()) RzSpinEditLR->setValue(0);
  --m_updating;
  ComboBoxColorChange();
}

void TFrmConvert::updateWatermarkSizeLabel() {
  // Shows N/A without a watermark, otherwise width by height, e.g. 200x50.
  const QString size = m_watermark.IsEmpty() ? QStringLiteral("N/A")
                                             : QStringLiteral("%1x%2").arg(m_watermark.Width()).arg(m_watermark.Height());
  LabelWmSize->setText(msg(TMsgKey::MS_Size) + QLatin1Char(' ') + size);
}

void TFrmConvert::setWatermarkPicture(const TIEBitmap& picture) {
  if (picture.IsEmpty()) m_watermark.Clear();
  else m_watermark.Assign(picture);
  // A new bitmap is made each time and the previous snapshot is never written to, so anything
  // still holding the old pointer sees it unchanged; an empty watermark gives an empty bitmap, not
  // a null pointer.
  auto snapshot = std::make_shared<TIEBitmap>();
  if (!m_watermark.IsEmpty()) snapshot->Assign(m_watermark);
  m_watermarkSnapshot = snapshot;
  // An empty watermark gives an empty QImage, which clears the small view.
  ImageWM->setPicture(ToQImage(m_watermark));
  updateWatermarkSizeLabel();
}

void TFrmConvert::BtnSelFileClick() {
  // Starts in the folder of the last watermark and offers GIF, JPEG, BMP and PNG files.
  const QString file = QFileDialog::getOpenFileName(
      this, m_openTitle, Q(m_remembered.LastWatermarkFolder),
      QStringLiteral("(*.gif;*.jpg;*.jpeg;*.bmp;*.png) (*.gif *.jpg *.jpeg *.bmp *.png)"));
  if (file.isEmpty()) return;
  loadWatermarkFile(file);
}

void TFrmConvert::loadWatermarkFile(const QString& file) {
  // The folder is remembered with a trailing '/', as the last-folder settings are kept.
  m_remembered.LastWatermarkFolder = QFileInfo(file).absolutePath().toStdString() + "/";
  // The button stays disabled and the cursor busy until the load ends, so a second load cannot
  // start meanwhile.
  BtnSelFile->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // Read off the window's thread: a watermark picture may be a large photo.
  auto* watcher = new QFutureWatcher<std::shared_ptr<TIEBitmap>>(this);
  // The watcher lives on the window's thread, so finished runs there and the controls are touched
  // only from that thread.
  connect(watcher, &QFutureWatcher<std::shared_ptr<TIEBitmap>>::finished, this, [this, watcher] {
    std::shared_ptr<TIEBitmap> picture = watcher->result();
    watcher->deleteLater();
    BtnSelFile->setEnabled(true);
    unsetCursor();
    // A null result means the load failed: the watermark is cleared and an error box is shown.
    if (picture) {
      setWatermarkPicture(*picture);
    } else {
      setWatermarkPicture(TIEBitmap());
      ShowBox(this, TBoxKind::ErrorNoIcon, msg(TMsgKey::MS_Error), msg(TMsgKey::MS_OpenError));
    }
    ComboBoxColorChange();
    // Emitted after a failed load as well as after a successful one.
    Q_EMIT watermarkLoaded();
  });
  const std::string path = file.toStdString();
  // The worker captures the path by value and builds its own TImageIO and bitmap, sharing nothing
  // with the window; any exception becomes a null result.
  watcher->setFuture(QtConcurrent::run([path]() -> std::shared_ptr<TIEBitmap> {
    auto picture = std::make_shared<TIEBitmap>();
    TImageIO io;
    io.AttachedBitmap(picture.get());
    try {
      // Only a load that succeeded, was not aborted and gave a non-empty bitmap counts.
      if (io.LoadFromFile(path, true) && !io.Aborting && !picture->IsEmpty()) return picture;
    } catch (...) {
    }
    return nullptr;
  }));
}

void TFrmConvert::BtnWriteTextClick() {
#ifdef QUODRA_TEXT_WATERMARK_EDITOR
  TIEBitmap picture;
  const std::string languageFile = m_languageFile;
  // Only an edit that returns true replaces the watermark; cancelling keeps the current one.
  if (EditTextWatermark(this, m_configDir, languageFile, m_remembered.Language, picture)) {
    setWatermarkPicture(picture);
    ComboBoxColorChange();
  }
#endif
}

void TFrmConvert::BtnSaveWMClick() {
  // With no watermark there is nothing to save, and no dialog opens.
  if (m_watermark.IsEmpty()) return;
  QString file = QFileDialog::getSaveFileName(this, BtnSaveWM->toolTip(), Q(m_remembered.LastWatermarkFolder),
                                              QStringLiteral("(*.png) (*.png)"));
  if (file.isEmpty()) return;
  // '.png' is added only when the name has no suffix: 'mark' becomes 'mark.png', 'mark.jpg' stays
  // as typed.
  if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".png");
  // The error box names the file that could not be written.
  if (!SaveWatermarkFile(file.toStdString(), m_watermark))
    ShowBox(this, TBoxKind::Error, msg(TMsgKey::MS_Error), file);
}

// ---- start-up and shutdown ----

void TFrmConvert::formCreate() {
  // With no sorted column the first header click sorts ascending.
  m_sortColumn = -1;
  m_sortAscending = true;
  // Raised around the settings load, so the handlers it fires redraw nothing.
  ++m_updating;
  // The language menu is built before the settings are applied, so FindLanguageItem can find the
  // saved language.
  BuildLanguageMenu();
  TConversionSettings settings;
  LoadSettings(m_configDir + "Convert.ini", settings, m_configDir);
  showSettings(settings);
  // The menu entry's tag is passed on with the language name.
  if (QAction* entry = FindLanguageItem(settings.Language)) ApplyLanguage(settings.Language, entry->property("tag").toInt());
  --m_updating;
  // After the load the preview starts empty and the watermark is cleared before any saved one is
  // read.
  m_previewer->clear();
  setWatermarkPicture(TIEBitmap());
  ComboBoxPath->clear();
  // Load returns the text for the edit; the remembered folders become the list, and the first is
  // selected when there are any.
  ComboBoxPath->setEditText(Q(m_history.Load(m_configDir + "DPath.his")));
  for (const auto& e : m_history.Entries()) ComboBoxPath->addItem(Q(e));
  if (!m_history.Entries().empty()) ComboBoxPath->setCurrentIndex(0);
  ComboBoxPaper->clear();
  // Paper codes 0 to 11 fill the list in code order, and the fifth entry starts selected.
  for (int code = 0; code <= 11; ++code) ComboBoxPaper->addItem(Q(TIOParams::PaperName(code)));
  ComboBoxPaper->setCurrentIndex(4);
  TIEBitmap saved;
  // A watermark saved at the end of the last session is restored only when its file exists and
  // loads.
  if (platform::FileExists(m_configDir + "Wpng.w") && LoadWatermarkFile(m_configDir + "Wpng.w", saved))
    setWatermarkPicture(saved);
  // The flag button is disabled when no language was found for the menu.
  ImageLanguage->setEnabled(!PopupMenuLug->isEmpty());
  updateSelAllBox();
}

void TFrmConvert::formDestroy() {
  // Runs once, even when several close paths lead here.
  if (m_destroyed) return;
  m_destroyed = true;
  // The preview lets go of its bitmap before the rows holding the preview caches are cleared.
  m_previewer->clear();
  m_previewSource.reset();
  m_model->clearRows();
  const TConversionSettings settings = currentSettings();
  // A failed write is only reported on standard error; the window still closes.
  if (!SaveSettings(m_configDir + "Convert.ini", settings))
    std::fprintf(stderr, "quodra: cannot write %sConvert.ini: the settings of this session are not kept\n",
                 m_configDir.c_str());
  m_history.Save(m_configDir + "DPath.his");
  // No watermark file is written when the watermark is empty.
  if (!m_watermark.IsEmpty()) SaveWatermarkFile(m_configDir + "Wpng.w", m_watermark);
}

void TFrmConvert::closeEvent(QCloseEvent* event) {
  // While a run is going the close is always refused; on agreement the run is asked to stop, and
  // runEnded calls close again once the thread ends.
  if (m_runThread) {
    // Closing during a run stops it after the current file, once the user agrees.
    event->ignore();
    if (ShowBox(this, TBoxKind::Question, msg(TMsgKey::MS_Confirm), msg(TMsgKey::MS_StopConvert))) {
      // m_closeAfterRun makes runEnded close the window; the host is told the stop was confirmed
      // and a cancel requested.
      m_closeAfterRun = true;
      m_host->setStopConfirmed(true);
      m_host->SetCancelRequested(true);
    }
    return;
  }
  formDestroy();
  event->accept();
}

void TFrmConvert::M_CloseClick() { close(); }

void TFrmConvert::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Centred only on the first show, so a window the user moved stays where it is.
  if (m_centred) return;
  m_centred = true;
  // Centred on the screen, also where no window manager places windows.
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    const QSize frame = frameGeometry().size();
    // On a 1920x1080 area with an 860x620 frame the window goes to (530, 230).
    move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
  }
}

void TFrmConvert::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Keeps the busy panel centred over the central widget as the window changes size.
  placeBusyPanel();
}

void TFrmConvert::setStatusText(const QString& text) { StatusPane->setText(text); }

// ---- commands ----

void TFrmConvert::M_ConvertClick() {
  // Recomputed when a menu opens, when the model changes and when a run starts or ends.
  const bool idle = !m_runThread;
  const bool rows = m_model->rowCount() > 0;
  // Removing selected rows needs checked rows, not highlighted ones, and no run.
  M_DeleteSelected->setEnabled(idle && m_model->hasChecked());
  PM_Delete->setEnabled(M_DeleteSelected->isEnabled());
  M_DeleteAll->setEnabled(idle && rows);
  PM_DeleteAll->setEnabled(idle && rows);
  for (QAction* a : {M_SelAll, M_SelNone, M_SelD, M_SelWidth, M_SelHeight, PM_SelAll, PM_SelNone, PM_SelD,
                     PM_SelWidth, PM_SelHeight})
    a->setEnabled(idle && rows);
  M_SelCus->setEnabled(idle && rows);
  PM_SelCus->setEnabled(M_SelCus->isEnabled());
  M_Start->setEnabled(idle);
  M_AddSourceFiles->setEnabled(idle);
  PM_Add->setEnabled(idle);
}

void TFrmConvert::BtnHideShowClick() {
  const bool shown = RzPageControl1->isVisible();
  RzPageControl1->setVisible(!shown);
  // 27 pixels leaves the options header alone, the height of a header strip.
  PanelOptions->setFixedHeight(shown ? 27 : 225);
  BtnHideShow->setIcon(QIcon(shown ? QStringLiteral(":/icons/show.svg") : QStringLiteral(":/icons/hide.svg")));
}

void TFrmConvert::BtnSelPathClick() {
  const QString current = ComboBoxPath->currentText();
  // Starts in the typed folder when it exists, otherwise in the home folder.
  const QString start = QDir(current).exists() && !current.isEmpty() ? current : QDir::homePath();
  const QString folder = QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
  // Only an existing folder that was picked replaces the edit text.
  if (!folder.isEmpty() && QDir(folder).exists()) ComboBoxPath->setEditText(folder);
}

void TFrmConvert::M_OpenDFolderClick() {
  const QString folder = ComboBoxPath->currentText();
  // A folder that does not exist brings a warning naming it in quotes instead of a desktop call.
  if (platform::DirectoryExists(folder.toStdString())) {
    OpenWithDesktop(QUrl::fromLocalFile(folder));
  } else {
    ShowBox(this, TBoxKind::Warning, msg(TMsgKey::MS_Warning),
            QLatin1Char('"') + folder + QStringLiteral("\" ") + msg(TMsgKey::MS_NotExists));
  }
}

QUrl TFrmConvert::manualUrl(const QString& fragment) const {
  // Only the language named Chinese gets the Chinese manual; every other language gets the English
  // one.
  const bool chinese = m_remembered.Language == "Chinese";
  const QString page = chinese ? QStringLiteral("manual.zh.html") : QStringLiteral("manual.en.html");
  // The data folder is joined without a separator, so it is expected to end with one; 'about'
  // gives manual.en.html#about.
  QUrl url = QUrl::fromLocalFile(Q(m_dataDir) + QStringLiteral("docs/") + page);
  if (!fragment.isEmpty()) url.setFragment(fragment);
  return url;
}

void TFrmConvert::M_HomePageClick() { OpenWithDesktop(manualUrl(QStringLiteral("about"))); }
void TFrmConvert::M_HelpContentClick() { OpenWithDesktop(manualUrl(QString())); }

// ---- source list ----

void TFrmConvert::M_AddSourceFilesClick() {
  // Adding is refused during a run.
  if (m_runThread) return;
  TOpenImageDialog dialog(this, Q(m_remembered.LastSourceFolder));
  dialog.setTitle(m_openTitle);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return;
  // The folder of the first picked file becomes the next starting folder.
  m_remembered.LastSourceFolder = QFileInfo(files.first()).absolutePath().toStdString() + "/";
  // A frame picked in the strip counts for a single file only.
  addSourceFiles(files, files.size() < 2 ? dialog.selectedFrame() : 0);
}

void TFrmConvert::addSourceFiles(const QStringList& paths, int frameIndex) {
  if (paths.isEmpty()) return;
  QStringList absolute;
  // Paths are made absolute before they are handed to the adder.
  for (const QString& p : paths) absolute << QFileInfo(p).absoluteFilePath();
  // Records per request, in order, whether the list already had rows or an earlier request was
  // still pending; rowsAdded pops the oldest entry when a request ends.
  m_hadRowsBefore.push_back(m_model->rowCount() > 0 || m_adder->busy());
  m_adder->add(absolute, frameIndex);
}

void TFrmConvert::rowsAdded(int added, int skipped) {
  // With nothing recorded the list is taken as having had rows.
  const bool hadRows = m_hadRowsBefore.empty() ? true : m_hadRowsBefore.front();
  if (!m_hadRowsBefore.empty()) m_hadRowsBefore.pop_front();
  // When rows were added and the box is not checked, a list that was empty turns the box checked,
  // otherwise mixed: 3 unchecked rows plus 2 new ones give mixed.
  if (added > 0 && RzCheckBoxSelAll->checkState() != Qt::Checked) setSelAllBox(hadRows ? Qt::PartiallyChecked : Qt::Checked);
  if (skipped > 0) setStatusText(msg(TMsgKey::MS_Skipped).trimmed() + QLatin1Char(' ') + QString::number(skipped));
}

void TFrmConvert::setSelAllBox(Qt::CheckState state) {
  ++m_selAllGuard;
  // The box is tristate only while mixed, so a user's click on a checked or unchecked box never
  // lands on mixed.
  RzCheckBoxSelAll->setTristate(state == Qt::PartiallyChecked);
  RzCheckBoxSelAll->setCheckState(state);
  --m_selAllGuard;
}

void TFrmConvert::updateSelAllBox() {
  // Maps the model's list state onto the box; any state other than all checked or mixed shows
  // unchecked.
  switch (m_model->listCheckState()) {
    case TSourceListModel::Checked: setSelAllBox(Qt::Checked); break;
    case TSourceListModel::Mixed: setSelAllBox(Qt::PartiallyChecked); break;
    default: setSelAllBox(Qt::Unchecked); break;
  }
}

void TFrmConvert::deleteSourceRow(int row) {
  // When the row being removed is the one previewed, the preview is cleared first so it no longer
  // shows that row's bitmap.
  if (m_previewSource && m_model->row(row).Preview == m_previewSource) {
    m_previewer->clear();
    m_previewSource.reset();
  }
  m_model->removeSourceRow(row);
}

void TFrmConvert::M_DeleteSelectedClick() {
  if (m_runThread || !ShowBox(this, TBoxKind::Question, msg(TMsgKey::MS_Confirm), msg(TMsgKey::MS_Del1))) return;
  // Walking from the end keeps the indexes of rows not yet visited valid as rows are removed.
  for (int i = m_model->rowCount() - 1; i >= 0; --i)
    if (m_model->rows()[size_t(i)].Info.Checked) deleteSourceRow(i);
  setSelAllBox(Qt::Unchecked);
}

void TFrmConvert::M_DeleteAllClick() {
  if (m_runThread || !ShowBox(this, TBoxKind::Question, msg(TMsgKey::MS_Confirm), msg(TMsgKey::MS_Del2))) return;
  m_previewer->clear();
  m_previewSource.reset();
  m_model->clearRows();
  setSelAllBox(Qt::Unchecked);
}

void TFrmConvert::M_SelAllClick() {
  m_model->checkWhere([](const TSourceRow&) { return true; });
  setSelAllBox(Qt::Checked);
}

void TFrmConvert::M_SelNoneClick() {
  m_model->checkWhere([](const TSourceRow&) { return false; });
  setSelAllBox(Qt::Unchecked);
}

void TFrmConvert::M_SelDClick() {
  m_model->checkWhere([](const TSourceRow& r) { return !r.Info.Checked; });
  const Qt::CheckState box = RzCheckBoxSelAll->checkState();
  // Inverting swaps a fully checked and a fully unchecked box; a mixed list stays mixed after
  // inverting, so the box is left as it is.
  if (box != Qt::PartiallyChecked) setSelAllBox(box == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void TFrmConvert::M_SelWidthClick() {
  m_model->checkWhere([](const TSourceRow& r) {
    int w, h;
    ParseSizeText(r.SizeText, w, h);
    // Width at least height: 800x600 and 500x500 are checked, 600x800 is not, nor is any size
    // below 1 in either direction; squares are also checked by the height command.
    return w >= 1 && h >= 1 && w >= h;
  });
  updateSelAllBox();
}

void TFrmConvert::M_SelHeightClick() {
  m_model->checkWhere([](const TSourceRow& r) {
    int w, h;
    ParseSizeText(r.SizeText, w, h);
    // Height at least width, with the same rule for sizes below 1.
    return w >= 1 && h >= 1 && h >= w;
  });
  updateSelAllBox();
}

void TFrmConvert::M_SelCusClick() {
  // Created on first use and then kept, hidden and shown again; its callback brings the check-all
  // box into line after each custom selection.
  if (!m_cusSel) m_cusSel = new TFrmCusSel(*m_model, [this] { updateSelAllBox(); }, this);
  RetitleCustomSelect(M_SelCus->text());
  m_cusSel->show();
  m_cusSel->raise();
  m_cusSel->activateWindow();
}

void TFrmConvert::ListViewFilesSelectItem() {
  // View mode 2 shows no preview, so the current one is left alone.
  if (ComboBoxView->currentIndex() == 2) return;
  m_previewer->clear();
  m_previewSource.reset();
  const QModelIndexList selected = ListViewFiles->selectionModel()->selectedRows();
  // A preview is shown only when exactly one row is highlighted; none or several leave it cleared.
  if (selected.size() != 1) return;
  TSourceRow& row = m_model->row(selected.first().row());
  if (!row.Info.Loaded) return;
  std::string path;
  // A row's first preview creates its cache bitmap and passes the file path; later previews pass
  // an empty path with the existing cache.
  if (!row.Preview) {
    row.Preview = std::make_shared<TIEBitmap>();
    path = row.Info.Folder + row.Info.Name;
  }
  m_previewSource = row.Preview;
  // The callback holds only a weak pointer: if the row is removed and its bitmap freed before the
  // callback runs, lock fails and nothing is written.
  std::weak_ptr<TIEBitmap> cache = row.Preview;
  m_previewer->showRow(path, row.Info.FrameIndex, row.Preview, row.Info.OriginalWidth, row.Info.OriginalHeight,
                       [this, cache](int width, int height) {
                         const auto held = cache.lock();
                         if (!held) return;
                         // Rows are found by their bitmap rather than by index, since sorting or
                         // removal may have moved them meanwhile.
                         for (int i = 0; i < m_model->rowCount(); ++i) {
                           TSourceRow& r = m_model->row(i);
                           if (r.Preview == held) {
                             r.Info.OriginalWidth = width;
                             r.Info.OriginalHeight = height;
                           }
                         }
                       });
}

void TFrmConvert::ListViewFilesColumnClick(int column) {
  // Clicking the sorted column again flips the order; any other column starts ascending.
  m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = column;
  m_model->sortBy(column, m_sortAscending);
  ListViewFiles->header()->setSortIndicatorShown(true);
  ListViewFiles->header()->setSortIndicator(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFrmConvert::dropSourceFiles(const QList<QUrl>& urls) {
  QStringList kept;
  for (const QUrl& url : urls) {
    // Only local files and folders are taken; other URLs are skipped.
    if (!url.isLocalFile()) continue;
    // The name is used whole: a shortened name would add another file, or none.
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // Folders are taken whole; files only when IsDroppablePicture accepts them.
    if (info.isDir() || (info.isFile() && IsDroppablePicture(path))) kept << path;
  }
  // When nothing is kept, addSourceFiles returns at once.
  addSourceFiles(kept, 0);
}

bool TFrmConvert::eventFilter(QObject* watched, QEvent* event) {
  // ListViewFiles is checked because this filter also serves the tool bar panel, created before
  // the list exists.
  if (ListViewFiles && watched == ListViewFiles->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // A drag is accepted only when it carries URLs and no run is going.
      if (drag->mimeData()->hasUrls() && !m_runThread) drag->acceptProposedAction();
      else drag->ignore();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      // A drop is consumed even when refused, so the view's own drop handling never runs.
      if (!drop->mimeData()->hasUrls() || m_runThread) return true;
      drop->acceptProposedAction();
      dropSourceFiles(drop->mimeData()->urls());
      return true;
    }
  }
  // Keeps the flag button 3 pixels from the panel's right edge and 2 from its top.
  if (watched == PanelBtns && ImageLanguage && event->type() == QEvent::Resize)
    ImageLanguage->move(PanelBtns->width() - ImageLanguage->width() - 3, 2);
  if (watched == ListViewFiles && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only bare Delete and Insert are taken; with a modifier held the key goes on to the list.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      M_DeleteSelectedClick();
      return true;
    }
    if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
      M_AddSourceFilesClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- the run ----

struct TFrmConvert::RunJob {
  // The run is built from this job's own copies of settings, rows and watermark; the job is shared
  // between m_runJob and the thread's lambda, so those copies live until both let go.
  TConversionSettings Settings;
  std::vector<TSourceFileInfo> Rows;
  TIEBitmap Watermark;
  std::unique_ptr<TConversionRun> Run;
  std::string Error;  // an error that escaped the run
};

void TFrmConvert::M_StartClick() {
  // m_starting refuses a second start while the adder is being waited for.
  if (m_runThread || m_starting) return;
  // Files still being added belong to the list the user starts: wait for them.
  if (m_adder->busy()) {
    m_starting = true;
    setCursor(Qt::BusyCursor);
    // Files still being added are waited for, so the list read below is complete.
    m_adder->waitIdle();
    unsetCursor();
    m_starting = false;
  }
  auto job = std::make_shared<RunJob>();
  job->Settings = currentSettings();
  job->Rows = m_model->records();
  // The watermark is copied, so changing it during the run does not touch the run's bitmap.
  if (!m_watermark.IsEmpty()) job->Watermark.Assign(m_watermark);
  // An empty watermark is passed as a null pointer.
  job->Run = std::make_unique<TConversionRun>(*m_host, job->Settings, job->Rows,
                                              job->Watermark.IsEmpty() ? nullptr : &job->Watermark);
  // When Confirm returns false, nothing is started and the job is dropped.
  if (!job->Run->Confirm()) return;
  // Both cores: sources are read and processed ahead while outputs are written in order.
  job->Run->SetJobs(std::max(1, QThread::idealThreadCount()));
  // m_runJob keeps the job until runEnded takes it.
  m_runJob = job;
  // Every exception is caught into job->Error, because one escaping the thread function would end
  // the program.
  m_runThread = QThread::create([job] {
    try {
      job->Run->RunConversion();
    } catch (const std::exception& e) {
      job->Error = e.what();
    } catch (...) {
      job->Error = "unknown error";
    }
  });
  // finished is delivered to runEnded on the window's thread.
  connect(m_runThread, &QThread::finished, this, &TFrmConvert::runEnded);
  // Commands are disabled before the thread starts.
  M_ConvertClick();
  m_runThread->start();
}

void TFrmConvert::runEnded() {
  // The thread object is deleted later, after finished has been handled.
  m_runThread->deleteLater();
  m_runThread = nullptr;
  std::shared_ptr<RunJob> job = std::move(m_runJob);
  if (!job->Error.empty()) {
    // The run was cut short by an error: the panel goes, the error is shown, and the
    // destination does not enter the history.
    hideRunState();
    ShowBox(this, TBoxKind::Error, msg(TMsgKey::MS_Error), Q(job->Error));
  } else {
    // Only a run without an escaped error enters its destination in the history; the edit shows
    // the text Remember returns.
    const std::string text = m_history.Remember(job->Settings.Destination);
    ComboBoxPath->clear();
    for (const auto& e : m_history.Entries()) ComboBoxPath->addItem(Q(e));
    ComboBoxPath->setEditText(Q(text));
  }
  m_host->setStopConfirmed(false);
  M_ConvertClick();
  Q_EMIT runFinished();
  // When closing was agreed during the run, the window now closes through closeEvent and
  // formDestroy.
  if (m_closeAfterRun) close();
}

void TFrmConvert::BtnCancelClick() {
  // Only sets the cancel request; the run reads it and stops on its own.
  if (m_runThread) m_host->SetCancelRequested(true);
}

void TFrmConvert::placeBusyPanel() {
  // Also called from resizeEvent, which may come before the panel exists.
  if (!PanelState || !centralWidget()) return;
  const QWidget* client = centralWidget();
  PanelState->move((client->width() - PanelState->width()) / 2, (client->height() - PanelState->height()) / 2);
}

void TFrmConvert::showRunState(int64_t totalParts) {
  LabelState->setText(msg(TMsgKey::MS_Ready));
  // The progress bar takes int, so the total is capped at INT32_MAX.
  ProgressBarDo->setRange(0, int(std::min<int64_t>(totalParts, INT32_MAX)));
  ProgressBarDo->setValue(0);
  placeBusyPanel();
  PanelState->show();
  PanelState->raise();
  // The busy panel is a sibling of these panels, not their child, so it stays enabled while they
  // are not.
  for (QWidget* w : {PanelRight, PanelLeft, PanelBtns}) w->setEnabled(false);
  BtnCancel->setFocus();
}

void TFrmConvert::updateRunProgress(const std::string& text, int64_t parts) {
  if (!text.empty()) {
    const QString full = msg(TMsgKey::MS_Press) + QStringLiteral("... ") + Q(text);
    // The middle of a long text is elided, keeping its start and the end of the file name; the
    // full text goes into the tool tip.
    LabelState->setText(LabelState->fontMetrics().elidedText(full, Qt::ElideMiddle, LabelState->width()));
    LabelState->setToolTip(full);
  }
  // Progress is capped at the bar's maximum.
  ProgressBarDo->setValue(int(std::min<int64_t>(parts, ProgressBarDo->maximum())));
}

void TFrmConvert::hideRunState() {
  // The other panels are enabled again.
  LabelState->clear();
  ProgressBarDo->setValue(0);
  PanelState->hide();
  for (QWidget* w : {PanelRight, PanelLeft, PanelBtns}) w->setEnabled(true);
}

bool TFrmConvert::runMessage(const TRunMessage& m) {
  const QString caption = msg(m.Caption);
  switch (m.Type) {
    case TRunMessage::Kind::Question:
      return ShowBox(this, TBoxKind::Question, caption, Q(ComposeMessage(m, Messages())));
    case TRunMessage::Kind::Error: {
      // Only the failure list gets the layout below; any other error is composed as a plain
      // message.
      if (m.Text != TMsgKey::MS_Fail) return ShowBox(this, TBoxKind::Error, caption, Q(ComposeMessage(m, Messages())));
      // Every failed file on a line of its own with the reason; a long list goes behind
      // the details button so that the box fits on the screen.
      constexpr size_t kShown = 15;
      // With 20 failures the box lists the first 15 and '...', and the details button holds all
      // 20; with 15 or fewer the details are cleared and every line shows in the box.
      QString text = msg(TMsgKey::MS_Fail) + QLatin1Char(':');
      QString details;
      for (size_t i = 0; i < m.Failures.size(); ++i) {
        const QString line = Q(m.Failures[i].Path) + QStringLiteral(": ") + Q(m.Failures[i].Reason);
        if (i < kShown) text += QLatin1Char('\n') + line;
        details += line + QLatin1Char('\n');
      }
      if (m.Failures.size() > kShown) text += QStringLiteral("\n...");
      else details.clear();
      return ShowBox(this, TBoxKind::Error, caption, text, details);
    }
    case TRunMessage::Kind::Info:
    default:
      // Info and any other kind show an information box; what ShowBox returns is passed back to
      // the run.
      return ShowBox(this, TBoxKind::Info, caption, Q(ComposeMessage(m, Messages())));
  }
}


}  // namespace quodra::ui
