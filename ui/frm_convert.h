#pragma once
/// The main window: the source list on the left, the preview and the conversion options on
/// the right, the tool bar, the menus, the status bar and the busy panel of a run.

#include <QFutureWatcher>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <deque>
#include <memory>
#include <string>

#include "engine/path_history.h"
#include "engine/settings.h"
#include "image/tiebitmap.h"
#include "ui/run_host.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;
class QWidget;
class QThread;

namespace quodra::ui {

class TImageView;
class TSourceListModel;
class TSourceAdder;
class TPreviewer;
class TFrmCusSel;

/// A radio group: a titled box of radio buttons whose items a language can rename.
class TRadioGroup;

class TFrmConvert : public QMainWindow, public IRunView {
  Q_OBJECT
 public:
  /// `configDir` holds Convert.ini, DPath.his and Wpng.w; `dataDir` the read-only data (the
  /// manual); `languagesDir` the language files ("" or a missing folder: none).
  TFrmConvert(const std::string& configDir, const std::string& dataDir, const std::string& languagesDir = "",
              QWidget* parent = nullptr);
  ~TFrmConvert() override;

  /// The settings as the controls hold them now.
  TConversionSettings currentSettings() const;
  /// Puts settings into the controls as loading Convert.ini does.
  void showSettings(const TConversionSettings& settings);

  /// Adds files as if dropped (command-line arguments, "Open with").
  void addSourceFiles(const QStringList& paths, int frameIndex = 0);
  /// What a drop of these addresses onto the list adds: readable pictures, and folders.
  void dropSourceFiles(const QList<QUrl>& urls);
  /// A click on a column's header: sorts by it, a second click reverses.
  void ListViewFilesColumnClick(int column);
  TSourceListModel& sourceModel() { return *m_model; }
  TSourceAdder& sourceAdder() { return *m_adder; }
  TPreviewer& previewer() { return *m_previewer; }
  bool running() const { return m_runThread != nullptr; }
  const TIEBitmap& watermarkPicture() const { return m_watermark; }
  void setWatermarkPicture(const TIEBitmap& picture);
  const TPathHistory& pathHistory() const { return m_history; }
  const std::string& configDir() const { return m_configDir; }

  /// The commands (menus, tool buttons, keys).
  void M_StartClick();
  void BtnCancelClick();
  void M_OpenDFolderClick();
  void M_HomePageClick();
  void M_HelpContentClick();
  void M_CloseClick();
  void BtnSelPathClick();
  void BtnHideShowClick();
  void M_AddSourceFilesClick();
  void M_DeleteSelectedClick();
  void M_DeleteAllClick();
  void M_SelAllClick();
  void M_SelNoneClick();
  void M_SelDClick();
  void M_SelWidthClick();
  void M_SelHeightClick();
  void M_SelCusClick();
  /// The custom selection window (made on first use, then kept), or null before.
  TFrmCusSel* customSelect() const { return m_cusSel; }
  void BtnSelFileClick();
  /// Reads a picture file as the watermark (what the picture dialog does after its choice).
  void loadWatermarkFile(const QString& file);
  void BtnWriteTextClick();
  void BtnSaveWMClick();
  void PanelColorClick();
  /// Enables the entries of the "操作" menu and the list's popup menu for the list's state.
  void M_ConvertClick();

  /// Switches the whole interface to a language of the language menu (its flag picture at
  /// `flagIndex`, -1 for none).
  void ApplyLanguage(const std::string& name, int flagIndex);
  /// The language menu's entry for a name (the last of that name), or null.
  QAction* FindLanguageItem(const std::string& name) const;
  void LanguageMenuClick(QAction* entry);
  const std::string& currentLanguage() const { return m_remembered.Language; }
  /// The title of the picture open dialogs (MS_Open once a language is applied).
  const QString& openDialogTitle() const { return m_openTitle; }

  /// Refreshes the converted preview (every option change comes here).
  void ComboBoxColorChange();
  /// Applies the output format: controls, the per-format list, the status text.
  void ComboBoxTypeChange();

  // IRunView
  void showRunState(int64_t totalParts) override;
  void updateRunProgress(const std::string& text, int64_t parts) override;
  void hideRunState() override;
  bool runMessage(const TRunMessage& message) override;

 Q_SIGNALS:
  /// A run ended (its report answered); for tests and the benchmark.
  void runFinished();
  /// A watermark picture file was read (or failed).
  void watermarkLoaded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createActions();
  void createMenus();
  QWidget* createToolBar();
  QWidget* createLeftPanel();
  QWidget* createRightPanel();
  QWidget* createGeneralTab();
  QWidget* createSizeTab();
  QWidget* createEffectTab();
  QWidget* createWatermarkTab();
  void createBusyPanel();
  void connectOptions();
  void setTabOrder();
  void nameComboLists();
  void BuildLanguageMenu();
  void RetitleCustomSelect(const QString& caption);
  void showFormatStatus();

  void formCreate();
  void formDestroy();
  void setStatusText(const QString& text);
  void placeBusyPanel();

  // Option handlers.
  void ComboBoxComChange();
  void CheckBoxDPIClick();
  void CheckBoxRotateClick();
  void CheckBoxResizeClick();
  void RadioGroupResizeClick();
  void RadioGroupSizeClick();
  void RadioGroupBrightClick();
  void RadioGroupContrastClick();
  void CheckBoxShuiYinClick();
  void BtnPos1Click(int position);
  void updateWatermarkSizeLabel();
  void setFillColor(TColor color);
  int selectedWatermarkPosition() const;

  // Source list.
  void ListViewFilesSelectItem();
  void updateSelAllBox();
  void rowsAdded(int added, int skipped);
  void deleteSourceRow(int row);

  void runEnded();
  void setSelAllBox(Qt::CheckState state);
  QUrl manualUrl(const QString& fragment) const;
  QString msg(TMsgKey key) const;

  std::string m_configDir, m_dataDir, m_languagesDir;
  std::vector<QIcon> m_flags;
  QString m_openTitle;
  int m_updating = 0;
  TConversionSettings m_remembered;  // the per-format indices, folders and language
  TPathHistory m_history;
  TIEBitmap m_watermark;
  TColor m_fillColor = 0;
  std::shared_ptr<const TIEBitmap> m_watermarkSnapshot;
  std::shared_ptr<TIEBitmap> m_previewSource;  // the highlighted row's picture (PreviewSource)
  std::string m_languageFile;                  // the applied language's file, "" for none  // what the preview's threads stamp
  int m_selAllGuard = 0;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  std::deque<bool> m_hadRowsBefore;  // per add request: whether the list had rows
  TFrmCusSel* m_cusSel = nullptr;
  bool m_destroyed = false;
  bool m_centred = false;

  // Run.
  struct RunJob;
  std::shared_ptr<RunJob> m_runJob;
  std::unique_ptr<TWindowRunHost> m_host;
  QThread* m_runThread = nullptr;
  bool m_closeAfterRun = false;
  bool m_starting = false;

  // Tool bar and menus.
  QWidget* PanelBtns = nullptr;
  QToolButton *BtnAdd = nullptr, *BtnOpenFolder = nullptr, *BtnStartConvert = nullptr, *BtnHelp = nullptr,
              *BtnHomePage = nullptr, *ImageLanguage = nullptr;
  QMenu *M_File = nullptr, *M_Convert = nullptr, *M_Help = nullptr, *PopupMenuList = nullptr,
        *PopupMenuLug = nullptr;
  QAction *M_AddSourceFiles = nullptr, *M_OpenDFolder = nullptr, *M_Close = nullptr, *M_SelAll = nullptr,
          *M_SelNone = nullptr, *M_SelD = nullptr, *M_SelWidth = nullptr, *M_SelHeight = nullptr,
          *M_SelCus = nullptr, *M_DeleteSelected = nullptr, *M_DeleteAll = nullptr, *M_Start = nullptr,
          *M_HelpContent = nullptr, *M_HomePage = nullptr;
  QAction *PM_Add = nullptr, *PM_SelAll = nullptr, *PM_SelNone = nullptr, *PM_SelD = nullptr,
          *PM_SelWidth = nullptr, *PM_SelHeight = nullptr, *PM_SelCus = nullptr, *PM_Delete = nullptr,
          *PM_DeleteAll = nullptr;

  // Left.
  QWidget* PanelLeft = nullptr;
  QTreeView* ListViewFiles = nullptr;
  QCheckBox* RzCheckBoxSelAll = nullptr;
  TSourceListModel* m_model = nullptr;
  TSourceAdder* m_adder = nullptr;

  // Right.
  QWidget* PanelRight = nullptr;
  QComboBox* ComboBoxView = nullptr;
  QLabel* LabelOutputSize = nullptr;
  TImageView* ImagePrev = nullptr;
  QFrame* PanelProgress = nullptr;
  QProgressBar* ProgressBarPreview = nullptr;
  TPreviewer* m_previewer = nullptr;
  QWidget* PanelOptions = nullptr;
  QToolButton* BtnHideShow = nullptr;
  QTabWidget* RzPageControl1 = nullptr;

  // "常规".
  QComboBox *ComboBoxPath = nullptr, *ComboBoxColor = nullptr, *ComboBoxType = nullptr, *ComboBoxCom = nullptr,
            *ComboBoxPaper = nullptr;
  QToolButton* BtnSelPath = nullptr;
  QCheckBox *CheckBoxDPI = nullptr, *CheckBoxExif = nullptr, *CheckBoxInOne = nullptr, *CheckBoxKeepFolders = nullptr;
  QSpinBox *SpinEditDPI = nullptr, *SpinEditMargin = nullptr;
  QLabel *LabelQuality = nullptr, *LabelCompress = nullptr, *LabelPaper = nullptr, *LabelMargin = nullptr,
         *LabelCm = nullptr;
  QGridLayout* m_generalGrid = nullptr;
  QStackedWidget* m_comLabels = nullptr;

  // "尺寸".
  QCheckBox *CheckBoxRotate = nullptr, *CheckBoxResize = nullptr, *CheckBoxFill = nullptr;
  QComboBox* ComboBoxRote = nullptr;
  QWidget* PanelOptinSize = nullptr;
  TRadioGroup *RadioGroupResize = nullptr, *RadioGroupSize = nullptr;
  QStackedWidget* m_resizePages = nullptr;
  QSpinBox *RzSpinEditScale = nullptr, *SpinEditWidth = nullptr, *SpinEditHeight = nullptr;
  QToolButton* PanelColor = nullptr;

  // "效果".
  TRadioGroup *RadioGroupBright = nullptr, *RadioGroupContrast = nullptr;
  QSpinBox *SpinEditBrightValue = nullptr, *SpinEditContrastValue = nullptr;
  QLabel *LabelBrightValue = nullptr, *LabelContrastValue = nullptr;

  // "水印".
  QCheckBox* CheckBoxShuiYin = nullptr;
  QToolButton *BtnSelFile = nullptr, *BtnWriteText = nullptr, *BtnSaveWM = nullptr;
  QLabel* LabelWmSize = nullptr;
  TImageView* ImageWM = nullptr;
  QWidget* m_watermarkBody = nullptr;
  QGroupBox *GroupBoxPos = nullptr, *GroupBoxMargin = nullptr;
  QToolButton* BtnPos[9] = {};
  QButtonGroup* m_positions = nullptr;
  QSpinBox *RzSpinEditLR = nullptr, *RzSpinEditTB = nullptr, *RzSpinEditTrans = nullptr,
           *RzSpinEditWMScale = nullptr;

  // Status bar and busy panel.
  QLabel* StatusPane = nullptr;
  QFrame* PanelState = nullptr;
  QLabel* LabelState = nullptr;
  QProgressBar* ProgressBarDo = nullptr;
  QPushButton* BtnCancel = nullptr;
};

}  // namespace quodra::ui
