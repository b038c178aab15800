// What `krlbay serial` gives a Linux program, against what a real serial line would and what a
// plain pseudo-terminal relay does.  krlbay runs with a loopback plug on the adapter's line; the
// benchmark sets its COM port to 115200 8N1 with termios and measures, in one run:
//   throughput   a few seconds' worth of the line written and read back (goal: >= 95% of the
//                line's 11520 B/s)
//   round trip   single bytes written and read back: the median (goal: <= 1.3 ms; the byte moves
//                out and back within its 1 ms USB frame, whose end hands it over) and the 99th
//                percentile
//   idle CPU     the CPU time of krlbay's threads over 10 s with the port open and silent, before
//                any byte went through and after the rest (goal: <= 0.1% both times)
//   memory       resident memory before and after 10 MiB out and back, with the clock run fast
//                (goal: flat)
// and the first two through `socat PTY PTY` with an echo on the far terminal, for comparison.
// It prints each figure with its goal on a line of its own; it judges nothing.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/bridge/child_process.h"
#include "tests/bridge/serial_bridge_run.h"
#include "app/cli/machine_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLineBytesPerSecond = 115200.0 / 10;  // 8N1: ten bits a character
constexpr double kThroughputSeconds = 5;               // of the line's time
constexpr int kRoundTrips = 200;
constexpr auto kIdleTime = 10s;
constexpr auto kSettle = 2s;
constexpr auto kStartLimit = 30s;
constexpr auto kTransferLimit = 60s;
constexpr auto kByteLimit = 1s;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A terminal opened as a serial program opens one: raw, at 115200 baud, no flow control.
Fd open_terminal(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("cannot open " + path.string());
  termios settings{};
  ::tcgetattr(fd.get(), &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B115200);
  ::cfsetospeed(&settings, B115200);
  if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) throw std::runtime_error("cannot set " + path.string());
  return fd;
}

struct Throughput {
  double bytes_per_second = 0;
  bool intact = false;
};

// Writes `count` bytes and reads them back at once, on one descriptor.
Throughput measure_throughput(int fd, std::size_t count, std::chrono::seconds limit = kTransferLimit) {
  std::vector<std::uint8_t> sent(count);
  std::mt19937 random(7);
  for (auto& byte : sent) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> received;
  received.reserve(count);
  std::size_t written = 0;
  std::vector<std::uint8_t> buffer(4096);
  const auto began = Clock::now();
  const auto deadline = began + limit;
  while (received.size() < count && Clock::now() < deadline) {
    pollfd watch{fd, static_cast<short>(POLLIN | (written < count ? POLLOUT : 0)), 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    if ((watch.revents & POLLOUT) != 0) {
      const ssize_t n = ::write(fd, sent.data() + written, std::min<std::size_t>(4096, count - written));
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if ((watch.revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  const std::chrono::duration<double> took = Clock::now() - began;
  return {static_cast<double>(received.size()) / took.count(), received == sent};
}

struct RoundTrips {
  double median = -1;  // seconds; negative when a byte never came back
  double p99 = -1;
};

// The time single bytes take to come back: the median and the 99th percentile.
RoundTrips round_trips(int fd) {
  std::vector<double> times;
  std::mt19937 random(11);
  for (int i = 0; i < kRoundTrips; ++i) {
    // A random pause, so that the bytes do not keep the same phase against the USB frames.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 5000)(random)));
    const auto byte = static_cast<std::uint8_t>(i);
    const auto began = Clock::now();
    if (::write(fd, &byte, 1) != 1) return {};
    pollfd watch{fd, POLLIN, 0};
    std::uint8_t back = 0;
    if (::poll(&watch, 1, static_cast<int>(kByteLimit / 1ms)) != 1 || ::read(fd, &back, 1) != 1 || back != byte)
      return {};
    times.push_back(std::chrono::duration<double>(Clock::now() - began).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// The process's resident memory in bytes, from /proc/PID/status.
double resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return 1024.0 * std::stod(line.substr(6));  // in kB
  return 0;
}

// The process's user + system CPU seconds so far, from /proc/PID/stat.
// The CPU time of all its threads, to the nanosecond (the clock ticks of /proc/PID/stat, 10 ms,
// are too coarse for a share of 0.1%): the first field of each thread's schedstat.
double cpu_seconds(pid_t pid) {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long on_cpu_ns = 0;
    if (stat >> on_cpu_ns) total += static_cast<double>(on_cpu_ns) / 1e9;
  }
  return total;
}

// The share of one core krlbay's threads use over kIdleTime, once the settings are looked at only
// seldom again (they are looked at often for a while after the last byte).
double idle_share(pid_t pid) {
  std::this_thread::sleep_for(kSettle);
  const double cpu_before = cpu_seconds(pid);
  const auto began = Clock::now();
  std::this_thread::sleep_for(kIdleTime);
  return (cpu_seconds(pid) - cpu_before) / std::chrono::duration<double>(Clock::now() - began).count();
}

// Echoes what arrives on `fd` until told to stop: the far end of the plain relay.
void echo(int fd, const std::stop_token& stop) {
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> buffer(4096);
  while (!stop.stop_requested()) {
    pollfd watch{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&watch, 1, 50) <= 0) continue;
    if ((watch.revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    }
    if (!pending.empty()) {
      const ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
    }
  }
}

bool wait_for_files(const std::vector<fs::path>& paths) {
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    if (std::all_of(paths.begin(), paths.end(), [](const fs::path& p) { return fs::exists(p); })) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void print_round_trip(const RoundTrips& trips, const std::string& goal) {
  if (trips.median < 0)
    std::printf("single-byte round trip: a byte did not come back within %lld ms\n",
                static_cast<long long>(kByteLimit / 1ms));
  else
    std::printf("single-byte round trip: median %.3f ms%s, 99th percentile %.3f ms\n", trips.median * 1e3,
                goal.c_str(), trips.p99 * 1e3);
}

constexpr double kLineShareGoal = 0.95;
constexpr double kRoundTripGoal = 1.3e-3;
constexpr double kIdleGoal = 0.001;
// Moved through the loopback plug with the clock run fast, for the memory it costs.
constexpr std::size_t kMemoryBytes = 10u << 20;
constexpr std::chrono::seconds kMemoryLimit{600};
const auto kCount = static_cast<std::size_t>(kThroughputSeconds * kLineBytesPerSecond);

bool measure_krlbay(const fs::path& folder) {
  bridge_harness::SerialBridgeOptions options;
  options.line = "loopback";
  bridge_harness::SerialBridgeRun bridge(KRLBAY_PATH, folder, options);
  if (!bridge.wait_until_running(kStartLimit)) {
    std::cerr << "krlbay serial did not start\n" << bridge.report() << '\n';
    return false;
  }
  const Fd com = open_terminal(bridge.com());
  if (!bridge.wait_for_output(" 115200 baud 8N1", kStartLimit)) {
    std::cerr << "the COM port was not set to 115200 8N1\n" << bridge.report() << '\n';
    return false;
  }
  const double idle_unused = idle_share(bridge.pid());
  const Throughput throughput = measure_throughput(com.get(), kCount);
  const RoundTrips trips = round_trips(com.get());
  const double idle_used = idle_share(bridge.pid());

  std::printf("krlbay serial, loopback plug, 115200 8N1:\n");
  std::printf("throughput: %.0f B/s = %.1f%% of the line's %.0f B/s, %s (goal: >= %.0f%%)\n",
              throughput.bytes_per_second, 100 * throughput.bytes_per_second / kLineBytesPerSecond,
              kLineBytesPerSecond, throughput.intact ? "all back intact" : "NOT all back intact",
              100 * kLineShareGoal);
  char goal[64];
  std::snprintf(goal, sizeof goal, " (goal: <= %.1f ms)", kRoundTripGoal * 1e3);
  print_round_trip(trips, goal);
  std::printf("idle CPU, port open and silent for %lld s: %.3f%% before any byte, %.3f%% after the rest (goal: <= "
              "%.1f%%)\n",
              static_cast<long long>(kIdleTime / 1s), 100 * idle_unused, 100 * idle_used, 100 * kIdleGoal);
  if (bridge.interrupt(kStartLimit) != 0) {
    std::cerr << "krlbay serial did not stop cleanly on Ctrl-C\n" << bridge.report() << '\n';
    return false;
  }
  return true;
}

// Resident memory before and after 10 MiB went out and came back through the loopback plug, with
// the machine's clock as fast as the host can run it.
bool measure_memory(const fs::path& folder) {
  bridge_harness::SerialBridgeOptions options;
  options.line = "loopback";
  options.speed = 100000;
  const fs::path own = folder / "memory";
  fs::create_directory(own);
  bridge_harness::SerialBridgeRun bridge(KRLBAY_PATH, own, options);
  if (!bridge.wait_until_running(kStartLimit)) {
    std::cerr << "krlbay serial did not start\n" << bridge.report() << '\n';
    return false;
  }
  const Fd com = open_terminal(bridge.com());
  if (!bridge.wait_for_output(" 115200 baud 8N1", kStartLimit)) return false;
  measure_throughput(com.get(), 64 << 10);  // everything on the way has run once
  const double before = resident_bytes(bridge.pid());
  const Throughput moved = measure_throughput(com.get(), kMemoryBytes, kMemoryLimit);
  const double after = resident_bytes(bridge.pid());
  std::printf("memory: resident %.1f MiB before and %.1f MiB after 10 MiB out and back, %s: %.1f KiB per MiB "
              "moved (goal: flat)\n",
              before / (1 << 20), after / (1 << 20), moved.intact ? "all back intact" : "NOT all back intact",
              (after - before) / 1024 / (static_cast<double>(kMemoryBytes) / (1 << 20)));
  return bridge.interrupt(kStartLimit) == 0;
}

bool measure_plain_relay(const fs::path& folder) {
  const fs::path near = folder / "relay-a", far = folder / "relay-b";
  bridge_harness::ChildProcess relay(
      {"socat", "PTY,link=" + near.string() + ",rawer", "PTY,link=" + far.string() + ",rawer"}, folder / "socat.out",
      folder / "socat.err");
  if (!wait_for_files({near, far})) {
    std::cerr << "socat made no pseudo-terminals\n";
    return false;
  }
  const Fd a = open_terminal(near), b = open_terminal(far);
  std::jthread echoing([fd = b.get()](const std::stop_token& stop) { echo(fd, stop); });
  const Throughput throughput = measure_throughput(a.get(), kCount);
  const RoundTrips trips = round_trips(a.get());
  std::printf("plain pseudo-terminal relay (socat PTY PTY, echo on the far terminal), for comparison:\n");
  std::printf("throughput: %.0f B/s, %s\n", throughput.bytes_per_second,
              throughput.intact ? "all back intact" : "NOT all back intact");
  print_round_trip(trips, "");
  return true;
}

}  // namespace

int main() {
  try {
    const app::TemporaryFolder folder;
    return measure_krlbay(folder.path()) && measure_memory(folder.path()) && measure_plain_relay(folder.path()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "serial_bridge_bench: " << e.what() << '\n';
    return 1;
  }
}
