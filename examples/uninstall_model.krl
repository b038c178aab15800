# The program Uninstall removes one model of the package, and leaves another vendor's setup
# information file that happens to name the same product number alone.
install package models=0200
file write "C:\WINDOWS\INF\OTHER\OTHERCO.INF" "[Models]\r\nModem=Install,USB\\VID_1234&PID_0200\r\n"
plug serial portnumber=3
file list "C:\WINDOWS\INF\OTHER"              => BAYMATE0200.INF,OTHERCO.INF
uninstall                                     => form=Uninstall
ui show                                       => Check1=off Check2=off=disabled Check3=off=disabled
ui check Check1 on
answer OK No
ui click Command1                             => ended
file list "C:\WINDOWS\INF\OTHER"              => OTHERCO.INF
reg keys "Enum\USB"                           => ROOT_HUB
reg keys "Enum\KRLPORT"                       => missing
file read "C:\WINDOWS\INF\DRVDATA.BIN"        => missing
reboot
file read "C:\WINDOWS\INF\DRVDATA.BIN"        => count=
