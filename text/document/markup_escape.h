// The escape forms of the tagged-text format: XML references and C-style
// backslash escapes, in both directions, and the entity names the reader
// knows.
#pragma once

#include <cstdint>

#include "core/string.h"

// The character an entity name stands for ("lt", "gt", "quot", "amp",
// "nbsp" — the last a plain space), or -1 for any other name.
int FindEntity(const char16_t* name, std::uint32_t length);

// Attribute values of formatXML: "&name;" and decimal "&#n;" references
// (blanks inside trimmed) become their characters; anything else stays.
EWideString UnescapeXML(const EWideString& value);
// Attribute values of formatEscaped: \n \r \t \v \b \a \f, \? \\ \" \',
// octal \ooo and hexadecimal \xhhh (up to three digits each).
EWideString UnescapeC(const EWideString& value);
// Neither makes a value longer, so each takes room for the whole value at
// once: a result whose capacity is below the value's length means the
// memory for it could not be had, and the result is incomplete.

// Text for the writer: < > " & as entity references, every unit of 32 or
// less as a decimal reference. With `indent` of 0 or more, a line feed
// that is not the last unit is followed by CR LF and `indent` tabs.
EWideString EscapeXML(const EWideString& text, int indent);
// Quotes, backslash and controls as backslash escapes (\xHH for controls
// without a letter form, with a leading 0 when a hexadecimal digit follows).
EWideString EscapeC(const EWideString& text);

// The append forms the writer builds its lines with. False when `out`
// could not hold everything (no memory): the text is then incomplete.
bool AppendEscapedXML(EWideString& out, const char16_t* text, std::uint32_t length, int indent);
bool AppendEscapedC(EWideString& out, const char16_t* text, std::uint32_t length);
