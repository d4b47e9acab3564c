#pragma once
// The longest time the window's event loop could not have answered: a timer asks for a
// tick every 2 ms, and the longest gap between two ticks, less those 2 ms, is the stall.

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

class StallMeter {
 public:
  StallMeter() {
    m_tick.setInterval(2);
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      if (m_last) m_worst = std::max(m_worst, now - m_last);
      m_last = now;
      ++m_ticks;
    });
    m_clock.start();
    m_tick.start();
  }
  void stop() { m_tick.stop(); }
  double seconds() const { return m_clock.nsecsElapsed() / 1e9; }
  long long ticks() const { return m_ticks; }
  double worstMs() const { return std::max<qint64>(0, m_worst - 2'000'000) / 1e6; }

 private:
  QElapsedTimer m_clock;
  QTimer m_tick;
  qint64 m_last = 0, m_worst = 0;
  long long m_ticks = 0;
};
