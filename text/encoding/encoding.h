// The five byte encodings of text documents and the conversions between
// them and UTF-16. The Japanese ones go through the JIS code tables
// (jis_code.h); none of them uses the operating system's code pages.
//
// Buffer conversions take (source, source length or -1, destination or null,
// destination capacity) and return the number of units the whole source
// produces; output beyond the capacity is dropped, so a call with a null
// destination only counts. A length of -1 converts up to the terminating
// zero and, as the UTF-8 conversions of core/utf8.h do, writes and counts a
// terminating zero unit too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "core/status.h"
#include "core/string.h"
#include "text/encoding/jis_code.h"

// Encoding indexes.
constexpr int encShiftJIS = 0;
constexpr int encUTF8 = 1;
constexpr int encISO2022JP = 2;
constexpr int encEUCJP = 3;
constexpr int encUTF16 = 4;
constexpr int encCount = 5;

// "shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16", then null.
extern const char* const EncodingNameTable[encCount + 1];

// The result code of DecodeText and EncodeText for an index outside 0-4.
extern const char kInvalidEncodingMessage[];

// Inside the system a failed conversion into a string says why:
// InvalidArgument (detail kInvalidEncodingMessage) for an index outside
// 0-4, OutOfMemory, or LimitExceeded for more units than a string holds.
inline Status InvalidEncodingStatus() { return Status(StatusCode::InvalidArgument, kInvalidEncodingMessage); }
// The result code the specified interfaces give for such a Status: 0 for
// success, the message itself for an invalid index, else oslErrorGeneral.
OSLResult EncodingResult(const Status& status);

std::ptrdiff_t ShiftJISToUnicode(const char* source, std::ptrdiff_t sourceLength,
                                 char16_t* destination, std::ptrdiff_t capacity);
std::ptrdiff_t UnicodeToShiftJIS(const char16_t* source, std::ptrdiff_t sourceLength,
                                 char* destination, std::ptrdiff_t capacity);
std::ptrdiff_t UnicodeToEUC(const char16_t* source, std::ptrdiff_t sourceLength,
                            char* destination, std::ptrdiff_t capacity);

// Buffer forms of DecodeText and EncodeText: the same conversions for any
// index 0-4, with the buffer conventions above; -1 for any other index.
std::ptrdiff_t DecodeBytes(int index, const char* source, std::ptrdiff_t sourceLength,
                           char16_t* destination, std::ptrdiff_t capacity);
std::ptrdiff_t EncodeUnits(int index, const char16_t* source, std::ptrdiff_t sourceLength,
                           char* destination, std::ptrdiff_t capacity);

// The index of the first name equal to `name` with ASCII letters folded; 0
// when none is (and for null).
int GetEncodingIndex(const char* name);
inline int GetEncodingIndex(const EString& name) { return GetEncodingIndex(name.GetText()); }

// The name of indexes 0-3; null for any other index, including 4.
const char* GetEncodingName(int index);

// The whole text converted in the encoding `index`, replacing the
// destination's content. Results: oslErrorSuccess; for an index outside 0-4
// the message kInvalidEncodingMessage (oslMessageResult), the destination
// untouched; oslErrorGeneral when the destination cannot hold the result
// (no memory, or more units than a string can hold).
OSLResult DecodeText(EWideString& destination, const EString& source, int index);
OSLResult EncodeText(EString& destination, const EWideString& source, int index);
