/*
 * Each reporting method hands a percentage to the callback when one is set. Row and RowOf then
 * return false once the shared abort flag is set, and Fail keeps only the first reason while
 * raising that flag.
 */
#include "formats/progress.h"

namespace quodra {

bool ProgressContext::Row(int64_t rowsDone) const {
  if (Callback) Callback(Sender, static_cast<int>(static_cast<double>(rowsDone) * PerRowFactor));
  return !IsAborting();
}

bool ProgressContext::RowOf(int64_t row, int64_t rows) const {
  if (Callback) Callback(Sender, int(row * 100 / (rows > 0 ? rows : 1)));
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
