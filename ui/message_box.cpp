/*
 * Shows information, warning, error and yes/no boxes. A non-empty responder set through
 * SetBoxResponder takes every request instead of a dialog, and its answer is returned as is.
 */
#include "ui/message_box.h"

#include <QPushButton>

namespace quodra::ui {

namespace {
TBoxResponder& Responder() {
  static TBoxResponder responder;
  return responder;
}
}  // namespace

void SetBoxResponder(TBoxResponder responder) { Responder() = std::move(responder); }

bool ShowBox(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text, const QString& details) {
  if (Responder()) return Responder()(TBoxRequest{kind, caption, text, details});
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  // Plain text, so characters in the message are never read as rich-text markup.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (!details.isEmpty()) box.setDetailedText(details);
  switch (kind) {
    case TBoxKind::Info: box.setIcon(QMessageBox::Information); break;
    case TBoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TBoxKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TBoxKind::ErrorNoIcon: box.setIcon(QMessageBox::NoIcon); break;
    case TBoxKind::Question: box.setIcon(QMessageBox::Question); break;
  }
  // Yes is the default and Escape means No; the result is true only for Yes. Every other kind gets
  // a single OK and returns true.
  if (kind == TBoxKind::Question) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return true;
}

}  // namespace quodra::ui
