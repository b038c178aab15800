// The CUPS backend under a real CUPS: a cupsd of the test's own in a temporary folder, on a port
// of its own, with krlbay as its backend "krlbay".  Queues are made with lpadmin, files printed
// with lp and waited for with lpstat, and the printer model's bytes compared with the files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// ServerBin's standard program folders (daemon, filters and the like) are linked from here into
// the test's own bin folder. That way cupsd finds its own helpers next to the krlbay backend.
constexpr const char* kCupsPrograms = "/usr/lib/cups";
// The longest the tests wait for a job to complete, or for a queue to stop, before failing with
// lpstat's and the error log's text.
constexpr auto kJobWait = std::chrono::seconds(60);

// A file that cannot be opened reads as an empty string. Callers such as printed() and log()
// therefore get "" rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// status stays -1 when popen fails or when the command ends by a signal rather than by exiting.
struct Command {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs the command through the shell with " 2>&1" appended, so out holds both streams as the
// command wrote them. It reads in 4096-byte chunks until fread returns 0.
Command shell(const std::string& command) {
  Command result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  // pclose returns a wait status; only a normal exit is turned into an exit code.
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// A TCP port on the loopback that nothing listens on now.
int free_port() {
  // Binding to port 0 (sin_port is zero from the value-initialised address) lets the kernel choose
  // an unused port, and getsockname reads back which one.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  // The port comes back in host byte order; -1 means bind or getsockname failed, which SetUp
  // asserts against.
  return ntohs(address.sin_port);
}

// Each test gets its own cupsd, temporary root and port. SetUp must finish all of them before a
// test talks to CUPS, and TearDown stops cupsd before deleting the folder it writes into.
class CupsPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both cupsd and the daemon folder it needs are checked, so a partial CUPS install skips
    // rather than fails.
    if (!fs::exists(kCupsd) || !fs::exists(fs::path(kCupsPrograms) / "daemon")) {
      GTEST_SKIP() << "CUPS is not installed here (no " << kCupsd << "); scripts/test.sh installs it";
    }
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/krlbay-cups-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // cupsd refuses to run programs from a folder that others can write to or that it cannot read.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // These are the folders cups-files.conf names below; cupsd needs them to exist before it
    // starts.
    for (const char* folder : {"etc", "bin/backend", "spool", "cache", "state", "log"}) {
      fs::create_directories(root_ / folder);
    }
    for (const char* folder : {"daemon", "filter", "cgi-bin", "driver", "monitor", "notifier"}) {
      fs::create_directory_symlink(fs::path(kCupsPrograms) / folder, root_ / "bin" / folder);
    }
    // As the setup script installs it: mode 0755, so that cupsd runs it as its user (lp).
    fs::copy_file(KRLBAY_PATH, root_ / "bin/backend/krlbay");
    fs::permissions(root_ / "bin/backend/krlbay", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
    // The simulated PC's folder, passed as machine= in each queue's URI. printed() reads the
    // port's output from printed/KRLLPT1.prn inside it.
    machine_ = root_ / "machine";
    fs::create_directory(machine_);
    // The backend runs as lp when cupsd runs as root: the machine folder must be lp's.
    if (geteuid() == 0) {
      const passwd* lp = getpwnam("lp");
      ASSERT_NE(lp, nullptr) << "cupsd runs backends as the user lp, and there is none";
      ASSERT_EQ(chown(machine_.c_str(), lp->pw_uid, lp->pw_gid), 0);
    }
    // Chosen before write_configuration, because the Listen line and every CUPS_SERVER setting use
    // it.
    port_ = free_port();
    ASSERT_GT(port_, 0);
    write_configuration();
    // Last in SetUp, because it needs the configuration files and blocks until the scheduler
    // answers.
    start_cupsd();
  }

  // cupsd_ is positive only after a successful fork whose child was not already reaped at start.
  // waitpid reaps it so remove_all does not race a running cupsd.
  void TearDown() override {
    if (cupsd_ > 0) {
      kill(cupsd_, SIGTERM);
      int status = 0;
      waitpid(cupsd_, &status, 0);
    }
    // root_ is empty when SetUp skipped before mkdtemp. The error_code overload keeps TearDown
    // from throwing on anything that cannot be removed.
    if (!root_.empty()) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  // cupsd.conf lets every client use / and /admin without authentication, so lpadmin works without
  // a password. cups-files.conf points every writable path into root_, while DataDir stays on the
  // system's shared data.
  void write_configuration() {
    std::ofstream(root_ / "etc/cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                            << "LogLevel debug\n"
                                               "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                               "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                                               "DefaultAuthType None\n"
                                               "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    const std::string r = root_.string();
    std::ofstream(root_ / "etc/cups-files.conf") << "ServerRoot " << r << "/etc\n"
                                                 << "ServerBin " << r << "/bin\n"
                                                 << "DataDir /usr/share/cups\n"
                                                 << "RequestRoot " << r << "/spool\n"
                                                 << "CacheDir " << r << "/cache\n"
                                                 << "StateDir " << r << "/state\n"
                                                 << "TempDir " << r << "/spool\n"
                                                 << "AccessLog " << r << "/log/access_log\n"
                                                 << "ErrorLog " << r << "/log/error_log\n"
                                                 << "PageLog " << r << "/log/page_log\n"
                                                 << "Sandboxing relaxed\n";
  }

  // -f keeps cupsd in the foreground, so the forked pid is cupsd itself and can be signalled and
  // reaped. -c and -s name the two files written above.
  void start_cupsd() {
    const std::string conf = (root_ / "etc/cupsd.conf").string();
    const std::string files = (root_ / "etc/cups-files.conf").string();
    const std::string output = (root_ / "log/cupsd.out").string();
    cupsd_ = fork();
    ASSERT_GE(cupsd_, 0);
    if (cupsd_ == 0) {
      // stdout truncates the file and stderr appends to it, so both streams end up in one log that
      // start-up failures are reported from.
      std::freopen(output.c_str(), "w", stdout);
      std::freopen(output.c_str(), "a", stderr);
      execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed; _exit skips the test process's exit handlers in the child.
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 100 ms until lpstat prints exactly this line. If cupsd has already exited,
    // cupsd_ is zeroed so TearDown does not signal a reaped pid.
    while (cups("lpstat -r").out != "scheduler is running\n") {
      int status = 0;
      if (waitpid(cupsd_, &status, WNOHANG) == cupsd_) {
        cupsd_ = 0;
        FAIL() << "cupsd ended at its start: " << read_file(root_ / "log/cupsd.out") << read_file(root_ / "log/error_log");
      }
      // Allows cupsd 20 seconds to start answering.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cupsd did not answer within 20 s: "
                                                            << read_file(root_ / "log/error_log");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // A CUPS client program talking to this test's cupsd.
  Command cups(const std::string& command) {
    // CUPS_SERVER, set just for this command, points the client at this test's cupsd instead of
    // the system's.
    return shell("CUPS_SERVER=127.0.0.1:" + std::to_string(port_) + " " + command);
  }

  void add_queue(const std::string& name, const std::string& uri) {
    // -E enables the queue and accepts jobs. -m raw sets no filter, so the backend receives the
    // file's bytes unchanged, which the byte comparisons depend on.
    const Command added = cups("lpadmin -p " + name + " -E -v '" + uri + "' -m raw");
    ASSERT_EQ(added.status, 0) << added.out;
  }

  // lp's job id ("q1-3") for the file.
  std::string print(const std::string& queue, const fs::path& file) {
    // lp answers like "request id is sim-1 (1 file(s))". The id is taken from after the marker up
    // to the next space, giving "sim-1". A missing marker yields "", which callers assert against.
    const Command printed = cups("lp -d " + queue + " '" + file.string() + "'");
    EXPECT_EQ(printed.status, 0) << printed.out;
    const std::string marker = "request id is ";
    const std::size_t at = printed.out.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    return printed.out.substr(start, printed.out.find(' ', start) - start);
  }

  bool completed(const std::string& job) {
    // Each line of lpstat -o begins with the job id. The appended space keeps "sim-1" from
    // matching "sim-10".
    const std::string listed = cups("lpstat -W completed -o").out;
    return listed.find(job + " ") != std::string::npos;
  }

  // Waits until lpstat lists the job as completed; false after kJobWait.
  bool wait_for(const std::string& job) {
    // Checked every 200 ms. The deadline is tested only after a failed check, so a job completed
    // at the deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    while (!completed(job)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  std::string log() { return read_file(root_ / "log/error_log"); }
  // The port KRLLPT1's output file in the machine folder, as named in every queue URI here.
  std::string printed() { return read_file(machine_ / "printed/KRLLPT1.prn"); }

  fs::path root_;
  fs::path machine_;
  int port_ = 0;
  pid_t cupsd_ = 0;
};

TEST_F(CupsPrintTest, ARawQueuePrintsPclAndTextThroughTheSimulatedPc) {
  // lpinfo makes cupsd run each backend for device discovery. krlbay's listing must show its URI
  // and the printer model's IEEE 1284 device ID.
  const Command devices = cups("lpinfo -l -v");
  EXPECT_NE(devices.out.find("uri = krlbay:/KRLLPT1?machine="), std::string::npos) << devices.out;
  EXPECT_NE(devices.out.find("device-id = MFG:Acme;MDL:Model 7;CMD:PCL;"), std::string::npos) << devices.out;

  add_queue("sim", "krlbay:/KRLLPT1?machine=" + machine_.string());

  // A page of PostScript, rendered by Ghostscript for a PCL laser printer.
  const fs::path postscript = root_ / "page.ps";
  std::ofstream(postscript) << "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 720 moveto (krlbay prints) show\n"
                               "72 700 moveto 540 700 lineto stroke\nshowpage\n";
  const fs::path pcl = root_ / "page.pcl";
  // Ghostscript's ljet4 device writes PCL. The checks below require more than 1000 bytes, starting
  // with ESC E, the PCL reset.
  const Command rendered = shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ljet4 -sOutputFile='" + pcl.string() + "' '" +
                                 postscript.string() + "'");
  ASSERT_EQ(rendered.status, 0) << "Ghostscript (scripts/test.sh installs it): " << rendered.out;
  const std::string pcl_bytes = read_file(pcl);
  ASSERT_GT(pcl_bytes.size(), 1000u);
  ASSERT_EQ(pcl_bytes.substr(0, 2), "\x1b" "E") << "not PCL";

  std::string text;
  // 2000 CRLF-ended lines, written through a binary stream so the bytes on disk are exactly text.
  for (int line = 1; line <= 2000; ++line) text += "line " + std::to_string(line) + " of a text file\r\n";
  const fs::path text_file = root_ / "text.txt";
  std::ofstream(text_file, std::ios::binary) << text;

  const struct {
    fs::path file;
    std::string bytes;
  } documents[] = {{pcl, pcl_bytes}, {text_file, text}};
  // The documents print in turn. printed() is compared with each one alone, so each job is
  // expected to leave only its own bytes in the port file.
  for (const auto& document : documents) {
    SCOPED_TRACE(document.file.string());
    const std::string job = print("sim", document.file);
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(wait_for(job)) << cups("lpstat -p sim -l").out << log();
    EXPECT_EQ(printed().size(), document.bytes.size());
    EXPECT_TRUE(printed() == document.bytes) << "the printer model received other bytes";
  }
  // The text is the last job, so its byte count is the one expected in the backend's log line.
  EXPECT_NE(log().find("Printed all " + std::to_string(text.size()) + " bytes"), std::string::npos);
}

TEST_F(CupsPrintTest, APrinterOutOfPaperStopsTheQueueWithTheReason) {
  // printer-state=paper-out makes the simulated printer take nothing.
  add_queue("nopaper", "krlbay:/KRLLPT1?machine=" + machine_.string() + "&printer-state=paper-out");
  const fs::path file = root_ / "note.txt";
  std::ofstream(file) << "a note\n";
  const std::string job = print("nopaper", file);
  ASSERT_FALSE(job.empty());
  const auto deadline = std::chrono::steady_clock::now() + kJobWait;
  std::string state;
  // Polls every 200 ms until lpstat reports the queue disabled, then expects the reason text, the
  // backend's exit status 4, and the job still queued rather than completed.
  while ((state = cups("lpstat -p nopaper -l").out).find("disabled") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << state << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(state.find("it is out of paper"), std::string::npos) << state;
  EXPECT_NE(log().find("Backend returned status 4 (stop printer)"), std::string::npos);
  EXPECT_FALSE(completed(job));
  EXPECT_NE(cups("lpstat -o nopaper").out.find(job), std::string::npos) << "the job is kept for a retry";
}

}  // namespace
