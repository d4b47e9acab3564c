// quodra-cli: the batch run from a terminal.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "engine/conversion_run.h"

namespace {

// Set by the SIGINT handler and read as the run's cancel flag through CliHost. It is atomic
// because the handler can interrupt the run's thread at any point.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
  g_interrupted = true;
  // A second Ctrl+C ends the program at once; unfinished outputs are anonymous files
  // that vanish with it.
  signal(SIGINT, SIG_DFL);
}

// Terminal host: each written path goes to standard output, one per line, while row failures, the
// summary and the progress bar go to standard error.
class CliHost final : public quodra::IRunHost {
 public:
  // The bar is drawn only when not quiet and when standard error is a terminal. Quiet mode
  // silences the summary, but not the written paths or the failures.
  CliHost(bool quiet) : m_bar(!quiet && isatty(STDERR_FILENO)), m_quiet(quiet) {}

  void ShowMessage(const quodra::TRunMessage& m) override {
    // Failures were reported row by row; the summary counts them.
    if (m_quiet) return;
    using quodra::TMsgKey;
    switch (m.Text) {
      case TMsgKey::MS_Canceled:
        std::fprintf(stderr, "Cancelled: %zu file(s) converted before the stop.\n", m_written);
        break;
      case TMsgKey::MS_Fail:
        std::fprintf(stderr, "%zu file(s) converted, %zu failed.\n", m_written, m.Failures.size());
        break;
      case TMsgKey::MS_Succeed:
        std::fprintf(stderr, "%zu file(s) converted.\n", m_written);
        break;
      default:
        break;
    }
  }
  bool Ask(const quodra::TRunMessage&) override {
    // No confirmation before the run; after Ctrl+C the answer to "stop?" is yes.
    return true;
  }
  void ShowRunState(int64_t totalParts) override {
    m_total = totalParts;
    Draw(0);
  }
  void UpdateRunProgress(const std::string& text, int64_t parts) override {
    if (!text.empty()) m_current = text;
    Draw(parts);
  }
  void HideRunState() override {
    if (m_bar && m_drawn) std::fputs("\r\033[K", stderr);
  }
  void ProcessPendingEvents() override {}
  bool CancelRequested() const override { return g_interrupted; }
  // The run clears this flag after its confirmation, so a Ctrl+C before the start does not stop
  // the run.
  void SetCancelRequested(bool v) override { g_interrupted = v; }
  void OutputWritten(const std::string& path) override {
    ++m_written;
    ClearBar();
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  }
  void RowFailed(const quodra::TRunFailure& f) override {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", f.Path.c_str(), f.Reason.c_str());
  }

 private:
  // The bar line is erased before any other output, so printed text does not land after a
  // half-drawn bar.
  void ClearBar() {
    if (m_bar && m_drawn) {
      std::fputs("\r\033[K", stderr);
      m_drawn = false;
    }
  }
  // Redraws only when the whole percent or the name changed. Example: 150 of 400 parts gives 37%,
  // so 11 of the 30 cells are filled. A name over 40 characters is shown as "..." followed by its
  // last 37.
  void Draw(int64_t parts) {
    if (!m_bar || m_total <= 0) return;
    const int percent = int(parts * 100 / m_total);
    if (percent == m_lastPercent && m_current == m_lastName && m_drawn) return;
    m_lastPercent = percent;
    m_lastName = m_current;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    std::string name = m_current.size() > 40 ? "..." + m_current.substr(m_current.size() - 37) : m_current;
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.c_str(), percent, name.c_str());
    std::fflush(stderr);
    m_drawn = true;
  }

  bool m_bar;
  bool m_quiet;
  bool m_drawn = false;
  int64_t m_total = 0;
  int m_lastPercent = -1;
  std::string m_current, m_lastName;
  size_t m_written = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  quodra::cli::Options options;
  std::string error;
  if (!quodra::cli::ParseArguments(args, options, error)) {
    std::fprintf(stderr, "quodra-cli: %s\nTry 'quodra-cli --help'.\n", error.c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(quodra::cli::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("quodra-cli %s\n", QUODRA_VERSION);
    return 0;
  }
  // A shard of a short list may have no source at all: nothing to do is no failure.
  if (options.Rows.empty()) return 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);

  CliHost host(options.Quiet);
  quodra::TConversionRun run(host, options.Settings, options.Rows, options.Watermark.get());
  // A value of 0 means one job per core. hardware_concurrency may report 0, hence the minimum of
  // 1.
  run.SetJobs(options.Jobs > 0 ? options.Jobs : int(std::max(1u, std::thread::hardware_concurrency())));
  // Exit code 2 for a usage error or a run that never started, 1 when any row failed, and 0
  // otherwise.
  if (!run.Start()) return 2;
  return run.Report().Failures.empty() ? 0 : 1;
}
