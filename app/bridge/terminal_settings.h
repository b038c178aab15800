// What a Linux program asked of its terminal with termios, in the terms of a serial line: the
// speed, the character format and the flow control that the COM port is then set to.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct TerminalSettings {
  std::uint32_t baud = 9600;    // 0: the program hung up (B0), which drops DTR
  std::uint8_t data_bits = 8;   // 5 to 8
  char parity = 'N';            // N, O, E, M (mark) or S (space)
  std::uint8_t stop_bits = 1;   // 1 or 2 (2 with 5 data bits means one and a half)
  bool rts_cts = false;         // CRTSCTS: hardware flow control both ways
  bool xon_xoff_out = false;    // IXON: a received XOFF holds our sending
  bool xon_xoff_in = false;     // IXOFF: we send XOFF when our receive queue fills
  char xon = 0x11;              // VSTART
  char xoff = 0x13;             // VSTOP
  bool operator==(const TerminalSettings&) const = default;
};

// The settings termios holds; nullopt for an output speed that no serial line has (a code that
// is not one of the Bnnn rates).
std::optional<TerminalSettings> terminal_settings(const termios& attributes);

// "115200 baud 8N1, RTS/CTS flow control" / "hang-up (B0)".
std::string describe(const TerminalSettings& settings);

// Writes `settings` (not a hang-up) into `attributes`, leaving the rest as it is: the inverse of
// terminal_settings().
void set_line_settings(termios& attributes, const TerminalSettings& settings);

// Puts a fresh pseudo-terminal into the state a serial port device starts in: raw (no echo, no
// line editing, no signals), 9600 baud 8N1, no flow control.
void make_serial_defaults(termios& attributes);

}  // namespace app
