/*
 * Checks rows of the source list model that pass the criteria set in a non-modal tool window: a
 * set of file patterns moved between a "selected" list and an "unselected" list, and width and
 * height comparisons. Each criterion is a strip whose body is shown only while its check box is
 * on, and its settings are kept while it is hidden. Apply hands Qualifies to the model's
 * checkWhere; a row qualifies only if its parsed size is at least 1 x 1 and every criterion that
 * is on matches. Afterwards a callback from the owner refreshes its select-all box. The value
 * fields are spin boxes that show grouped digits and put negatives in brackets.
 */
#include "ui/frm_cus_sel.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QRegularExpression>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "i18n/messages.h"
#include "ui/message_box.h"
#include "ui/source_list.h"

namespace quodra::ui {

// A static hook that translates the window; it is empty until it is assigned, and SetLanguage
// skips it while it is empty.
std::function<void(QWidget*, const std::string&)> TFrmCusSel::LanguageApplier;

namespace {

// A collapsed strip is just tall enough for its check box; the expanded heights fit the two
// pattern lists, or one row of comparison fields.
constexpr int kCollapsed = 20;
constexpr int kFormatExpanded = 150;
constexpr int kSizeExpanded = 50;

// The comparisons in the order of the boxes' entries.
enum TComparison { AtLeast = 0, AtMost = 1, Range = 2 };

// The patterns offered at first: the classic set plus the phone, web and camera formats
// this program also reads.
const char* const kPatterns[] = {"*.bmp", "*.crw", "*.cur",  "*.dcx",  "*.emf",  "*.gif",  "*.ico",  "*.j2k",
                                 "*.jp2", "*.jpg", "*.pcx",  "*.png",  "*.psd",  "*.pxm",  "*.tga",  "*.tif",
                                 "*.wbmp", "*.wmf", "*.jpeg", "*.tiff", "*.heic", "*.heif", "*.avif", "*.webp",
                                 "*.dng", "*.nef", "*.cr2",  "*.arw",  "*.pnm"};

// The lists sort themselves, so entries added by addItem land in order; extended selection lets
// the arrow buttons move several patterns at once.
QListWidget* PatternList(const char* name, const QString& readerName, QWidget* parent) {
  auto* l = new QListWidget(parent);
  l->setObjectName(QLatin1String(name));
  l->setSortingEnabled(true);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setAccessibleName(readerName);
  return l;
}

// A list's heading: white text on the highlight colour.
QLabel* ListHeader(const char* name, const QString& text, QListWidget* list, QWidget* parent) {
  auto* h = new QLabel(text, parent);
  h->setObjectName(QLatin1String(name));
  h->setAutoFillBackground(true);
  QPalette p = h->palette();
  p.setColor(QPalette::Window, p.color(QPalette::Highlight));
  p.setColor(QPalette::WindowText, Qt::white);
  h->setPalette(p);
  h->setFixedHeight(18);
  h->setBuddy(list);
  return h;
}

QFrame* Strip(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QLatin1String(name));
  f->setFrameShape(QFrame::StyledPanel);
  return f;
}

QCheckBox* CriterionBox(const char* name, const QString& caption, QWidget* parent) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QLatin1String(name));
  c->setAccessibleName(caption);
  // The check box is two pixels shorter than a collapsed strip, so it still fits while the body is
  // hidden.
  c->setFixedHeight(kCollapsed - 2);
  return c;
}

// Moves the entries `rows` (any order) from one list to the other; both stay sorted.
void MoveEntries(QListWidget* from, QListWidget* to, QList<int> rows) {
  // Taking rows from the highest down keeps the remaining indices valid: removing row 5 before row
  // 2 leaves row 2 in place. takeItem hands the item over, and addItem makes the target list its
  // owner.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int r : rows) to->addItem(from->takeItem(r));
}

QList<int> HighlightedRows(const QListWidget* list) {
  QList<int> rows;
  // The rows come in selection order, which may be any order; MoveEntries sorts them.
  for (const QListWidgetItem* item : list->selectedItems()) rows << list->row(item);
  return rows;
}

void MoveCurrent(QListWidget* from, QListWidget* to) {
  // A double click moves the current entry, not the whole selection; with no current row (-1)
  // nothing moves.
  if (from->currentRow() >= 0) MoveEntries(from, to, {from->currentRow()});
}

}  // namespace

// ---- the value fields ----

TNumericEdit::TNumericEdit(QWidget* parent) : QSpinBox(parent) {
  // Nine digits of magnitude at most, which matches the limit validate enforces; holding an arrow
  // speeds up the steps.
  setRange(-999999999, 999999999);
  setValue(0);
  setAccelerated(true);
}

QString TNumericEdit::textFromValue(int value) const {
  // Digits are always grouped with English commas, whatever the system locale; -1234567 is shown
  // as "(1,234,567)".
  const QString digits = QLocale(QLocale::English).toString(qAbs(qint64(value)));
  return value < 0 ? QLatin1Char('(') + digits + QLatin1Char(')') : digits;
}

int TNumericEdit::valueFromText(const QString& text) const {
  QString t = text.trimmed();
  // A leading bracket or a minus both mean negative. All non-digits are then stripped, so
  // "(1,234)" gives -1234, and text with no digits gives 0. The result is clamped to the range.
  const bool negative = t.startsWith(QLatin1Char('(')) || t.startsWith(QLatin1Char('-'));
  t.remove(QRegularExpression(QStringLiteral("[^0-9]")));
  const qint64 v = t.toLongLong();
  return int(std::clamp<qint64>(negative ? -v : v, minimum(), maximum()));
}

QValidator::State TNumericEdit::validate(QString& input, int&) const {
  // Accepts optional spaces, then either an opening bracket or a minus, then digits and commas, an
  // optional closing bracket and trailing spaces.
  static const QRegularExpression shape(QStringLiteral("^\\s*(\\(?|-?)[0-9,]*\\)?\\s*$"));
  if (!shape.match(input).hasMatch()) return QValidator::Invalid;
  QString digits = input;
  digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
  // Text such as "" or "(" has no digits yet; it counts as intermediate so that typing can
  // continue.
  if (digits.isEmpty()) return QValidator::Intermediate;
  if (digits.size() > 9) return QValidator::Invalid;
  const bool open = input.contains(QLatin1Char('(')), close = input.contains(QLatin1Char(')'));
  // Brackets must be balanced to be accepted: "(12" is intermediate and "(12)" is acceptable.
  return open == close ? QValidator::Acceptable : QValidator::Intermediate;
}

// ---- the window ----

TFrmCusSel::TFrmCusSel(TSourceListModel& model, std::function<void()> updateSelAllBox, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_model(model),
      m_updateSelAllBox(std::move(updateSelAllBox)) {
  setObjectName(QStringLiteral("FrmCusSel"));
  setWindowTitle(QStringLiteral("自定义选择"));
  setModal(false);
  // The window has a fixed size, and the strips collapse and expand inside it.
  setFixedSize(417, 288);
  FormCreate();
}

void TFrmCusSel::FormCreate() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  auto* strips = new QVBoxLayout;
  strips->setSpacing(4);
  strips->addWidget(CreateFormatStrip());
  strips->addWidget(CreateSizeStrip(m_width, "RzPanel5", "CheckBoxWidth", QStringLiteral("图片宽度"), "ComboBoxWidth",
                                    "RzNumericEdit1", "LabelAnd1", "RzNumericEdit2"));
  strips->addWidget(CreateSizeStrip(m_height, "RzPanel6", "CheckBoxHeight", QStringLiteral("图片高度"),
                                    "ComboBoxHeight", "RzNumericEdit3", "LabelAnd2", "RzNumericEdit4"));
  strips->addStretch(1);
  root->addLayout(strips, 1);

  auto* buttons = new QVBoxLayout;
  auto button = [this](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(caption);
    b->setFixedWidth(75);
    return b;
  };
  BtnApply = button("BtnApply", QStringLiteral("应 用"));
  BtnClose = button("BtnClose", QStringLiteral("关 闭"));
  buttons->addWidget(BtnApply);
  buttons->addWidget(BtnClose);
  buttons->addStretch(1);
  root->addLayout(buttons);

  // clicked fires only on user clicks, not on setChecked, so a check state set from code does not
  // resize its strip.
  connect(CheckBoxFormat, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxFormatClick);
  connect(m_width.Check, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxWidthClick);
  connect(m_height.Check, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxHeightClick);
  connect(m_width.Combo, &QComboBox::currentIndexChanged, this, &TFrmCusSel::ComboBoxWidthChange);
  connect(m_height.Combo, &QComboBox::currentIndexChanged, this, &TFrmCusSel::ComboBoxHeightChange);
  connect(BtnSel, &QToolButton::clicked, this, &TFrmCusSel::BtnSelClick);
  connect(BtnUnSel, &QToolButton::clicked, this, &TFrmCusSel::BtnUnSelClick);
  connect(ListBoxSel, &QListWidget::itemDoubleClicked, this, &TFrmCusSel::ListBoxSelDblClick);
  connect(ListBoxUnSel, &QListWidget::itemDoubleClicked, this, &TFrmCusSel::ListBoxUnSelDblClick);
  connect(BtnApply, &QPushButton::clicked, this, &TFrmCusSel::BtnApplyClick);
  connect(BtnClose, &QPushButton::clicked, this, &TFrmCusSel::BtnCloseClick);

  // Enter on a list moves its highlighted entries, as the arrow buttons do.
  ListBoxSel->installEventFilter(this);
  ListBoxUnSel->installEventFilter(this);

  // Chains each widget to the next in the tab order; the array holds const pointers, so each is
  // cast back for setTabOrder.
  const QWidget* order[] = {CheckBoxFormat, ListBoxSel,    BtnSel,        BtnUnSel,        ListBoxUnSel,
                            m_width.Check,  m_width.Combo, m_width.From,  m_width.To,      m_height.Check,
                            m_height.Combo, m_height.From, m_height.To,   BtnApply,        BtnClose};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));

  // Every strip starts collapsed, and the comparison fields start hidden, because each comparison
  // box starts with no choice.
  ShowStrip(RzPanel3, m_formatBody, false, kFormatExpanded);
  ShowStrip(m_width.Strip, m_width.Body, false, kSizeExpanded);
  ShowStrip(m_height.Strip, m_height.Body, false, kSizeExpanded);
  ComparisonChange(m_width);
  ComparisonChange(m_height);
}

QWidget* TFrmCusSel::CreateFormatStrip() {
  RzPanel3 = Strip("RzPanel3", this);
  auto* v = new QVBoxLayout(RzPanel3);
  v->setContentsMargins(4, 1, 4, 1);
  v->setSpacing(2);
  CheckBoxFormat = CriterionBox("CheckBoxFormat", QStringLiteral("文件类型"), RzPanel3);
  v->addWidget(CheckBoxFormat);

  m_formatBody = new QWidget(RzPanel3);
  auto* grid = new QGridLayout(m_formatBody);
  grid->setContentsMargins(0, 0, 0, 2);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(0);
  ListBoxSel = PatternList("ListBoxSel", QStringLiteral("已选"), m_formatBody);
  ListBoxUnSel = PatternList("ListBoxUnSel", QStringLiteral("待选"), m_formatBody);
  PanelSelected = ListHeader("PanelSelected", QStringLiteral("  已选"), ListBoxSel, m_formatBody);
  PanelUnselected = ListHeader("PanelUnselected", QStringLiteral("  待选"), ListBoxUnSel, m_formatBody);
  // Every offered pattern starts in the unselected list, so the format criterion matches nothing
  // until patterns are moved over.
  for (const char* p : kPatterns) ListBoxUnSel->addItem(QString::fromLatin1(p));

  auto arrow = [this](const char* name, const QString& caption) {
    auto* b = new QToolButton(m_formatBody);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setAccessibleName(caption);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setFixedSize(32, 24);
    return b;
  };
  BtnSel = arrow("BtnSel", QStringLiteral("<<"));
  BtnUnSel = arrow("BtnUnSel", QStringLiteral(">>"));
  auto* arrows = new QVBoxLayout;
  arrows->addStretch(1);
  arrows->addWidget(BtnSel);
  arrows->addWidget(BtnUnSel);
  arrows->addStretch(1);

  grid->addWidget(PanelSelected, 0, 0);
  grid->addWidget(ListBoxSel, 1, 0);
  // The arrow column spans both grid rows, between the two lists.
  grid->addLayout(arrows, 0, 1, 2, 1);
  grid->addWidget(PanelUnselected, 0, 2);
  grid->addWidget(ListBoxUnSel, 1, 2);
  v->addWidget(m_formatBody, 1);
  return RzPanel3;
}

QFrame* TFrmCusSel::CreateSizeStrip(TCriterion& c, const char* strip, const char* check, const QString& caption,
                                    const char* combo, const char* edit1, const char* label, const char* edit2) {
  c.Strip = Strip(strip, this);
  auto* v = new QVBoxLayout(c.Strip);
  v->setContentsMargins(4, 1, 4, 1);
  v->setSpacing(2);
  c.Check = CriterionBox(check, caption, c.Strip);
  v->addWidget(c.Check);

  c.Body = new QWidget(c.Strip);
  auto* h = new QHBoxLayout(c.Body);
  h->setContentsMargins(20, 0, 0, 0);
  h->setSpacing(6);
  c.Combo = new QComboBox(c.Body);
  c.Combo->setObjectName(QLatin1String(combo));
  c.Combo->addItems({QStringLiteral("大于等于"), QStringLiteral("小于等于"), QStringLiteral("指定范围")});
  // With no comparison chosen, a checked size criterion matches no row.
  c.Combo->setCurrentIndex(-1);
  c.Combo->setAccessibleName(caption);
  c.Combo->view()->setAccessibleName(caption);
  auto edit = [&](const char* name, int n) {
    auto* e = new TNumericEdit(c.Body);
    e->setObjectName(QLatin1String(name));
    e->setAccessibleName(caption + QLatin1Char(' ') + QString::number(n));
    e->setMinimumWidth(90);
    return e;
  };
  c.From = edit(edit1, 1);
  c.And = new QLabel(QStringLiteral("到"), c.Body);
  c.And->setObjectName(QLatin1String(label));
  c.To = edit(edit2, 2);
  c.And->setBuddy(c.To);
  h->addWidget(c.Combo);
  h->addWidget(c.From);
  h->addWidget(c.And);
  h->addWidget(c.To);
  h->addStretch(1);
  v->addWidget(c.Body, 1);
  return c.Strip;
}

void TFrmCusSel::ShowStrip(QFrame* strip, QWidget* body, bool expanded, int height) {
  // The body only hides: its settings stay for when the criterion is turned on again.
  body->setVisible(expanded);
  // Collapsing to kCollapsed leaves only the check box visible.
  strip->setFixedHeight(expanded ? height : kCollapsed);
}

void TFrmCusSel::CheckBoxFormatClick() {
  ShowStrip(RzPanel3, m_formatBody, CheckBoxFormat->isChecked(), kFormatExpanded);
}
void TFrmCusSel::CheckBoxWidthClick() {
  ShowStrip(m_width.Strip, m_width.Body, m_width.Check->isChecked(), kSizeExpanded);
}
void TFrmCusSel::CheckBoxHeightClick() {
  ShowStrip(m_height.Strip, m_height.Body, m_height.Check->isChecked(), kSizeExpanded);
}

// Index -1 hides both fields. AtLeast and AtMost show only the first field, and Range shows both
// fields and the label between them.
void TFrmCusSel::ComparisonChange(const TCriterion& c) {
  const int i = c.Combo->currentIndex();
  c.From->setVisible(i >= 0);
  c.And->setVisible(i == Range);
  c.To->setVisible(i == Range);
}
void TFrmCusSel::ComboBoxWidthChange() { ComparisonChange(m_width); }
void TFrmCusSel::ComboBoxHeightChange() { ComparisonChange(m_height); }

void TFrmCusSel::BtnSelClick() { MoveEntries(ListBoxUnSel, ListBoxSel, HighlightedRows(ListBoxUnSel)); }
void TFrmCusSel::BtnUnSelClick() { MoveEntries(ListBoxSel, ListBoxUnSel, HighlightedRows(ListBoxSel)); }
void TFrmCusSel::ListBoxSelDblClick() { MoveCurrent(ListBoxSel, ListBoxUnSel); }
void TFrmCusSel::ListBoxUnSelDblClick() { MoveCurrent(ListBoxUnSel, ListBoxSel); }

// The pattern is "*" plus the text from the last dot, compared without case: "IMG.JPG" gives
// "*.JPG", which matches "*.jpg". A name without a dot gives "*", which matches no offered
// pattern.
bool TFrmCusSel::MatchFormat(const std::string& fileName) const {
  if (!CheckBoxFormat->isChecked()) return true;
  const size_t dot = fileName.rfind('.');
  const QString pattern = QLatin1Char('*') + (dot == std::string::npos ? QString() : QString::fromStdString(fileName.substr(dot)));
  for (int i = 0; i < ListBoxSel->count(); ++i)
    if (ListBoxSel->item(i)->text().compare(pattern, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// A criterion that is off always passes. Range includes both ends: with 100 and 200, both 100 and
// 200 match, and a first value above the second matches nothing.
bool TFrmCusSel::MatchSize(const TCriterion& c, int value) const {
  if (!c.Check->isChecked()) return true;
  const int a = c.From->value(), b = c.To->value();
  switch (c.Combo->currentIndex()) {
    case AtLeast: return value >= a;
    case AtMost: return value <= a;
    case Range: return a <= value && value <= b;
    default: return false;
  }
}
bool TFrmCusSel::MatchWidth(int width) const { return MatchSize(m_width, width); }
bool TFrmCusSel::MatchHeight(int height) const { return MatchSize(m_height, height); }

bool TFrmCusSel::Qualifies(const TSourceRow& row) const {
  int w, h;
  ParseSizeText(row.SizeText, w, h);
  // ParseSizeText fills w and h from the row's size text; rows with a width or height below 1
  // never qualify, whatever the criteria.
  return w >= 1 && h >= 1 && MatchFormat(row.Info.Name) && MatchWidth(w) && MatchHeight(h);
}

void TFrmCusSel::BtnApplyClick() {
  // With no criterion on, an information box is shown and no row is checked.
  if (!CheckBoxFormat->isChecked() && !m_width.Check->isChecked() && !m_height.Check->isChecked()) {
    ShowBox(this, TBoxKind::Info, QString::fromStdString(Messages().Text(TMsgKey::MS_Info)),
            QString::fromStdString(Messages().Text(TMsgKey::MS_SelItem)));
    return;
  }
  m_model.checkWhere([this](const TSourceRow& row) { return Qualifies(row); });
  // The callback is optional; when it is set, the owner's select-all box is updated to reflect the
  // new checks.
  if (m_updateSelAllBox) m_updateSelAllBox();
}

void TFrmCusSel::BtnCloseClick() { close(); }

void TFrmCusSel::SetLanguage(const std::string& name) {
  const bool chinese = name == "Chinese";
  // Chinese gets SimSun at 9 points and every other language gets Tahoma at 8; the list headers
  // are also set directly.
  const QFont font(chinese ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), chinese ? 9 : 8);
  setFont(font);
  PanelSelected->setFont(font);
  PanelUnselected->setFont(font);
  const int width = m_width.Combo->currentIndex(), height = m_height.Combo->currentIndex();
  if (LanguageApplier) LanguageApplier(this, name);
  // A translation replaces the entries, which would drop the choices.
  if (width < m_width.Combo->count()) m_width.Combo->setCurrentIndex(width);
  if (height < m_height.Combo->count()) m_height.Combo->setCurrentIndex(height);
}

void TFrmCusSel::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the window only on its first show, on the parent's screen or else the primary screen;
  // later shows keep the position it was moved to.
  if (m_centred) return;
  m_centred = true;
  const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen) move(screen->availableGeometry().center() - rect().center());
}

bool TFrmCusSel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter in the unselected list selects its highlighted patterns, and Enter in the selected
    // list unselects them; the key is then consumed so it goes no further.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == ListBoxUnSel) BtnSelClick();
      else if (watched == ListBoxSel) BtnUnSelClick();
      else return QDialog::eventFilter(watched, event);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quodra::ui
