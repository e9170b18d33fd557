#pragma once
// The host's call of the filter's pass-through callback K (1 to 7), as the
// host makes it whenever it relays: seven values every time, the callee
// taking as many as it needs.
#include "host/host_records.h"

namespace refhost {

// False, calling nothing, if the filter offers no callback K.
bool CallPassthrough(int k, tandrel::Word& result);

}  // namespace refhost
