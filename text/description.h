// Moved to text/document/description.h; this forward stays only until the
// uninstall log, its last user, includes the new path. Nothing new includes it.
#pragma once

#include "text/document/description.h"
