/*
 * Checks parse_serial_options, which returns either SerialOptions or an error message string. One
 * test gives every option once and checks each field, then passes an empty argument list to see
 * the defaults. The other test feeds malformed command lines and requires each error to contain a
 * given phrase, so messages may change around those phrases but not the phrases themselves.
 */
#include "app/bridge/serial_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Taking a vector of string_view lets the tests pass brace lists of literals, which outlive the
// call.
std::variant<SerialOptions, std::string> parse(const std::vector<std::string_view>& args) {
  return parse_serial_options(args);
}

TEST(SerialOptionsTest, WhatACommandLineAsksFor) {
  // "com12" is read as port number 12, while COM0 and LPT1 below are refused. --log takes no
  // value.
  const auto parsed = parse({"--port", "com12", "--line", "listen:0.0.0.0:7000", "--link", "/tmp/com", "--speed",
                             "0.5", "--pcap", "/tmp/usb.pcap", "--machine", "/tmp/m", "--log"});
  ASSERT_TRUE(std::holds_alternative<SerialOptions>(parsed)) << std::get<std::string>(parsed);
  const SerialOptions& o = std::get<SerialOptions>(parsed);
  EXPECT_EQ(o.com_number, 12u);
  EXPECT_EQ(o.line, "listen:0.0.0.0:7000");
  EXPECT_EQ(o.link, "/tmp/com");
  EXPECT_EQ(o.speed, 0.5);
  EXPECT_EQ(o.pcap, "/tmp/usb.pcap");
  EXPECT_EQ(o.machine, "/tmp/m");
  EXPECT_TRUE(o.log);

  const auto defaults = parse({});
  ASSERT_TRUE(std::holds_alternative<SerialOptions>(defaults));
  EXPECT_EQ(std::get<SerialOptions>(defaults).line, "pty");
  EXPECT_EQ(std::get<SerialOptions>(defaults).speed, 1.0);
  // com_number is only tested for being falsy, so with no --port it holds no number.
  EXPECT_FALSE(std::get<SerialOptions>(defaults).com_number);
}

TEST(SerialOptionsTest, MistakesAreNamed) {
  // Among the refusals: port 99999 and a named port after listen:, port 0 after tcp:, a speed of
  // 0, a word or nan, and loopback combined with --line-control or --line-link.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--port", "COM0"}, "--port wants"},
      {{"--port", "LPT1"}, "--port wants"},
      {{"--line", "serial"}, "--line wants"},
      {{"--line", "tcp:nohost"}, "--line wants"},
      {{"--line", "listen:99999"}, "--line wants"},
      {{"--line", "listen:http"}, "--line wants"},
      {{"--line", "tcp:localhost:0"}, "--line wants"},
      {{"--machine", ""}, "--machine wants a folder"},
      {{"--line", "loopback", "--line-control", "/tmp/x"}, "--line-control needs a far end"},
      {{"--speed", "0"}, "--speed wants"},
      {{"--speed", "fast"}, "--speed wants"},
      {{"--speed", "nan"}, "--speed wants"},
      {{"--line", "loopback", "--line-link", "/tmp/x"}, "--line-link goes with --line pty"},
      {{"--link"}, "--link needs a value"},
      {{"--verbose"}, "unexpected '--verbose'"},
  };
  for (const auto& [args, message] : cases) {
    const auto parsed = parse(args);
    // The ASSERT ends the test at the first case that parses, and its message names the phrase
    // that was expected.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << message;
    EXPECT_NE(std::get<std::string>(parsed).find(message), std::string::npos) << std::get<std::string>(parsed);
  }
}

}  // namespace
}  // namespace app
