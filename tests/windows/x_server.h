// A private X server (Xvfb) for a test, and what a person does on it: xdotool moves the mouse,
// clicks and types; ImageMagick takes screenshots and compares them.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/bridge/child_process.h"

namespace windows_harness {

// The client areas' heights of the program's two windows, in pixels, once grown open.
inline constexpr int kUninstallWindowHeight = 372;
inline constexpr int kComPortWindowHeight = 232;

class XServer {
 public:
  // Starts Xvfb on a free display with one 800x600 screen of 24-bit colour, and waits until it
  // takes connections.  Throws std::runtime_error when it does not come up.
  explicit XServer(const std::filesystem::path& work_dir);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":93"
  const std::string& display() const { return display_; }
  // Runs a shell command with DISPLAY set to this server: its exit code.
  int run(const std::string& command) const;
  // The window whose title is exactly `title`, once it is shown (waiting up to `limit`).
  std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds limit) const;
  // Waits until no window of that title is shown any more.
  bool window_gone(const std::string& title, std::chrono::milliseconds limit) const;
  // Waits until the window is `height` pixels high (a window that grows open).
  bool wait_for_height(const std::string& window, int height, std::chrono::milliseconds limit) const;
  // Clicks at a pixel of the window's client area.
  void click(const std::string& window, int x, int y) const;
  // Types text, or presses a key ("Return"), into the window with the focus.
  void type(const std::string& text) const;
  void key(const std::string& name) const;
  // Presses a key with the mouse over the window (with no window manager, the keyboard goes to
  // the window under the pointer).
  void key_in(const std::string& window, const std::string& name) const;
  // The whole screen as a PNG file.
  void screenshot(const std::filesystem::path& png) const;
  // Takes screenshots until one differs from `reference` in at most kScreenTolerance pixels (a
  // window just shown or changed may not be drawn yet), for up to `limit`: the differing pixels of
  // the last one (its difference image beside it as diff-NAME), nullopt when it cannot be compared.
  std::optional<long> screenshot_like(const std::filesystem::path& png, const std::filesystem::path& reference,
                                      std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<bridge_harness::ChildProcess> server_;
  std::string display_;
  // The test's own connection: the server ends when its last client goes (-terminate), so a test
  // that dies leaves no server behind.
  void* connection_ = nullptr;
};

// Pixels that may differ from a reference (a text cursor, a font's hinting) by more than a fuzz of
// 10 %, of the 480,000 on the screen.
inline constexpr long kScreenTolerance = 2000;

// A reference screenshot kept in the tree (tests/windows/reference).
inline std::filesystem::path reference_image(const std::string& name) {
  return std::filesystem::path(WINDOWS_REFERENCE_DIR) / name;
}

}  // namespace windows_harness
