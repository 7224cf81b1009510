#include "app/shell/product_texts.h"

#ifndef KURA_COPYRIGHT
#error "KURA_COPYRIGHT must be set by the build"
#endif

namespace shell {

const char* CopyrightLine() { return KURA_COPYRIGHT; }

}  // namespace shell
