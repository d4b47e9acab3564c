/*
 * Carries the run thread's reports to an IRunView on the window object's thread. Messages and
 * questions block until the view has answered them, while run state and progress are posted
 * without waiting. Progress is coalesced under a mutex, so at most one delivery is queued at a
 * time.
 */
#include "ui/run_host.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quodra::ui {

TWindowRunHost::TWindowRunHost(IRunView& view, QObject* windowObject) : m_view(view), m_window(windowObject) {}

void TWindowRunHost::onWindow(const std::function<void()>& f, bool wait) {
  if (m_detached) return;
  // A blocking queued call from the window's own thread would deadlock, so f runs directly there.
  if (QThread::currentThread() == m_window->thread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(m_window, f, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void TWindowRunHost::ShowMessage(const TRunMessage& message) {
  onWindow([this, message] { m_view.runMessage(message); }, true);
}

bool TWindowRunHost::Ask(const TRunMessage& question) {
  // Once detached, only the stop question gets Yes, and nothing is shown.
  if (m_detached) return question.Text == TMsgKey::MS_StopConvert;
  // exchange clears the flag, so one confirmation answers one stop question.
  if (question.Text == TMsgKey::MS_StopConvert && m_stopConfirmed.exchange(false)) return true;
  bool answer = false;
  // Capturing question and answer by reference holds, because the call waits until f has run.
  onWindow([this, &question, &answer] { answer = m_view.runMessage(question); }, true);
  return answer;
}

void TWindowRunHost::ShowRunState(int64_t totalParts) {
  {
    std::lock_guard lock(m_progressMutex);
    m_progressText.clear();
    m_progressParts = 0;
    // A new run starts with no leftover text or parts for the next delivery.
    m_textChanged = false;
  }
  onWindow([this, totalParts] { m_view.showRunState(totalParts); }, false);
}

void TWindowRunHost::UpdateRunProgress(const std::string& text, int64_t parts) {
  bool post = false;
  {
    std::lock_guard lock(m_progressMutex);
    if (!text.empty()) {
      m_progressText = text;
      m_textChanged = true;
    }
    m_progressParts = parts;
    // Only the call that finds no delivery pending posts one; later calls just overwrite the
    // stored state.
    post = !m_progressPending;
    m_progressPending = true;
  }
  // One delivery in flight at a time: a reader reporting every row cannot flood the window.
  if (post) onWindow([this] { deliverProgress(); }, false);
}

void TWindowRunHost::deliverProgress() {
  std::string text;
  int64_t parts;
  bool textChanged;
  {
    std::lock_guard lock(m_progressMutex);
    text = m_progressText;
    parts = m_progressParts;
    textChanged = m_textChanged;
    m_textChanged = false;
    // Cleared under the lock, so any update after this point posts a new delivery.
    m_progressPending = false;
  }
  // Empty text tells the view the text has not changed since the last delivery.
  m_view.updateRunProgress(textChanged ? text : std::string(), parts);
}

void TWindowRunHost::HideRunState() {
  onWindow([this] { m_view.hideRunState(); }, false);
}

}  // namespace quodra::ui
