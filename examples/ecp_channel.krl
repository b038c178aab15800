# IEEE 1284 ECP on the printer's cable, driven through a program's handle on KRLLPT1: negotiate ECP,
# send on a channel, turn the link around to read the printer's reply, and terminate.
plug bridge                                      => p1 \Device\KRLLPT1
dev open KRLLPT1                                 => h1
# Set mode 3 (code 0x220034, input byte 3): the negotiation with the extensibility byte 0x10; the
# printer accepts (events 1-6) and the ECP setup follows (events 30, 31).  The bridge's port now
# runs in ECP mode (extended control register mode 011).
dev ioctl h1 0x220034 in=hex:03                  => status=0x00000000
printer p1 events                                => 1 2 3 4 5 6 30 31
printer p1 lines                                 => phase=ecp-forward channel=0
bridge p1 regs                                   => ecr=0x63
# Channel 2 (code 0x22004C): address 0x82 goes out as an ECP command cycle, then the data on it.
dev ioctl h1 0x22004C in=hex:02                  => status=0x00000000
dev write h1 "status?"
dev wait h1 write within=1s                      => status=0x00000000 info=7
printer p1 output within=100ms                   => data=hex:7374617475733F
printer p1 lines                                 => phase=ecp-forward channel=2
# The printer has an answer queued; forward to reverse (code 0x22003C, events 38-40) lets it send
# it, and the bridge's bulk IN pipe carries it to the program's read.
printer p1 reply "READY"                         => ok
dev ioctl h1 0x22003C                            => status=0x00000000
printer p1 events                                => 38 39 40
printer p1 lines                                 => phase=ecp-reverse
dev read h1 16
dev wait h1 read within=100ms                    => status=0x00000000 info=5 data=hex:5245414459
# Back to forward (code 0x220040, events 47-49), then terminate (code 0x220038, events 22-28):
# the printer is in compatibility mode again and the bridge in compatibility FIFO mode (010).
dev ioctl h1 0x220040                            => status=0x00000000
printer p1 events                                => 47 48 49
dev ioctl h1 0x220038                            => status=0x00000000
printer p1 events                                => 22 23 24 25 26 27 28
printer p1 lines                                 => phase=compat
bridge p1 regs                                   => ecr=0x43
# From compatibility mode nothing answers a second termination: a device error.
dev ioctl h1 0x220038                            => status=0xc0000185 error=1117
dev close h1                                     => ok
