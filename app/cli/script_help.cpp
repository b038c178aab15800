/*
 * Writes the reference for the script language of `krlbay run` to a stream. The output has three
 * parts in order: fixed prose on scripts, ports, lines, streams, printer bridges, the spooler and
 * the system command; then the usage of each command; then a worked example. The command list is
 * read from the table that script_commands() builds, so it follows that table and its order. Only
 * the prose and the example are fixed text. A usage string may span several lines, and each line
 * is printed with a two-space indent.
 */
#include "app/cli/script_help.h"

#include <string_view>

#include "app/commands/commands.h"

namespace app {

// Writes with '\n' and never std::endl, so flushing is left to whoever owns `out`.
void print_script_help(std::ostream& out) {
  // In the raw string literal, backslashes in registry paths and in the "\xHH" escape appear
  // exactly as written, and its line breaks become the output's line breaks. The literal ends with
  // "Commands:" and a newline, so the command usages follow on the next line.
  out << R"(The script language of `krlbay run` (`krlbay run --help` gives its options).

Scripts: one command a line, each printing one result line "WORD: result".  "#" starts a
comment outside quotes.  Arguments are bare words or key=value; numbers are decimal or 0x hex;
durations 250ms or 5s; data "text" (escapes \r \n \t \\ \" \xHH), hex:0A0B0C or random:N.
In names and registry keys a backslash is taken as written (only \\ and \" are escapes).
A line ending in "=> TEXT" fails the script unless its result line contains TEXT.

The script plays the port host (createport, deleteall) and the serial stack (open, close and the
port functions).  The port commands act on the port opened last, until deleteall or createport;
field reads the port object's fields by name (LCR, MCR, m_NfyFlags, QInCount, dwLastError, ...).
setup gives the port its queues: rx= and tx= are lengths for the driver to allocate, rxbuf= and
txbuf= queues of the script's own, which stay valid for the rest of the run.  timeouts writes the time-outs that the serial stack keeps in
the port-data block; fields not named keep their values.
escape 19 gives the driver the address of a word of the runner's own, where the receive pump
keeps the time of the last received data: field rxtime shows it.  Other escapes take in= as given.

Each adapter's line starts with its scripted peer plugged in; line send, recv, lines and flow act
through the peer and need it plugged.  line recv shows what the adapter sent since the last recv;
with within= it waits until something has arrived and the line has then been quiet for 10 ms (or
two character times at the adapter's framing, when longer), or until the time is up.  A null-modem
cable joins two adapters' lines; plugging anything into either end pulls the cable out of both,
leaving the far end with nothing plugged.

stream NAME bytes=N moves N pseudo-random bytes (from the seed) each way at once between the port
opened last (Write, and Read on a reader thread of its own) and the far end of NAME's line: its
scripted peer, or a second host that drives the adapter at the far end of a null-modem cable
through its USB pipes.  The stream's bytes never include XON (0x11) or XOFF (0x13), so the
flow-control characters on the line are told apart from data; they are not counted.  chunk= is
the bytes per Write and Read (1024), readpause= a sleep after each Read (a slow reader),
readstall= a stop of the reader once data arrived.  The result gives the bytes lost and corrupt
(what arrived, lined up against what was sent), the virtual seconds until both ways were done
(or nothing moved for 2 s after the senders finished), bytes per second each way (out = from the
port), and the errors that Read and Write handed back and ClearError cleared (errors=0x..).

A printer bridge (plug bridge, names p1, p2, ...) is the adapter's parallel function, USB
0C9E:0300, with a printer on its cable: online, with paper, taking 100000 bytes a second into a
32 KiB buffer unless printer set or printer speed say otherwise.  printer=off plugs it powered
off, printer=none leaves the cable empty; id= gives its IEEE 1284 device ID (none: it has none).
Its device object is \Device\KRLLPT1, ... (user mode opens \\.\KRLLPT1); the driver's control
device KRLLPT is there from the start.  unplug, pnp and ioctl take bridges too.
bridge regs shows the bridge's registers (status, control, extended control, bridge control,
data) and its alternate setting; bridge requests the vendor and class requests it received
since the last query (a "c" marks a class request).  printer output shows the data bytes the
printer took since the last query, with their CRC-32 (data= only for 4096 bytes or fewer); with
within= it waits until bytes came and the cable has then been quiet for 10 ms with the bridge's
FIFO empty, or until the time is up; save= also writes them to a file of the host.  printer
lines shows the status lines, the IEEE 1284 phase and the ECP channel; printer events the
event numbers seen on the cable since the last query; printer respond how fast the printer
answers events; printer reply queues bytes it sends back to the host.

The print spooler (SPOOL32) starts at boot, after the drivers, and loads every port monitor
registered under "System\CurrentControlSet\Control\Print\Monitors\<name>" (value "Driver").
ports lists its monitors' ports as the script's program calls EnumPortsA (level 2 adds each
port's description); with size= it gives that buffer, and a buffer too small shows the size
needed.  deleteport is DeletePortA: the monitor that lists the port deletes it.  print queues a
job for a port (jobs of one port print in turn, of different ports at once): OpenPort,
StartDocPort, WritePort with at most chunk= bytes (4096) at a time, EndDocPort, ClosePort.  A write
that moves nothing is tried again after a pause (100 ms, doubling to 2 s); a failure holds the job
in error with the monitor's error code until job N retry (it goes on where it stopped) or job N
cancel.  job N wait= waits until the job is done, cancelled or in error; cancel waits until the
write under way has come back.  readport and printerdata call the monitor's ReadPort and
GetPrinterDataFromPort through the document of the job printing on the port, or through one
started for the call alone.

system sets what the machine's programs see from then on: version= the Windows version
(GetVersion; also written as "VersionNumber" under HKEY_LOCAL_MACHINE
"SOFTWARE\Microsoft\Windows\CurrentVersion"), usbd= the ProductVersion in the version block of
C:\WINDOWS\SYSTEM\USBD.SYS (none: no USBD.SYS), locale= the system locale (0x0411 Japanese gives
code page 932 to string tables), ticks= where GetTickCount stands now.  A machine starts as
Windows 98 4.10.2222 with the USB stack of that build, locale 0x0409 and the tick count at 0.

Commands:
)";
  // The table is a local that lives until the function returns, so the string_views taken from its
  // usages below stay valid for the whole loop.
  const CommandTable table = script_commands();
  for (const Command& command : table.commands()) {
    // This is a view over the usage text, not a copy, so remove_prefix only narrows what remains
    // to be printed.
    std::string_view usage = command.usage;
    // Each pass prints the text before the next '\n' and then drops that text and the newline.
    // Example: for "a X\na Y", end is 3, "  a X" is printed and "a Y" remains. The next find gives
    // npos, so the loop ends and the line after it prints the remainder. A usage without '\n'
    // skips the loop entirely.
    for (std::size_t end; (end = usage.find('\n')) != std::string_view::npos; usage.remove_prefix(end + 1)) {
      out << "  " << usage.substr(0, end) << '\n';
    }
    // Prints the last line of the usage, or the whole usage when it has a single line.
    out << "  " << usage << '\n';
  }
  // The example shows one "=>" expectation per line. For instance, the devices result changes from
  // COM5,COM6 to COM6 after s1 is unplugged.
  out << R"(
Example (krlbay run - <<'EOF' ... EOF):
  reg set "Enum\USB\VID_0C9E&PID_0200\INST1" PortNumber sz 5
  plug serial instance=INST1        => \Device\COMPORT001
  plug serial                       # no number in the registry: waits for one
  setcommport 6
  devices                           => COM5,COM6
  ioctl s1 0x222004 out=18          => status=0x00000000 info=18
  unplug s1
  devices                           => COM6
)";
}

}  // namespace app
