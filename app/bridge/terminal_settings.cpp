/*
 * Converts between termios and TerminalSettings in both directions. terminal_settings() reads the
 * output speed, size, parity, stop bits and flow flags. set_line_settings() writes those back,
 * leaving every other field alone. describe() turns settings into text, and make_serial_defaults()
 * prepares a fresh terminal. Speeds pass through the kRates table both ways.
 */
#include "app/bridge/terminal_settings.h"

#include <array>
#include <utility>

namespace app {
namespace {

// Each Bnnn code beside the bit rate it stands for. A code missing here cannot be read, and a rate
// missing here is written as B9600.
constexpr std::array<std::pair<speed_t, std::uint32_t>, 31> kRates{{
    {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
}};

// Linear search. A code not in the table gives nullopt, so terminal_settings() gives nullopt too.
std::optional<std::uint32_t> rate_of(speed_t code) {
  for (const auto& [c, rate] : kRates)
    if (c == code) return rate;
  return std::nullopt;
}

std::uint8_t data_bits_of(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

char parity_of(tcflag_t cflag) {
  if ((cflag & PARENB) == 0) return 'N';
  const bool odd = (cflag & PARODD) != 0;
  // CMSPAR fixes the parity bit: with PARODD it is always 1 (mark), without PARODD always 0
  // (space).
  if ((cflag & CMSPAR) != 0) return odd ? 'M' : 'S';
  return odd ? 'O' : 'E';
}

// A rate with no code falls back to 9600, so 14400 is written as B9600.
speed_t code_of(std::uint32_t rate) {
  for (const auto& [code, r] : kRates)
    if (r == rate) return code;
  return B9600;
}

// Any count other than 5, 6 or 7 becomes CS8.
tcflag_t size_flag(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

void set_flag(tcflag_t& flags, tcflag_t flag, bool on) { flags = on ? flags | flag : flags & ~flag; }

}  // namespace

void set_line_settings(termios& attributes, const TerminalSettings& s) {
  cfsetispeed(&attributes, code_of(s.baud));
  cfsetospeed(&attributes, code_of(s.baud));
  // CSIZE is cleared first so that old size bits cannot combine with the new ones.
  attributes.c_cflag = (attributes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size_flag(s.data_bits);
  // Any parity letter other than 'N' enables parity. 'M' sets PARENB, PARODD and CMSPAR; 'E' sets
  // PARENB alone.
  set_flag(attributes.c_cflag, PARENB, s.parity != 'N');
  set_flag(attributes.c_cflag, PARODD, s.parity == 'O' || s.parity == 'M');
  set_flag(attributes.c_cflag, CMSPAR, s.parity == 'M' || s.parity == 'S');
  // Only a count of 2 sets CSTOPB; every other count gives one stop bit.
  set_flag(attributes.c_cflag, CSTOPB, s.stop_bits == 2);
  set_flag(attributes.c_cflag, CRTSCTS, s.rts_cts);
  set_flag(attributes.c_iflag, IXON, s.xon_xoff_out);
  set_flag(attributes.c_iflag, IXOFF, s.xon_xoff_in);
  attributes.c_cc[VSTART] = static_cast<cc_t>(s.xon);
  attributes.c_cc[VSTOP] = static_cast<cc_t>(s.xoff);
}

std::optional<TerminalSettings> terminal_settings(const termios& attributes) {
  // Only the output speed is read; the input speed is ignored.
  const std::optional<std::uint32_t> baud = rate_of(cfgetospeed(&attributes));
  if (!baud) return std::nullopt;
  TerminalSettings s;
  s.baud = *baud;
  s.data_bits = data_bits_of(attributes.c_cflag);
  s.parity = parity_of(attributes.c_cflag);
  s.stop_bits = (attributes.c_cflag & CSTOPB) != 0 ? 2 : 1;
  s.rts_cts = (attributes.c_cflag & CRTSCTS) != 0;
  s.xon_xoff_out = (attributes.c_iflag & IXON) != 0;
  s.xon_xoff_in = (attributes.c_iflag & IXOFF) != 0;
  s.xon = static_cast<char>(attributes.c_cc[VSTART]);
  s.xoff = static_cast<char>(attributes.c_cc[VSTOP]);
  return s;
}

std::string describe(const TerminalSettings& s) {
  if (s.baud == 0) return "hang-up (B0)";
  // 9600 baud, 8 bits, parity 'E' and 1 stop bit give "9600 baud 8E1". With 5 data bits, 2 stop
  // bits read as "1.5".
  std::string text = std::to_string(s.baud) + " baud " + std::to_string(s.data_bits) + s.parity +
                     (s.stop_bits == 2 ? (s.data_bits == 5 ? "1.5" : "2") : "1");
  std::string flow;
  if (s.rts_cts) flow = "RTS/CTS";
  if (s.xon_xoff_out || s.xon_xoff_in) {
    if (!flow.empty()) flow += " and ";
    flow += s.xon_xoff_out && s.xon_xoff_in ? "XON/XOFF" : s.xon_xoff_out ? "XON/XOFF on output" : "XON/XOFF on input";
  }
  return text + (flow.empty() ? ", no flow control" : ", " + flow + " flow control");
}

void make_serial_defaults(termios& attributes) {
  // cfmakeraw already turns off echo, line editing and signals. The lines below also clear the
  // stop, parity and flow control bits.
  cfmakeraw(&attributes);
  attributes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  // CLOCAL ignores the modem lines, HUPCL hangs up on the last close, and CREAD enables the
  // receiver.
  attributes.c_cflag |= CREAD | CLOCAL | HUPCL;
  attributes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  attributes.c_cc[VSTART] = 0x11;
  attributes.c_cc[VSTOP] = 0x13;
  // With VMIN 1 and VTIME 0, a read waits for at least one byte and has no timeout.
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  cfsetispeed(&attributes, B9600);
  cfsetospeed(&attributes, B9600);
}

}  // namespace app
