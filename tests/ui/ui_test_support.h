#pragma once
// The window under test: a fresh configuration folder, message boxes answered by the test.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "formats/timageio.h"
#include "test_support.h"
#include "ui/frm_convert.h"
#include "ui/message_box.h"
#include "ui/source_list.h"

namespace quodra::test {

/// Records every message box and answers questions from a queue (Yes when it is empty).
class BoxRecorder {
 public:
  BoxRecorder() {
    ui::SetBoxResponder([this](const ui::TBoxRequest& r) {
      boxes.push_back(r);
      if (onBox) onBox(r);
      if (r.Kind != ui::TBoxKind::Question) return true;
      if (answers.empty()) return true;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  ~BoxRecorder() { ui::SetBoxResponder({}); }
  std::vector<ui::TBoxRequest> boxes;
  std::deque<bool> answers;
  std::function<void(const ui::TBoxRequest&)> onBox;
  QString LastText() const { return boxes.empty() ? QString() : boxes.back().Text; }
};

/// Writes a test picture with our writer (the sources of window tests).
inline std::string WritePicture(const TempDir& dir, const std::string& name, int w, int h, uint32_t seed = 1) {
  TIEBitmap bmp;
  MakeTestImage(bmp, w, h, ie24RGB, seed);
  TImageIO io;
  io.AttachedBitmap(&bmp);
  const std::string path = dir / name;
  io.SaveToFile(path);
  return path;
}

template <class T>
T* Child(QWidget& window, const char* name) {
  T* w = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

/// A main window over its own configuration folder.
struct WindowFixture {
  TempDir config;
  BoxRecorder boxes;
  std::unique_ptr<ui::TFrmConvert> window;
  std::string languages;  // the language folder the window finds ("" for none)

  void Open() {
    window = std::make_unique<ui::TFrmConvert>(config.Path().string() + "/", config.Path().string() + "/", languages);
    window->show();
    QApplication::processEvents();
  }
  void Close() {
    window->close();
    window.reset();
  }
  void Add(const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p);
    window->addSourceFiles(list);
    window->sourceAdder().waitIdle();
  }
  /// Presses the start button and waits for the run to end.
  void RunAndWait(int timeoutMs = 60000) {
    QSignalSpy done(window.get(), &ui::TFrmConvert::runFinished);
    Child<QAbstractButton>(*window, "BtnStartConvert")->click();
    if (window->running()) ASSERT_TRUE(done.count() > 0 || done.wait(timeoutMs));
  }
};

}  // namespace quodra::test
