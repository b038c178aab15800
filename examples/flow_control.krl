# Software flow control on receive: a slow reader lets the receive queue fill, the port sends XOFF
# to the far end, which stops; once the reader has caught up, the port sends XON and the far end
# goes on.  (A peer told "line s1 flow off" ignores XOFF and keeps sending.)  Run it with --log to
# follow the driver's decisions.

plug serial portnumber=5                  => s1
createport COM5                           => "createport: ok"
open COM5                                 => "open: ok"
setup rx=4096                             => "setup: 1"

# The driver takes its own flow limits whatever the caller asks for: XON at 256 bytes waiting,
# XOFF when the queue is within 2304 bytes of full (here at 4096 - 2304 = 1792 bytes).
setcommstate baud=9600 bytesize=8 parity=0 stopbits=0 xonlim=100 xofflim=1000 => "setcommstate: 1"
getcommstate                              => "xonlim=256 xofflim=2304"
field m_XOffPoint                         => "field: m_XOffPoint=0x700"

# The scripted peer sends 3000 bytes (3.1 s at 9600 baud) while nobody reads.  Past 1792 bytes the
# port sends XOFF (0x13), the peer stops, and the queue status shows "XOFF sent" (0x10).
line s1 send random:3000                  => "line: ok"
sleep 3500ms
line s1 recv                              => "line: count=1 data=hex:13"
queuestatus                               => "queuestatus: 1 bitmask=0x10"

# The reader catches up: the queue is empty, the port sends XON (0x11), and the peer goes on.
read 4096                                 => "read: 1"
line s1 recv within=500ms                 => "line: count=1 data=hex:11"
queuestatus                               => "queuestatus: 1 bitmask=0x0"
sleep 3s
read 4096                                 => "read: 1"
queuestatus                               => "inque=0"

close                                     => "close: 1"
