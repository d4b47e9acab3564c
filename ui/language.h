#pragma once
/// Language files on the window side: a window's section applied to its controls by
/// component name and property name.

#include <QObject>
#include <QString>
#include <string>

class QWidget;

namespace quodra::ui {

/// Applies the section named like `window`'s objectName from the language file at `path`:
/// each entry sets one property of the window (no component part) or of the control of that
/// name (names matched without regard to case). An entry that cannot be applied (a text for
/// a number) ends the section there; what was set stays. A missing file or section changes
/// nothing.
void LoadFormLanguage(QWidget* window, const std::string& path);

/// Sets one property as a language file addresses it: "Caption", "Hint", "Text", "Items",
/// "Lines", "Columns" and the integer properties ("Width", "Height", "Left", "Top", "Tag",
/// "ItemIndex") on the Qt property that shows them. Properties with no meaning here are
/// ignored (true); false only for a value the property cannot take.
bool SetComponentProp(QObject* component, const QString& property, const QString& value);

/// A control whose picture is its caption names itself for screen readers by its hint:
/// marks it so that a new hint renames it too.
void SetPictureHint(QWidget* control, const QString& hint);

}  // namespace quodra::ui
