#include "formats/progress.h"

namespace quodra {

bool ProgressContext::Row(int64_t rowsDone) const {
  if (Callback) Callback(Sender, static_cast<int>(static_cast<double>(rowsDone) * PerRowFactor));
  return !IsAborting();
}

void ProgressContext::Percent(int percent) const {
  if (Callback) Callback(Sender, percent);
}

void ProgressContext::Fail(const std::string& reason) const {
  if (Error && Error->empty()) *Error = reason;
  if (Aborting) *Aborting = true;
}

}  // namespace quodra
