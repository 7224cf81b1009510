// Identifiers of the patcher's resources, shared by patch.rc and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_PATCH_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_TITLE_GROUP 1000
#define IDC_START_MESSAGE 1001
#define IDC_VERSION_TEXT 1002
#define IDC_COPYRIGHT_TEXT 1003
// Below the buttons, shown while a patch is being applied.
#define IDC_PROGRESS 1010
#define IDC_PROGRESS_TEXT 1011
#define IDC_CURRENT_FILE 1012

// System-menu command of the version dialog; the low four bits belong to
// the system.
#define IDM_ABOUTBOX 0x0010
