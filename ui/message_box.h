#pragma once
/// Every message box of the program goes through here, so that tests can answer them.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace quodra::ui {

enum class TBoxKind { Info, Warning, Error, ErrorNoIcon, Question };

struct TBoxRequest {
  TBoxKind Kind;
  QString Caption;
  QString Text;
  QString Details;  // a long list behind the box's details button
};

/// Shows a box; for questions true means Yes, otherwise the result is true.
bool ShowBox(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text,
             const QString& details = QString());

/// Tests answer boxes here instead of a person: the responder sees each request and gives
/// the answer of a question. Pass an empty function to show real boxes again.
using TBoxResponder = std::function<bool(const TBoxRequest&)>;
void SetBoxResponder(TBoxResponder responder);

}  // namespace quodra::ui
