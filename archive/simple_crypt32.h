// The 32-bit word cipher: each little-endian word of a 32-byte block is
// XORed with a key word derived from the password and multiplied by an odd
// multiplier (deciphering multiplies by its inverse, then XORs). A fresh
// multiplier is drawn per entry and stored XORed with the password's CRC-32.
#pragma once

#include <cstdint>

#include "files/streams.h"

namespace EKURA {

class SKLSimpleCrypt32Context {
public:
  static const OSLClassRecord ClassRecord;

  static constexpr std::uint32_t BlockSize = 32;
  static constexpr std::uint32_t BlockWords = BlockSize / 4;
  // The key schedule's second pass multiplies each inverted password byte
  // by a factor f that starts at KeyFactorStart and becomes
  // f * KeyFactorMultiplier + KeyFactorAddend (mod 256) whenever the
  // password is used up. Fixed by the format: data enciphered with other
  // values does not decipher.
  static constexpr std::uint8_t KeyFactorStart = 0x3B;
  static constexpr std::uint8_t KeyFactorMultiplier = 0x9D;
  static constexpr std::uint8_t KeyFactorAddend = 0x47;

  // Derives KeyBlock and PasswordCRC from the password (UTF-16,
  // zero-terminated; null counts as empty); FillCount = 0.
  void SetKey(const char16_t* password);
  // Deciphering: Multiplier = the stored value XOR PasswordCRC.
  void SetMultiplier(std::uint32_t stored);
  // Enciphering: draws a multiplier, uses its inverse, and returns the
  // value to store.
  std::uint32_t GenerateMultiplier();

  // Gathers up to 32 - FillCount bytes; returns how many were taken.
  std::uint32_t AddBytes(const void* bytes, std::uint32_t count);
  // Zeroes the block after FillCount (FillCount is kept).
  void PadBlock();
  // Process the first (FillCount + 3) / 4 words; return their byte count and
  // set FillCount = 0.
  std::uint32_t EncryptBlock();
  std::uint32_t DecryptBlock();

  std::uint8_t Block[BlockSize] = {};     // the block's words, little-endian
  std::uint32_t KeyBlock[BlockWords] = {};
  std::uint32_t PasswordCRC = 0;
  std::uint32_t Multiplier = 1;
  std::uint32_t FillCount = 0;
};

// The inverse of odd `g` modulo 2^32 (extended Euclid in 64 bits).
std::uint32_t crypt32Inverse(std::uint32_t g);

class SKLDecrypt32InputStream : public OSystem::SInputStream, public SKLSimpleCrypt32Context {
  OSL_DECLARE_CLASS()
public:
  static constexpr std::uint32_t SourceReadSize = 512;

  explicit SKLDecrypt32InputStream(OSystem::SInputStream* source) : Source(source) {}
  // Delivers as many bytes as the source held, the last partial block
  // rounded up to whole words.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;

  OSystem::SInputStream* Source;  // not owned
  std::uint8_t PlainBuffer[SourceReadSize + BlockSize];
  std::uint32_t Available = 0;
  std::uint32_t ReadPosition = 0;
  bool EndOfInput = false;

private:
  void AppendDeciphered(std::uint32_t bytes);
};

class SKLEncrypt32OutputStream : public OSystem::SOutputStream, public SKLSimpleCrypt32Context {
  OSL_DECLARE_CLASS()
public:
  explicit SKLEncrypt32OutputStream(OSystem::SOutputStream* destination) : Destination(destination) {}
  // Returns the count taken: all of it, or (when the destination refused a
  // block) the bytes before that block.
  std::uint32_t Write(const void* bytes, std::uint32_t count) override;
  // Writes the last partial block (whole words); false when the destination
  // refused it.
  bool Flush();

  OSystem::SOutputStream* Destination;  // not owned
};

}  // namespace EKURA
