/*
 * Applies a language file's entries to a window's controls. LoadFormLanguage reads the window's
 * section, indexes its descendants by lower-cased object name and passes each entry to
 * SetComponentProp. That function dispatches on the lower-cased property name to helpers that pick
 * a Qt setter by the control's type; where a type is not handled, the helpers fall back to a
 * same-named Qt property if the control declares one. SetPictureHint marks a control through a
 * dynamic property so that a later hint also replaces its accessible name.
 */
#include "ui/language.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include "i18n/language_file.h"

namespace quodra::ui {

namespace {

constexpr const char* kPictureHint = "quodraPictureHint";

QStringList Pieces(const QString& value) {
  QStringList out;
  for (const std::string& s : SplitString(value.toStdString(), kListSeparator)) out << QString::fromStdString(s);
  return out;
}

// The tab page a widget is, if it is one.
QTabWidget* TabOf(QWidget* w) {
  // A QTabWidget holds its pages inside an internal QStackedWidget, so a page's parent is that
  // stack and the stack's parent is the tab widget.
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// Menus are tested before the window check because a QMenu is a top-level widget and would
// otherwise only get a window title. Tab pages then get their tab's text rather than a text of
// their own.
void SetCaption(QObject* c, const QString& value) {
  if (auto* a = qobject_cast<QAction*>(c)) return a->setText(value);
  if (auto* m = qobject_cast<QMenu*>(c)) return m->setTitle(value);
  auto* w = qobject_cast<QWidget*>(c);
  if (!w) return;
  if (w->isWindow()) return w->setWindowTitle(value);
  if (QTabWidget* tabs = TabOf(w)) return tabs->setTabText(tabs->indexOf(w), value);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->setText(value);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->setText(value);
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->setTitle(value);
  if (w->metaObject()->indexOfProperty("text") >= 0) w->setProperty("text", value);
}

// Differs from a caption only for labels, line edits and combo boxes. A non-editable combo box
// ignores the value, and anything else is treated as a caption.
void SetText(QObject* c, const QString& value) {
  if (auto* l = qobject_cast<QLabel*>(c)) return l->setText(value);
  if (auto* e = qobject_cast<QLineEdit*>(c)) return e->setText(value);
  if (auto* b = qobject_cast<QComboBox*>(c)) {
    if (b->isEditable()) b->setEditText(value);
    return;
  }
  SetCaption(c, value);
}

void SetItems(QObject* c, const QStringList& items) {
  if (auto* box = qobject_cast<QComboBox*>(c)) {
    // The chosen entry is kept; an entry the new list lacks leaves none chosen.
    const int chosen = box->currentIndex();
    // Blocked so that clearing and refilling do not report index changes to the box's listeners.
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(chosen < box->count() ? chosen : -1);
    return;
  }
  if (auto* list = qobject_cast<QListWidget*>(c)) {
    list->clear();
    list->addItems(items);
    return;
  }
  if (c->metaObject()->indexOfProperty("items") >= 0) c->setProperty("items", items);
}

// Surrounding spaces are allowed. On failure the output is left untouched and false is returned.
bool ToInt(const QString& value, int* out) {
  bool ok = false;
  const int v = value.trimmed().toInt(&ok, 10);
  if (ok) *out = v;
  return ok;
}

}  // namespace

void SetPictureHint(QWidget* control, const QString& hint) {
  control->setProperty(kPictureHint, true);
  control->setToolTip(hint);
  control->setAccessibleName(hint);
}

bool SetComponentProp(QObject* c, const QString& property, const QString& value) {
  // A null component counts as applied, so an entry naming a control the window lacks is skipped
  // without ending the section.
  if (!c) return true;
  const QString p = property.trimmed().toLower();
  auto* w = qobject_cast<QWidget*>(c);
  if (p == QLatin1String("caption")) {
    SetCaption(c, value);
  } else if (p == QLatin1String("hint")) {
    if (auto* a = qobject_cast<QAction*>(c)) {
      a->setToolTip(value);
    } else if (w) {
      w->setToolTip(value);
      if (w->property(kPictureHint).toBool()) w->setAccessibleName(value);
    }
  } else if (p == QLatin1String("text")) {
    SetText(c, value);
  } else if (p == QLatin1String("items")) {
    SetItems(c, Pieces(value));
  } else if (p == QLatin1String("lines")) {
    const QStringList lines = Pieces(value);
    if (auto* l = qobject_cast<QLabel*>(c)) l->setText(lines.join(QLatin1Char('\n')));
    else if (auto* e = qobject_cast<QPlainTextEdit*>(c)) e->setPlainText(lines.join(QLatin1Char('\n')));
    else if (auto* t = qobject_cast<QTextEdit*>(c)) t->setPlainText(lines.join(QLatin1Char('\n')));
    else SetItems(c, lines);
  } else if (p == QLatin1String("columns")) {
    auto* view = qobject_cast<QAbstractItemView*>(c);
    if (view && view->model()) {
      const QStringList pieces = Pieces(value);
      // Pieces beyond the columns are dropped; columns beyond the pieces keep their captions.
      for (int i = 0; i < pieces.size() && i < view->model()->columnCount(); ++i)
        view->model()->setHeaderData(i, Qt::Horizontal, pieces[i]);
    }
  } else if (p == QLatin1String("width") || p == QLatin1String("height") || p == QLatin1String("left") ||
             p == QLatin1String("top") || p == QLatin1String("tag") || p == QLatin1String("itemindex")) {
    int v = 0;
    // A non-integer value is the only false result; LoadFormLanguage stops at that entry.
    if (!ToInt(value, &v)) return false;
    if (p == QLatin1String("tag")) {
      c->setProperty("tag", v);
    } else if (p == QLatin1String("itemindex")) {
      if (auto* box = qobject_cast<QComboBox*>(c)) box->setCurrentIndex(v);
      else if (c->metaObject()->indexOfProperty("itemIndex") >= 0) c->setProperty("itemIndex", v);
    } else if (w && !w->isWindow()) {
      // Layouts place the controls; sizes and positions of a language file are for the
      // designer's fixed layout and have no meaning here.
    } else if (w && (p == QLatin1String("width") || p == QLatin1String("height"))) {
      // Only a top-level window is resized, never below its minimum width or height; the other
      // dimension keeps its current value. Left and top set nothing.
      w->resize(p == QLatin1String("width") ? std::max(v, w->minimumWidth()) : w->width(),
                p == QLatin1String("height") ? std::max(v, w->minimumHeight()) : w->height());
    }
  }
  return true;
}

void LoadFormLanguage(QWidget* window, const std::string& path) {
  if (!window) return;
  const std::vector<TLanguageEntry> entries = ReadFormSection(path, window->objectName().toStdString());
  if (entries.empty()) return;
  QHash<QString, QObject*> byName;
  // The first object found for a name wins; later descendants with the same lower-cased name are
  // never addressed.
  for (QObject* o : window->findChildren<QObject*>()) {
    const QString name = o->objectName().toLower();
    if (!name.isEmpty() && !byName.contains(name)) byName.insert(name, o);
  }
  for (const TLanguageEntry& e : entries) {
    QObject* target = e.Component.empty() ? window : byName.value(QString::fromStdString(e.Component).toLower());
    if (!SetComponentProp(target, QString::fromStdString(e.Property), QString::fromStdString(e.Value))) return;
  }
}

}  // namespace quodra::ui
