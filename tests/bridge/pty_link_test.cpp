#include "app/bridge/pty_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace app {
namespace {

using namespace std::chrono_literals;

// A program on the terminal's slave side, as a serial program would use it.
class Program {
 public:
  explicit Program(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~Program() { close(); }
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void write(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }
  std::string read_some() {
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.start(ByteLink::Events{[this] { log_.push_back("up"); },
                                 [this](const std::string& why) { log_.push_back("down " + why); },
                                 [this](std::span<const std::uint8_t> bytes) { received_.append(bytes.begin(), bytes.end()); },
                                 [this](const std::string& what) { log_.push_back(what); }});
  }

  // Lets the outside world in until `done` holds; a generous cap so that a busy machine does not
  // make the test fail, and no assertion about how long it took.
  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) outside_.wait(10ms);
    return done();
  }

  sim::OutsideWorld outside_;
  PtyLink link_{outside_};
  std::vector<std::string> log_;
  std::string received_;
};

TEST_F(PtyLinkTest, AProgramOpeningAndClosingTheTerminalIsSeenAndItsBytesPassBothWays) {
  EXPECT_FALSE(link_.is_up());
  Program program(link_.where());
  ASSERT_TRUE(program.is_open());
  ASSERT_TRUE(pump_until([&] { return link_.is_up(); }));

  program.write("hello");
  ASSERT_TRUE(pump_until([&] { return received_ == "hello"; })) << received_;

  const std::string reply = "from the port";
  link_.send(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
  EXPECT_EQ(program.read_some(), reply);

  program.write("bye");
  program.close();
  ASSERT_TRUE(pump_until([&] { return !link_.is_up(); }));
  EXPECT_EQ(received_, "hellobye");  // written just before the close, still delivered
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.front(), "up");
  EXPECT_EQ(log_.back().rfind("down", 0), 0u) << log_.back();
}

TEST_F(PtyLinkTest, AProgramThatReopensTheTerminalGetsOnlyWhatCameAfterItsOpen) {
  {
    Program first(link_.where());
    ASSERT_TRUE(pump_until([&] { return link_.is_up(); }));
  }
  ASSERT_TRUE(pump_until([&] { return !link_.is_up(); }));
  const std::string stale = "nobody was there";
  link_.send(std::span(reinterpret_cast<const std::uint8_t*>(stale.data()), stale.size()));  // dropped

  Program second(link_.where());
  ASSERT_TRUE(pump_until([&] { return link_.is_up(); }));
  const std::string fresh = "welcome back";
  link_.send(std::span(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()));
  EXPECT_EQ(second.read_some(), fresh);
  second.write("again");
  ASSERT_TRUE(pump_until([&] { return received_ == "again"; })) << received_;
}

// A program that opens, writes and closes before the link looks is still seen, and its bytes
// still arrive, between an "up" and a "down".
TEST_F(PtyLinkTest, BytesOfAProgramThatCameAndWentBetweenTwoLooksArrive) {
  {
    Program quick(link_.where());
    quick.write("e1\n");
  }
  ASSERT_TRUE(pump_until([&] { return received_ == "e1\n"; })) << received_;
  ASSERT_TRUE(pump_until([&] { return log_.size() >= 2; }));
  EXPECT_EQ(log_[0], "up");
  EXPECT_EQ(log_[1], "down closed");
  EXPECT_FALSE(link_.is_up());
}

// What one program leaves behind does not reach the next: exclusive mode, unread bytes.
TEST_F(PtyLinkTest, TheNextProgramFindsTheTerminalClean) {
  {
    Program first(link_.where());
    ASSERT_TRUE(pump_until([&] { return link_.is_up(); }));
    ASSERT_EQ(::ioctl(first.fd(), TIOCEXCL), 0);
    const std::string unread = "never read";
    link_.send(std::span(reinterpret_cast<const std::uint8_t*>(unread.data()), unread.size()));
  }
  ASSERT_TRUE(pump_until([&] { return !link_.is_up(); }));
  Program second(link_.where());
  ASSERT_TRUE(second.is_open()) << "exclusive mode was left on";
  ASSERT_TRUE(pump_until([&] { return link_.is_up(); }));
  ASSERT_EQ(::fcntl(second.fd(), F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(second.read_some(), "");
  struct stat status {};
  ASSERT_EQ(::stat(link_.where().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u);
}

TEST_F(PtyLinkTest, SettingsAProgramMakesAreReadThroughTheMaster) {
  Program program(link_.where());
  termios t{};
  ASSERT_EQ(::tcgetattr(program.fd(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // starts raw, like a serial device
  cfsetospeed(&t, B57600);
  t.c_cflag |= CSTOPB | CRTSCTS;
  ASSERT_EQ(::tcsetattr(program.fd(), TCSANOW, &t), 0);
  const termios seen = link_.terminal().attributes();
  EXPECT_EQ(cfgetospeed(&seen), speed_t(B57600));
  EXPECT_NE(seen.c_cflag & CSTOPB, 0u);
  EXPECT_NE(seen.c_cflag & CRTSCTS, 0u);
}

}  // namespace
}  // namespace app
