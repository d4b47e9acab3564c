#pragma once
/// What every reader and writer receives: progress reporting, abort and failure reason.

#include <cstdint>
#include <functional>
#include <string>

namespace quodra {

using TIEProgressEvent = std::function<void(void* sender, int percent)>;

struct ProgressContext {
  TIEProgressEvent Callback;
  void* Sender = nullptr;
  /// 100 / number of rows, set by the reader or writer.
  double PerRowFactor = 0.0;
  /// The I/O object's abort flag; a callback may set it to cancel.
  bool* Aborting = nullptr;
  /// Receives the reason of a failure (the first one wins).
  std::string* Error = nullptr;

  bool IsAborting() const { return Aborting && *Aborting; }
  /// Reports trunc(rowsDone * PerRowFactor); returns false when the work must stop.
  bool Row(int64_t rowsDone) const;
  /// Reports trunc(row * 100 / rows), for work that knows its row count but set no
  /// PerRowFactor; returns false when the work must stop.
  bool RowOf(int64_t row, int64_t rows) const;
  /// Reports a percentage directly.
  void Percent(int percent) const;
  /// Sets the abort flag with a reason a person understands.
  void Fail(const std::string& reason) const;
};

/// A context with an abort flag and a reason of its own, for running a reader or writer
/// outside a TImageIO.
struct ProgressOutcome {
  bool aborting = false;
  std::string error;
  ProgressContext Context() {
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    ctx.Error = &error;
    return ctx;
  }
};

}  // namespace quodra
