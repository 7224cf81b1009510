// Whether the process's error output is an interactive terminal (for
// progress displays that only make sense to a person watching).
#pragma once

namespace platform {

bool StandardErrorIsTerminal();

}  // namespace platform
