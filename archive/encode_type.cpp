/*
 * Maps each of the six encode-type constants to its storage family, and tells whether a type is
 * enciphered or compressed. Every test compares whole values, so a value with extra flag bits set
 * is Unknown.
 */
#include "archive/encode_type.h"

EntryStorage ekuraEntryStorage(std::uint32_t encodeType) {
  switch (encodeType) {
    case EncodeRaw:
      return EntryStorage::Stored;
    case EncodeVUZERCode:
    case EncodeBshfCrypt:
    case EncodeVUZERCrypt:
      return EntryStorage::ContextChain;
    case EncodeCrypt32:
    case EncodeVUZERCrypt32:
      return EntryStorage::WordCipherChain;
    default:
      return EntryStorage::Unknown;
  }
}

bool ekuraIsKnownEncodeType(std::uint32_t encodeType) {
  return ekuraEntryStorage(encodeType) != EntryStorage::Unknown;
}

// Raw and VUZER code are the two known types that take no password.
bool ekuraIsEncipheredType(std::uint32_t encodeType) {
  return encodeType == EncodeBshfCrypt || encodeType == EncodeVUZERCrypt || encodeType == EncodeCrypt32 ||
         encodeType == EncodeVUZERCrypt32;
}

bool ekuraIsCompressedType(std::uint32_t encodeType) {
  return encodeType == EncodeVUZERCode || encodeType == EncodeVUZERCrypt || encodeType == EncodeVUZERCrypt32;
}
