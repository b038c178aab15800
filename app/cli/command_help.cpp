/*
 * Writes each command's long help: first the usage line from command_help.h, then a raw string
 * literal that opens with a line break, which leaves one empty line below the usage. Nothing is
 * flushed here; the caller's stream decides when the text appears.
 */
#include "app/cli/command_help.h"

namespace app {

// The raw literal keeps every space and line break as written, so option columns must line up in
// the source exactly as they should on screen.
void print_demo_help(std::ostream& out) {
  out << kDemoUsage << R"(

A guided tour of the serial side, the printer port and printing, end to end, explained step by
step: two USB serial adapters get their COM numbers, answer with their descriptors and come and go;
an application opens COM5 and sets its line; then a null-modem cable joins the adapters: the modem
lines of one side show at the other, a 64 KiB file goes across, and a slow reader makes the
flow control engage, with nothing lost.  Then a printer bridge comes in and a program prints a text
file through KRLLPT1 with overlapped writes; the printer runs out of paper midway, the port's status
register tells why the job stands still, and once the paper is in the printer's output equals the
file.  Last, the package's setup installs the port monitor, two printer bridges give the spooler two
ports, a job is printed, and a printer that runs out of paper in the middle of a job shows as the
spooler's error 28 until paper is in and the job is retried.  It takes a moment: the figures are in
virtual time.  On a terminal, a line shows each transfer's progress.

Options:
  --log          also show each line of the machine's debug log as "log: ..."
  --machine DIR  use the machine in DIR (made if missing) instead of the default machine
  -h, --help     show this text

The default machine lives in $XDG_DATA_HOME/krlbay/default (or ~/.local/share/krlbay/default);
its registry, the adapters' COM numbers included, is kept between runs.
)";
}

// The same layout applies here. A ")" directly followed by a double quote inside the text would
// end the literal early, so such text would need a delimiter tag on R"(.
void print_run_help(std::ostream& out) {
  out << kRunUsage << R"(

Runs a scenario script (FILE, or - for standard input) on a fresh machine, one command a line.
`krlbay help script` describes the language and every command; examples/ holds scripts to start from.

Options:
  --log          show each line of the machine's debug log as "log: ..."
  --usb          show each completed USB transfer as "usb: ..."
  --pcap FILE    capture every USB transfer to FILE for a USB protocol analyzer (Wireshark, tshark)
  --seed N       the scheduler's interleaving seed (default 1): the same seed gives the same run
  --machine DIR  run on the machine in DIR (made if missing) and keep it
  -h, --help     show this text

Exit status: 0 when every expectation held, 1 at the first one that failed ("FAILED line N: ..."),
2 for a line it cannot carry out ("error line N: ...") or a bad option.

Example:
  krlbay run --log examples/com_port.krl
)";
}

// This is the longest text, and its indentation under --line is part of the output. Continuation
// lines are indented so that they line up with the option descriptions.
void print_serial_help(std::ostream& out) {
  out << kSerialUsage << R"(

Offers a COM port of the simulated PC to Linux programs as a pseudo-terminal.  Any serial
program (picocom, minicom, screen, socat, pyserial, ...) can open it; what it writes goes
through the Windows 98 serial stack, the KRLUSB driver, USB and the adapter onto the adapter's
serial line at the speed it set, and what arrives on the line comes back to it.  The terminal is
read only as fast as the port takes the bytes, so a program that writes more than the terminal
holds (about 64 KiB) is held to the line's pace.  tcdrain and TIOCOUTQ do not see the bytes
waiting in a pseudo-terminal, though: tcdrain returns at once and the output queue shows 0.
The machine runs in real time until Ctrl-C, which closes the port and saves the registry.  One
program at a time runs a machine: a second one is turned away.

Settings: the speed, stop bits and flow control a program sets with termios are applied to the
COM port; a setting the port does not take (such as a speed above 115200) is put back on the
terminal, so that tcgetattr shows what the line really runs.  A Linux pseudo-terminal refuses
7 data bits and parity: tcsetattr (and stty cs7 or parenb) fails with "Invalid argument", so
the line always carries 8 data bits without parity.  When the last program closes the
terminal, it is made clean for the next one: raw, at the port's settings, output not stopped,
exclusive mode off, nothing left to read.  It belongs to group dialout, mode 0660.

Modem lines and break cannot cross a pseudo-terminal: TIOCMGET and TIOCMSET fail (ENOTTY) and
tcsendbreak does nothing.  What works: opening the terminal raises DTR and RTS, closing it or
setting speed 0 (B0) drops them; the modem lines the far end shows the adapter are told on
krlbay's "line:" lines, and --line-control lets a script drive them.

  --machine DIR   the machine to use (default: the default machine, created if missing)
  --port COMn     the COM number (default: that of krlbay serial's own adapter, which the
                  port host numbers the first time and which keeps its number; --port COMn
                  uses the adapter that has that number, or a new one given it)
  --line WHAT     what the adapter's line goes to:
                    pty            a second pseudo-terminal: the program that opens it plays
                                   the device at the far end (default)
                    loopback       a loopback plug: the port hears what it sends
                    tcp:HOST:PORT  a TCP connection made to HOST:PORT (made again when lost)
                    listen:[HOST:]PORT  a TCP connection accepted on PORT (127.0.0.1 unless
                                   HOST is given; 0 for any free port, which is then told);
                                   one at a time
                  While a far end is there the adapter sees DSR, CTS and DCD raised.  The far
                  end is a wire: bytes pass as bytes.  A program on the line's terminal obeys
                  XON/XOFF only when it set IXON, and the adapter's RTS (as its CTS) only when
                  it set CRTSCTS; a TCP far end never obeys XON/XOFF and always the RTS.  A far
                  end that does not read drops its CTS; characters are lost (and counted) only
                  when the port does not heed CTS.
  --link PATH     keep a symbolic link PATH to the COM port's pseudo-terminal
  --line-link PATH  keep a symbolic link PATH to the line's pseudo-terminal
  --line-control PATH  make a named pipe PATH; each line written to it ("dcd off", "ri on",
                  "dsr on", "cts off") sets a modem line the far end shows the adapter
  --speed N       run the machine's clock N times faster than the wall clock (default 1), so
                  that long transfers at low speeds finish sooner; when the host cannot keep
                  up, krlbay says what speed it reaches
  --pcap FILE     capture the USB traffic to FILE (for Wireshark or tshark; whole records,
                  written at least every 100 ms, so that it can be followed live)
  --log           show the machine's debug log

Example:
  krlbay serial --line loopback --link /tmp/com
  picocom -b 115200 /tmp/com          # what you type comes back through the loopback plug
)";
}

// The literal ends with a line break, like the others, so the shell prompt starts on a fresh line.
void print_uninstall_help(std::ostream& out) {
  out << kUninstallUsage << R"(

Runs the package's program Uninstall on the machine, with its two windows on your display: the
uninstall window (check the models to remove, then Go; "Change COM Port" opens the second window)
and the COM port window (select an adapter, type or choose a free number, then Change; or Remove).
Message boxes are real dialogs.  The registry is saved after every action; when the program
restarts Windows, the machine reboots with its registry and disks kept, and krlbay ends.

Options:
  --machine DIR  the machine in DIR (made, with the package installed, when new) instead of the
                 default machine
  -h, --help     show this text
)";
}

// kPrintUsage is printed first, and the literal's opening line break again separates it from the
// text.
void print_print_help(std::ostream& out) {
  out << kPrintUsage << R"(

Prints FILE (or - for standard input) on the simulated PC as a Windows program prints it: a job
of the print spooler, written through the port monitor KRLPTRMN, the printer-port driver KRLPTR,
USB, the printer bridge and its IEEE 1284 cable to the printer model.  The machine boots, the
package's setup installs the port monitor when the spooler lacks it, and a bridge with its printer
is plugged for the port (KRLLPT1 unless --port says).  Everything runs on the virtual clock: the
printer takes 100,000 bytes a second of virtual time, far faster in wall time.  On a terminal, a
line shows the job's progress.

Options:
  --port KRLLPTn        the port to print to (KRLLPT1 to KRLLPT8; bridges are plugged up to it)
  --printer-id TEXT     the printer's IEEE 1284 device ID (default "MFG:Acme;MDL:Model 7;CMD:PCL;")
  --out FILE            where the printer's bytes go (default: printed/KRLLPTn.prn in the machine folder)
  --machine DIR         the machine in DIR (made when missing) instead of the default machine
  --printer-state S     the printer's panel as the job starts: ready (default), offline, paper-out,
                        error or off; the job then fails as the spooler shows it
  -h, --help            show this text

Exit status: 0 when the printer took exactly the file; 1 when the job ended in error (its state
and error code are shown, with what the code means, and the job is cancelled) or the printer took
other bytes; 2 for bad options, a file that cannot be read, or a machine that cannot print.

As a CUPS backend: installed as /usr/lib/cups/backend/krlbay (scripts/setup.sh does it), krlbay
prints the jobs of a queue whose device URI is krlbay:/KRLLPT1?machine=DIR; see README.md.
)";
}

}  // namespace app
