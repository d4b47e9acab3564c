#pragma once
/// A radio group: a box of radio buttons with an item index, whose item texts a language
/// file can replace (its "Items").

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace quodra::ui {

class TRadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items WRITE setItems)
  Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
 public:
  TRadioGroup(const QString& title, const QStringList& items, Qt::Orientation orientation, QWidget* parent = nullptr);

  int itemIndex() const { return m_group.checkedId(); }
  void setItemIndex(int index);
  QStringList items() const;
  void setItems(const QStringList& items);
  QAbstractButton* button(int index) const { return m_group.button(index); }

 Q_SIGNALS:
  /// The chosen item changed, by the user or by the program.
  void itemIndexChanged(int index);

 private:
  QButtonGroup m_group;
};

}  // namespace quodra::ui
