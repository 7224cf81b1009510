// The product's name, the patch version and the texts built from them that
// the dialogs show (UTF-8).
#pragma once

namespace shell {

constexpr char ProductName[] = "ミルトゥーナ";
constexpr char MainCaption[] = "ミルトゥーナ";
constexpr char TitleGroupText[] = "ミルトゥーナ - 修正プログラム 1.01";
constexpr char AppPlaceholder[] = "%APP%";
constexpr char AboutMenuText[] = "ミルトゥーナパッチのバージョン";
constexpr char AboutCaption[] = "ミルトゥーナパッチのバージョン";
constexpr char VersionLine[] = "ミルトゥーナ version 1.01";

// The copyright line is a setting of the build (KURA_COPYRIGHT).
const char* CopyrightLine();

}  // namespace shell
