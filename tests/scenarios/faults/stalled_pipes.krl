# A stall on bulk OUT and on bulk IN: the driver resets each halted pipe and restarts its pump, so
# that nothing written is dropped and what arrives is read.
plug serial portnumber=5
createport COM5
open COM5
setup rx=1024
setcommstate baud=9600
adapter s1 fail out status=stall count=1
adapter s1 fail in status=stall count=1
write "lost"
line s1 recv within=1s => data=hex:6C6F7374
expect-log Reset pipe 1: status 0
line s1 send "never read"
timeouts readconst=500
read 100 => data=hex:6E657665722072656164
clearerror => error=0x0
close
open COM5
setup rx=1024
setcommstate baud=9600
write "after reopen"
line s1 recv within=1s => data=hex:6166746572207265
# The same for a pipe that fails without a stall: the adapter did not answer.
adapter s1 fail out status=error count=2
write "again"
line s1 recv within=1s => data=hex:616761696E
