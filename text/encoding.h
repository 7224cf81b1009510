// Moved to text/encoding/encoding.h; this forward stays only until the
// uninstall log, its last user, includes the new path. Nothing new includes it.
#pragma once

#include "text/encoding/encoding.h"
