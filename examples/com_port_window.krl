# The COM port window of the program Uninstall gives an adapter another COM number; the driver
# takes it the next time the adapter starts.
install package
plug serial portnumber=3                      => s1 \Device\COMPORT001
devices                                       => COM3
uninstall                                     => form=Uninstall
ui click Command3                             => form=Form1
ui show                                       => List2="INST1 (COM3)" Combo1="COM"
ui select List2 1
ui type Combo1 5
answer OK
ui click Command1                             => msgbox("COM Port Change","Are you sure to change from COM3 to COM5.",0x21)=OK form=Form1
reg get "Enum\USB\VID_0C9E&PID_0200\INST1" PortNumber    => sz "5"
ui show                                       => List2="INST1 (COM5)"*
ui click Command4                             => form=Uninstall
ui click Command2                             => ended
unplug s1
plug serial
devices                                       => COM5
