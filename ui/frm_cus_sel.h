#pragma once
/// The custom selection window: checks the source rows whose extension, width and height
/// meet the chosen criteria. One instance lives beside the main window; closing hides it.

#include <QDialog>
#include <QSpinBox>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

namespace quodra::ui {

class TSourceListModel;
struct TSourceRow;

/// An integer field shown with thousands separators and negatives in parentheses
/// ("1,234", "(1,234)"), the way the window's value fields display their numbers.
class TNumericEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit TNumericEdit(QWidget* parent = nullptr);

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
};

class TFrmCusSel : public QDialog {
  Q_OBJECT
 public:
  /// `updateSelAllBox` runs after every apply so that the list's header box follows.
  TFrmCusSel(TSourceListModel& model, std::function<void()> updateSelAllBox, QWidget* parent = nullptr);

  /// Fonts for the language, then the language's texts through `LanguageApplier`; the two
  /// comparison boxes keep their choices across a translation of their entries.
  void SetLanguage(const std::string& name);
  /// Puts the window's texts of a language into it (set by whoever owns the language files).
  static std::function<void(QWidget*, const std::string& languageName)> LanguageApplier;

  /// Whether a row meets the criteria as the controls hold them now.
  bool MatchFormat(const std::string& fileName) const;
  bool MatchWidth(int width) const;
  bool MatchHeight(int height) const;

  // Handlers, public so that the window's commands can be driven like a person would.
  void CheckBoxFormatClick();
  void CheckBoxWidthClick();
  void CheckBoxHeightClick();
  void ComboBoxWidthChange();
  void ComboBoxHeightChange();
  void BtnSelClick();
  void BtnUnSelClick();
  void ListBoxSelDblClick();
  void ListBoxUnSelDblClick();
  void BtnApplyClick();
  void BtnCloseClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TCriterion;
  void FormCreate();
  QWidget* CreateFormatStrip();
  QFrame* CreateSizeStrip(TCriterion& c, const char* strip, const char* check, const QString& caption,
                          const char* combo, const char* edit1, const char* label, const char* edit2);
  void ShowStrip(QFrame* strip, QWidget* body, bool expanded, int height);
  void ComparisonChange(const TCriterion& c);
  bool MatchSize(const TCriterion& c, int value) const;
  bool Qualifies(const TSourceRow& row) const;

  TSourceListModel& m_model;
  std::function<void()> m_updateSelAllBox;
  bool m_centred = false;

  QFrame* RzPanel3 = nullptr;
  QWidget* m_formatBody = nullptr;
  QCheckBox* CheckBoxFormat = nullptr;
  QLabel *PanelSelected = nullptr, *PanelUnselected = nullptr;
  QListWidget *ListBoxSel = nullptr, *ListBoxUnSel = nullptr;
  QToolButton *BtnSel = nullptr, *BtnUnSel = nullptr;

  struct TCriterion {
    QFrame* Strip = nullptr;
    QWidget* Body = nullptr;
    QCheckBox* Check = nullptr;
    QComboBox* Combo = nullptr;
    TNumericEdit* From = nullptr;
    QLabel* And = nullptr;
    TNumericEdit* To = nullptr;
  };
  TCriterion m_width, m_height;

  QPushButton *BtnApply = nullptr, *BtnClose = nullptr;
};

}  // namespace quodra::ui
