// The standard input and output as byte streams: on Windows the C library
// opens them in text mode, which would turn every line feed written into
// CR LF and stop reading at a Ctrl-Z byte.
#pragma once

namespace platform {

// Switches stdin and stdout to binary mode; POSIX streams always are.
void UseBinaryStandardStreams();

}  // namespace platform
