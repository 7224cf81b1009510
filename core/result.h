// Integer result codes. 0 is success; small codes name a failure; a code
// whose unsigned value is above 0xFFFF is the address of a constant message
// text (a function that fails with its own message returns the message).
//
// OSLResult is pointer-sized (intptr_t) so that a message address fits on
// 64-bit builds too; on 32-bit builds it is the 32-bit integer of the
// original interface. Message texts are UTF-8 in the program.
#pragma once

#include <cstdint>

#include "core/string.h"

using OSLResult = std::intptr_t;

constexpr OSLResult oslErrorSuccess = 0;
constexpr OSLResult oslErrorGeneral = 1;
constexpr OSLResult oslErrorAborted = 2;
constexpr OSLResult oslErrorInvalidParameter = 3;
constexpr OSLResult oslErrorTimeout = 4;
constexpr OSLResult oslErrorPending = 5;
constexpr OSLResult oslErrorContinuing = 6;
constexpr OSLResult oslErrorNotImplemented = -1;

// The highest code that is a number rather than a message address.
constexpr std::uintptr_t oslLastNumericResult = 0xFFFF;

// A failure that carries its own message; `message` must be a constant text.
inline OSLResult oslMessageResult(const char* message) { return reinterpret_cast<OSLResult>(message); }

// True for a code that is a message address.
bool oslIsMessageResult(OSLResult code);

// The message for a code, in the system ANSI code page: the table's text,
// the code's own text when it is a message address, else
// "未知のエラーコードです。".
EString GetErrorMessage(OSLResult code);
