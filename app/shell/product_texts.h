// The texts the dialogs set at run time (UTF-8), built from the product's
// name and the patch version.
#pragma once

#include "patch/product.h"

namespace shell {

constexpr char MainCaption[] = KURA_PRODUCT_NAME;
constexpr char TitleGroupText[] = KURA_PRODUCT_NAME " - 修正プログラム " KURA_PATCH_VERSION;
// Replaced by the product's name in the start message of the resources.
constexpr char AppPlaceholder[] = "%APP%";
constexpr char AboutMenuText[] = KURA_PRODUCT_NAME "パッチのバージョン";
constexpr char AboutCaption[] = KURA_PRODUCT_NAME "パッチのバージョン";
constexpr char VersionLine[] = KURA_PRODUCT_NAME " version " KURA_PATCH_VERSION;

// The copyright line is a setting of the build (KURA_COPYRIGHT).
const char* CopyrightLine();

}  // namespace shell
