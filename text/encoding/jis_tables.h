// The two code tables between JIS codes and UTF-16. Their content is
// generated into generated/jis_tables.cpp by scripts/gen-jis-tables.
//
// Each table is 256 page pointers indexed by the key's high byte; a page
// holds 256 values indexed by the key's low byte. A null page or a zero
// value means that the key has no mapping.
#pragma once

#include <cstdint>

// JIS code (row byte high, cell byte low; or a single byte) -> UTF-16 unit.
extern const std::uint16_t* const JISToUnicodeTable[256];

// UTF-16 unit -> JIS code.
extern const std::uint16_t* const UnicodeToJISTable[256];

// The cells of JISToUnicodeTable that hold JIS X 0212 characters, ascending.
// Code page 932 has no character there: a converter that must agree with
// Windows leaves them out.
constexpr unsigned JISX0212CellCount = 308;
extern const std::uint16_t JISX0212Cells[JISX0212CellCount];
