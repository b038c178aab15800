plug serial portnumber=5
createport COM5
open COM5
setup rx=1024
setcommstate baud=9600 bytesize=8 parity=0
write "hi\r\n" => write: 1
read 10
