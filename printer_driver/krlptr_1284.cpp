// IEEE 1284 signalling through the bridge's registers.
#include "printer_driver/krlptr.h"

namespace krlptr {

UCHAR ExtensByte = 0;
UCHAR ECPAddrValue = 0;

}  // namespace krlptr
