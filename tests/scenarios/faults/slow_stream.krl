# A stream at 300 baud, where the port takes one byte a call: the writer is paced by what the port
# took (not a whole chunk's line time after each byte), so the stream ends well within its limit
# with every byte there; and whatever ends a run, krlbay exits without a crash.
plug serial portnumber=5
plug serial portnumber=6
line s1 plug nullmodem s2
createport COM5
open COM5
setup rx=4096
setcommstate baud=300
stream s1 bytes=150 => lost=0 corrupt=0
