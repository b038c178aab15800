# A write on a closed port is refused; the next open starts with a clean transmit ring.
plug serial portnumber=5
createport COM5
open COM5
setup rx=16
close
write "x" => write: 0 error=-3
open COM5
write "ok" => write: 1 count=0
setup rx=16
setcommstate baud=9600
write "ok" => write: 1 count=2
line s1 recv within=1s => data=hex:6F6B
