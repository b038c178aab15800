# The adapter goes while the port closes: the close waits in its cancels while the removal takes
# the device away, and must not use it afterwards.
plug serial portnumber=5
createport COM5
open COM5
setup rx=1024
setcommstate baud=9600
adapter s1 fail in status=never count=1
after 0ms unplug s1
close
devices => devices: 
