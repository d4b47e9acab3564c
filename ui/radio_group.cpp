/*
 * Builds a group box of radio buttons whose button-group ids are their item positions, and signals
 * the id of each button that becomes checked.
 */
#include "ui/radio_group.h"

#include <QBoxLayout>
#include <QRadioButton>

namespace quodra::ui {

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, Qt::Orientation orientation, QWidget* parent)
    : QGroupBox(title, parent) {
  auto* layout = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  layout->setContentsMargins(6, title.isEmpty() ? 2 : 4, 6, 2);
  layout->setSpacing(orientation == Qt::Horizontal ? 10 : 1);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    // The id is the item's position, so checkedId is the item index, and -1 when none is checked.
    m_group.addButton(b, i);
    layout->addWidget(b);
  }
  if (orientation == Qt::Horizontal) layout->addStretch(1);
  // idToggled comes for the button turned off as well as the one turned on; only the latter is
  // passed on.
  connect(&m_group, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (on) Q_EMIT itemIndexChanged(id);
  });
}

void TRadioGroup::setItemIndex(int index) {
  if (QAbstractButton* b = m_group.button(index)) {
    b->setChecked(true);
  } else if (QAbstractButton* checked = m_group.checkedButton()) {
    // An exclusive group keeps its checked button checked, so exclusivity is lifted around the
    // uncheck; -1 is emitted by hand because no button turned on.
    m_group.setExclusive(false);
    checked->setChecked(false);
    m_group.setExclusive(true);
    Q_EMIT itemIndexChanged(-1);
  }
}

QStringList TRadioGroup::items() const {
  QStringList out;
  for (QAbstractButton* b : m_group.buttons()) out << b->text();
  return out;
}

void TRadioGroup::setItems(const QStringList& items) {
  const auto buttons = m_group.buttons();
  // Only the first min(buttons, items) texts change, looked up by id.
  for (int i = 0; i < buttons.size() && i < items.size(); ++i) m_group.button(i)->setText(items[i]);
}

}  // namespace quodra::ui
