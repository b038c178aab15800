# Printing as a Windows program prints: the package's setup installs the port monitor KRLPTRMN,
# the spooler lists its ports, and print jobs go through the monitor, the printer-port driver
# KRLPTR, USB and the bridge to the printer on its cable.
install-monitor                                                  => result=0
plug bridge                                                      => p1 \Device\KRLLPT1
plug bridge id="MFG:Krl;MDL:Second;"                             => p2 \Device\KRLLPT2
ports                                                            => KRLLPT1,KRLLPT2
ports level=2                                                    => KRLLPT1="USB Port" KRLLPT2="USB Port"
# A program that asks with too small a buffer is told the size it needs.
ports size=10                                                    => 0 error=122 needed=32
# A job runs on the spooler's thread; `job N wait=` waits for it.
print KRLLPT1 "Hello, printer\r\n"                               => job=1
job 1 wait=5s                                                    => 1 state=done written=16 error=0
printer p1 output within=1s                                      => count=16 crc32=0x5bb111e7 data=hex:48656C6C6F2C207072696E7465720D0A
# Out of paper: the bridge takes the first 4 KiB, then the monitor's write stalls until its
# limit and the spooler holds the job in error 28 (ERROR_OUT_OF_PAPER).
printer p1 set paper-out                                         => ok
print KRLLPT1 random:100000                                      => job=2
job 2 wait=120s                                                  => 2 state=error written=4096 error=28
# Paper in and the job retried: it goes on from where it stopped, and the printer gets it all.
printer p1 set paper-in                                          => ok
job 2 retry                                                      => 2 state=printing
job 2 wait=10s                                                   => 2 state=done written=100000 error=0
printer p1 output within=2s                                      => count=100000 crc32=0x8612936c
# An offline printer: error 21 (ERROR_NOT_READY); this job is cancelled instead.
printer p2 set offline                                           => ok
print KRLLPT2 random:50000                                       => job=3
job 3 wait=120s                                                  => 3 state=error written=4096 error=21
job 3 cancel                                                     => 3 state=cancelled
