// Shared by the implementations of port/streams.h only.
#ifndef PORT_STREAMS_INTERNAL_H_
#define PORT_STREAMS_INTERNAL_H_

#include "port/streams.h"

namespace port {

// Counts a system call on s and returns what the test seam makes of it.
StreamFault NextCallFault(Stream s);

// What WriteAll returns, once it has counted the bytes for BytesWritten.
IoResult Written(Stream s, IoResult r);

}  // namespace port

#endif  // PORT_STREAMS_INTERNAL_H_
