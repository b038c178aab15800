reg set Software\Krl Kept sz "yes"
after 5ms unplug s1
adapter s1 fail requests status=never count=2
line s1 send hex:0A0B0C
stream s1 bytes=100 chunk=7
