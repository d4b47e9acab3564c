#pragma once
/// The batch run works on a thread of its own; this host carries what it reports to the
/// window's thread. Progress is coalesced (the window takes the newest state when it gets
/// to it); questions and messages wait for their answer, which pauses the run meanwhile.

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>

#include "engine/conversion_run.h"

namespace quodra::ui {

class IRunView {
 public:
  virtual ~IRunView() = default;
  virtual void showRunState(int64_t totalParts) = 0;
  virtual void updateRunProgress(const std::string& text, int64_t parts) = 0;
  virtual void hideRunState() = 0;
  virtual bool runMessage(const TRunMessage& message) = 0;  // true for Yes
};

class TWindowRunHost : public QObject, public IRunHost {
  Q_OBJECT
 public:
  TWindowRunHost(IRunView& view, QObject* windowObject);

  void ShowMessage(const TRunMessage& message) override;
  bool Ask(const TRunMessage& question) override;
  void ShowRunState(int64_t totalParts) override;
  void UpdateRunProgress(const std::string& text, int64_t parts) override;
  void HideRunState() override;
  void ProcessPendingEvents() override {}
  bool CancelRequested() const override { return m_cancel; }
  void SetCancelRequested(bool value) override { m_cancel = value; }

  /// Answers the next stop question with Yes without asking (the user already said so).
  void setStopConfirmed(bool confirmed) { m_stopConfirmed = confirmed; }
  /// The window is going away: the run stops after its file and asks or shows nothing more
  /// (the window's thread, which would answer, is waiting for the run to end).
  void detach() {
    m_detached = true;
    m_cancel = true;
  }

 private:
  /// Runs `f` on the window's thread: at once when already there, else waiting for it.
  void onWindow(const std::function<void()>& f, bool wait);
  void deliverProgress();

  IRunView& m_view;
  QObject* m_window;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_stopConfirmed{false};
  std::atomic<bool> m_detached{false};
  std::mutex m_progressMutex;
  std::string m_progressText;
  int64_t m_progressParts = 0;
  bool m_progressPending = false;
  bool m_textChanged = false;
};

}  // namespace quodra::ui
