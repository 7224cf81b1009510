/*
 * Empty on POSIX, so callers can call it on every platform.
 */
#include "platform/standard_streams.h"

namespace platform {

void UseBinaryStandardStreams() {}

}  // namespace platform
