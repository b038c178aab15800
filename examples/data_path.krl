# Data through the COM port: the serial stack gives the port its queues and its line settings, an
# application writes and reads, and the scripted peer at the far end of the adapter's line
# receives what the adapter sends and answers.  Run it with --usb to see the bytes cross the bus.

plug serial portnumber=5                  => s1
createport COM5                           => "createport: ok"
open COM5                                 => "open: ok"

# As the serial stack opens a port: the queues first.  The driver allocates a 1024-byte receive
# queue and uses its own 4096-byte transmit ring; Setup also starts the port's USB transfers.
setup rx=1024                             => "setup: 1"
properties                                => "tx=4096 rx=1024"
setcommstate baud=9600 bytesize=8 parity=0 stopbits=0   => "setcommstate: 1"

# The serial stack keeps the time-outs in the port-data block: write waits up to 100 ms for the
# queue to drain, read up to 100 ms for the bytes it asks for.
timeouts writeconst=100 readconst=100     => "timeouts: ok"

# 14 characters of 10 bits each (8N1) take 14.6 ms at 9600 baud; recv waits for them to arrive.
write "Hello, modem\r\n"                  => "write: 1 count=14"
line s1 recv within=100ms                 => "line: count=14 data=hex:48656C6C6F2C206D6F64656D0D0A"

# The peer answers, and the application reads the answer.
line s1 send "OK\r\n"                     => "line: ok"
read 16                                   => "read: 1 count=4 data=hex:4F4B0D0A"
queuestatus                               => "queuestatus: 1 bitmask=0x0 inque=0 outque=0"

# Escape 200 peeks at the next byte without taking it; purging the receive queue drops it all.
line s1 send "ATZ"                        => "line: ok"
line s1 recv within=20ms                  => "line: count=0"
escape 200                                => "escape: 1 out=0x41"
queuestatus                               => "inque=3"
purge 1                                   => "purge: 1"
queuestatus                               => "inque=0"

# One character at once, ahead of anything queued (vendor request 8).
transmitchar 0x07                         => "transmitchar: 1"
line s1 recv within=50ms                  => "line: count=1 data=hex:07"

# The adapter asks the host to stop sending (interrupt message type 1): the transmit queue fills,
# a write that does not fit queues what fits, and the next read reports "transmit queue full"
# (0x100).  clearerror hands the error out; purging the transmit queue drops what waits.
adapter s1 message 1                      => "adapter: ok"
line s1 recv within=20ms                  => "line: count=0"
write random:5000                         => "write: 1 count=4096"
read 16                                   => "read: 0 error=0x100"
clearerror                                => "clearerror: 1 error=0x100 inque=0 outque=4096"
purge 0                                   => "purge: 1"
queuestatus                               => "outque=0"
adapter s1 message 2                      => "adapter: ok"

# An escape the driver does not know fails with -20, which geterror then shows as its bits.
escape 9                                  => "escape: 0 error=-20"
geterror                                  => "geterror: 1 error=0xffffffec"

# The modem at the other end raises CTS, DSR and DCD: modemstatus reads the lines and, once,
# their changes (0x0b).
line s1 lines 0xb0                        => "line: ok"
modemstatus                               => "modemstatus: 1 status=0xbb"
modemstatus                               => "modemstatus: 1 status=0xb0"

close                                     => "close: 1"
deleteall                                 => "deleteall: ok"
