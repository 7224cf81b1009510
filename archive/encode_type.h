// Encode types: how an entry's data is stored in its record, and which
// entry storage reads and writes it.
#pragma once

#include <cstdint>

constexpr std::uint32_t EncodeRaw = 0x00000000;
constexpr std::uint32_t EncodeVUZERCode = 0x80000010;
constexpr std::uint32_t EncodeBshfCrypt = 0x40000000;
constexpr std::uint32_t EncodeVUZERCrypt = 0xC0000010;
constexpr std::uint32_t EncodeCrypt32 = 0x20000000;
constexpr std::uint32_t EncodeVUZERCrypt32 = 0xA0000010;

// Types with this bit carry a CRC-32 and a multiplier in 8 extra bytes.
constexpr std::uint32_t EncodeCRCCheckedBit = 0x20000000;
constexpr std::uint32_t EncodeCRCExtraLength = 8;
// Where the two values sit in the extra data (little-endian words).
constexpr std::uint32_t ExtraCRCOffset = 0;
constexpr std::uint32_t ExtraMultiplierOffset = 4;

// The families of encode types: each is read and written by one pair of
// entry streams.
enum class EntryStorage : std::uint8_t {
  Unknown,          // not a type of the format; such entries cannot be opened
  Stored,           // raw: the record holds the bytes as they are
  ContextChain,     // vuzer_code, bshf_crypt, vuzer_crypt: the older contexts, 4 XOR check bytes
  WordCipherChain,  // crypt32, vuzer_crypt32: the word-cipher streams, CRC-32 in the extra data
};

// The storage family of an encode type.
EntryStorage ekuraEntryStorage(std::uint32_t encodeType);
// Whether this is one of the six encode types the archive reads and writes.
bool ekuraIsKnownEncodeType(std::uint32_t encodeType);
// Whether entries of this encode type are enciphered with a password.
bool ekuraIsEncipheredType(std::uint32_t encodeType);
// Whether entries of this encode type are VUZER-I code (either generation).
bool ekuraIsCompressedType(std::uint32_t encodeType);
