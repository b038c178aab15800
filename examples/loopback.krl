# A loopback plug in the adapter's line: what the port sends comes straight back, RTS comes back as
# CTS, and DTR as DSR and DCD.  A quick check of a whole COM port without anything at the far end.

plug serial portnumber=5                  => s1
line s1 plug loopback                     => "line: ok"
createport COM5                           => "createport: ok"
open COM5                                 => "open: ok"
setup rx=2048                             => "setup: 1"

# The line settings raise DTR and RTS, which the plug hands back: CTS, DSR and DCD go up (0xb0).
# (The settings read the modem status once themselves, which takes the changes with it.)
setcommstate baud=115200 bytesize=8 parity=0 stopbits=0 => "setcommstate: 1"
modemstatus                               => "modemstatus: 1 status=0xb0"

# Bytes go round: read waits up to 200 ms for what it asks for.
timeouts readconst=200                    => "timeouts: ok"
write "The quick brown fox"               => "write: 1 count=19"
read 64                                   => "read: 1 count=19 data=hex:54686520717569636B2062726F776E20666F78"

# 200 bytes take 17 ms at 115200 baud, and more than one USB packet each way.
write random:200                          => "write: 1 count=200"
read 200                                  => "read: 1 count=200"
queuestatus                               => "queuestatus: 1 bitmask=0x0 inque=0 outque=0"

# Dropping RTS (escape 4) drops CTS; raising it again (escape 3) brings it back.
escape 4                                  => "escape: 1"
modemstatus                               => "modemstatus: 1 status=0xa1"
escape 3                                  => "escape: 1"
modemstatus                               => "modemstatus: 1 status=0xb1"

# Pulling the plug: nothing comes back, and the lines fall.
line s1 plug none                         => "line: ok"
write "lost"                              => "write: 1 count=4"
read 64                                   => "read: 1 count=0"
modemstatus                               => "modemstatus: 1 status=0xb"

close                                     => "close: 1"
