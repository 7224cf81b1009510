// In-memory streams and encode/decode helpers for the codec and archive
// tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/encode_context.h"
#include "files/streams.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Delivers `Data`, at most `Chunk` bytes per Read.
class MemoryInputStream : public OSystem::SInputStream {
public:
  explicit MemoryInputStream(Bytes data, std::uint32_t chunk = 0xFFFFFFFFu) : Data(std::move(data)), Chunk(chunk) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    std::uint32_t n = std::min<std::uint32_t>({count, Chunk, static_cast<std::uint32_t>(Data.size() - Position)});
    if (n) std::memcpy(buffer, Data.data() + Position, n);
    Position += n;
    ++Reads;
    return n;
  }
  Bytes Data;
  std::uint32_t Chunk;
  std::size_t Position = 0;
  int Reads = 0;
};

// Collects what is written; accepts at most `Limit` bytes in total.
class MemoryOutputStream : public OSystem::SOutputStream {
public:
  explicit MemoryOutputStream(std::size_t limit = SIZE_MAX) : Limit(limit) {}
  std::uint32_t Write(const void* bytes, std::uint32_t count) override {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, Limit - Data.size()));
    Data.insert(Data.end(), static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + n);
    return n;
  }
  Bytes Data;
  std::size_t Limit;
};

// An older decode context fed from memory through its ReadNextData hook.
class MemoryDecodeContext : public EKURADecodeContext {
public:
  explicit MemoryDecodeContext(Bytes data, std::uint32_t bufferSize = 65536)
      : EKURADecodeContext(bufferSize), Input(std::move(data)) {}
  std::uint32_t ReadNextData(void* destination, std::uint32_t count) override {
    return Input.Read(destination, count);
  }
  MemoryInputStream Input;
};

// An older encode context writing to memory through its WriteNextData hook.
class MemoryEncodeContext : public EKURAEncodeContext {
public:
  explicit MemoryEncodeContext(std::uint32_t bufferSize = 16384, std::size_t limit = SIZE_MAX)
      : EKURAEncodeContext(bufferSize), Output(limit) {}
  std::uint32_t WriteNextData(const void* bytes, std::uint32_t count) override { return Output.Write(bytes, count); }
  MemoryOutputStream Output;
};

// VUZER-I encoders of both generations, writing in pieces of `chunk` bytes.
Bytes EncodeVUZEROld(const Bytes& plain, std::uint32_t searchFlags = 1, std::size_t chunk = SIZE_MAX);
Bytes EncodeVUZERNew(const Bytes& plain, std::uint32_t searchFlags = 1, std::size_t chunk = SIZE_MAX);

// Decoders of both generations: asks for `expected` bytes in pieces of
// `chunk` and returns what came out (stopping at the first short piece).
Bytes DecodeVUZEROld(const Bytes& code, std::size_t expected, std::size_t chunk = SIZE_MAX);
Bytes DecodeVUZERNew(const Bytes& code, std::size_t expected, std::size_t chunk = SIZE_MAX);

// Test inputs.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);
Bytes ReadFileBytes(const std::string& path, std::size_t limit = SIZE_MAX);

// Word-salad text from a fixed vocabulary (deterministic for a seed).
Bytes EnglishText(std::size_t n, std::uint32_t seed);
Bytes JapaneseText(std::size_t n, std::uint32_t seed);
