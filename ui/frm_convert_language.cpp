// The main window's side of the language files: the flag menu and switching the interface.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "i18n/language_file.h"
#include "i18n/messages.h"
#include "ui/frm_convert.h"
#include "ui/language.h"

namespace quodra::ui {

namespace {

// Every flag icon is 18 x 13 device-independent pixels; a missing or unreadable file becomes a
// fully transparent picture of that size, so each menu entry still gets an icon of the same shape.
constexpr int kFlagWidth = 18, kFlagHeight = 13;

// An 18 x 13 flag with its magenta made transparent, drawn pixel for pixel also at 200 %.
QIcon FlagIcon(const QString& path) {
  QImage flag(path);
  if (flag.isNull()) {
    flag = QImage(kFlagWidth, kFlagHeight, QImage::Format_ARGB32);
    flag.fill(Qt::transparent);
  }
  // Converting to ARGB32 lets each scan line be read as QRgb values; masking with 0xFFFFFF ignores
  // alpha, so only the colour decides the match, and writing 0 makes the pixel fully transparent.
  flag = flag.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < flag.height(); ++y) {
    auto* p = reinterpret_cast<QRgb*>(flag.scanLine(y));
    for (int x = 0; x < flag.width(); ++x)
      if ((p[x] & 0xFFFFFF) == 0xFF00FF) p[x] = 0;
  }
  QIcon icon;
  // Builds pixmaps of 18 x 13, 36 x 26 and 54 x 39, each tagged with its device pixel ratio, so
  // QIcon picks the one for the screen's scale; FastTransformation repeats pixels instead of
  // blurring them.
  for (int scale = 1; scale <= 3; ++scale) {
    QPixmap pm = QPixmap::fromImage(
        flag.scaled(kFlagWidth * scale, kFlagHeight * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pm.setDevicePixelRatio(scale);
    icon.addPixmap(pm);
  }
  return icon;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Each entry's object name is "PM_" plus the language name, and its "tag" is its position, which
// is also its index in m_flags; with no languages folder the menu and flags are left empty.
void TFrmConvert::BuildLanguageMenu() {
  PopupMenuLug->clear();
  // The flags are cleared with the menu so that every tag indexes the flag of its own entry.
  m_flags.clear();
  if (m_languagesDir.empty()) return;
  int k = 0;
  for (const std::string& name : ReadLanguageIndex(m_languagesDir)) {
    m_flags.push_back(FlagIcon(Q(LanguageFlagPath(m_languagesDir, name))));
    auto* entry = new QAction(m_flags.back(), Q(name), this);
    entry->setObjectName(QStringLiteral("PM_") + Q(name));
    entry->setProperty("tag", k);
    connect(entry, &QAction::triggered, this, [this, entry] { LanguageMenuClick(entry); });
    PopupMenuLug->addAction(entry);
    ++k;
  }
  ImageLanguage->setEnabled(!PopupMenuLug->isEmpty());
}

// Compares the object name after its three-character "PM_" prefix; the loop does not stop at a
// match, so with repeated names the last entry wins.
QAction* TFrmConvert::FindLanguageItem(const std::string& name) const {
  QAction* found = nullptr;
  for (QAction* a : PopupMenuLug->actions())
    if (a->objectName().mid(3) == Q(name)) found = a;
  return found;
}

void TFrmConvert::LanguageMenuClick(QAction* entry) {
  ++m_updating;
  // The name and flag index are read back from what BuildLanguageMenu stored, with m_updating
  // raised for the whole switch.
  ApplyLanguage(entry->objectName().mid(3).toStdString(), entry->property("tag").toInt());
  --m_updating;
}

void TFrmConvert::ApplyLanguage(const std::string& name, int flagIndex) {
  m_remembered.Language = name;
  m_languageFile = LanguageFilePath(m_languagesDir, name);
  // The messages load first, so every msg() call below already returns the new language's text.
  LoadMessages(m_languageFile);
  const bool chinese = name == "Chinese";
  const QString title = chinese ? QStringLiteral("Quodra图片转换器") : QStringLiteral("Quodra Image Converter");
  QApplication::setApplicationDisplayName(title);
  setWindowTitle(title + QLatin1Char(' ') + QStringLiteral(QUODRA_VERSION));
  QFont font(chinese ? QStringLiteral("宋体") : QStringLiteral("Tahoma"));
  font.setPointSize(chinese ? 9 : 8);
  setFont(font);
  for (QMenu* m : findChildren<QMenu*>()) m->setFont(font);
  {
    // Blocking signals keeps the renaming of the colour and format entries from firing their
    // change handlers; only the format list's first entry is renamed.
    const QSignalBlocker quiet(ComboBoxColor);
    for (int i = 0; i < kColorCount; ++i)
      ComboBoxColor->setItemText(i, QString::fromUtf8(chinese ? ColorChoice(i).Caption : ColorChoice(i).EnglishCaption));
    const QSignalBlocker quietType(ComboBoxType);
    ComboBoxType->setItemText(0, msg(TMsgKey::MS_Original));
  }
  m_openTitle = msg(TMsgKey::MS_Open);

  // The view and rotation choices are saved before the form's texts load and put back afterwards
  // with signals blocked, so they survive the reload without running their handlers.
  const int view = ComboBoxView->currentIndex();
  const int rotation = ComboBoxRote->currentIndex();
  LoadFormLanguage(this, m_languageFile);
  {
    const QSignalBlocker quietView(ComboBoxView), quietRote(ComboBoxRote);
    ComboBoxView->setCurrentIndex(view);
    ComboBoxRote->setCurrentIndex(rotation);
  }
  // Only the part before the first colon is replaced: the size text after it is kept. A label
  // without a colon keeps its text unchanged.
  for (QLabel* label : {LabelWmSize, LabelOutputSize}) {
    const QString text = label->text();
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) label->setText(msg(TMsgKey::MS_Size) + text.mid(colon + 1));
  }
  // A flag index of -1, or one beyond the list, leaves the current icon.
  if (flagIndex >= 0 && size_t(flagIndex) < m_flags.size()) ImageLanguage->setIcon(m_flags[size_t(flagIndex)]);
  nameComboLists();
  showFormatStatus();
  // The custom selection window takes the new caption of its menu entry as its title.
  RetitleCustomSelect(M_SelCus->text());
}

}  // namespace quodra::ui
