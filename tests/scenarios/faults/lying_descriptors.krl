# An adapter whose configuration descriptor lies fails its start: it gets no COM number, and the
# log says why.
plug serial portnumber=5 descriptors=overlong => start=
expect-log Start failed
plug serial portnumber=6 descriptors=truncated => start=
plug serial portnumber=7 descriptors=no-bulk-in => start=
plug serial portnumber=8 descriptors=no-bulk-out => start=
plug serial portnumber=9 descriptors=no-interrupt => start=
plug serial portnumber=10 descriptors=wrong-type => start=
plug serial portnumber=11 descriptors=huge-count => start=
devices => devices: 
createport COM5 => createport: null
plug serial portnumber=12
devices => devices: COM12
