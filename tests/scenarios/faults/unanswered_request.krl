# A port function waits for a vendor request that the adapter never answers while the port is
# deleted: the request is cancelled and the port object goes only once the function is done.
plug serial portnumber=5
createport COM5
open COM5
setup rx=1024
adapter s1 fail requests status=never count=1000
after 100ms deleteall
setcommstate baud=9600 => setcommstate: 1
sleep 1s
devices => devices: COM5
