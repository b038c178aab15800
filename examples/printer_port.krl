# A printer bridge (USB 0C9E:0300) with a printer on its cable.  KRLPTR makes the printer device
# KRLLPT1; the system keeps a device key for the bridge and a driver key of the class USB2LPTPort.
plug bridge instance=LPTBAY                                      => p1 \Device\KRLLPT1
reg get "Enum\USB\VID_0C9E&PID_0300\LPTBAY" Driver               => "USB2LPTPort\0000"
reg get "System\CurrentControlSet\Services\Class\USB2LPTPort\0000" NTMPDriver => "KRLPTR.SYS"
bridge p1 regs                                                   => status=0xd8 control=0xcc
# The printer-class request GET_PORT_STATUS (code 0x221808): Select and nFault high, PError low.
ioctl p1 0x221808 out=1                                          => out=hex:18
# Out of paper: PError high, Select high, nFault low (the status lines the printer shows).
printer p1 set paper-out                                         => ok
ioctl p1 0x221808 out=1                                          => out=hex:30
printer p1 set paper-in                                          => ok
ioctl p1 0x221808 out=1                                          => out=hex:18
# The printer's IEEE 1284 device ID (GET_DEVICE_ID, code 0x221804), without its length prefix.
printer p1 id "MFG:Acme;MDL:Model 9;"                            => ok
ioctl p1 0x221804 out=64                                         => info=21 out=hex:4D46473A41636D653B4D444C3A4D6F64656C20393B
bridge p1 requests                                               => c1<18 c1<30 c1<18 c0<00174D46
unplug p1                                                        => ok
