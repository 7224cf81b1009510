// Writes VUZER-I streams token by token (literals, matches, the end marker,
// and deliberately malformed steps) with the real models and arithmetic
// coder, so that decoder tests can reach paths an encoder never takes.
#pragma once

#include <memory>

#include "codec/arithmetic_encoder.h"
#include "codec/encode_bit_stream.h"
#include "codec/vuzer_state.h"
#include "support/codec_streams.h"

class VUZERStreamBuilder {
public:
  VUZERStreamBuilder();

  // A literal, coded as the encoder codes it.
  void Literal(std::uint8_t b);
  // A literal coded through the escape even when the context model already
  // holds it (malformed: the decoder appends it again). False when the
  // decoder's model would overflow; nothing is written then.
  bool EscapedLiteral(std::uint8_t b);
  // A match of `rank` (0 = repeat the last byte) and `length`.
  void Match(int rank, int length);
  // The end marker.
  void End();
  // Finishes the code and returns it; `Plain` holds the bytes it decodes to.
  Bytes Finish();

  Bytes Plain;
  VUZERState& State() { return *St; }

private:
  EKURASymbolModel* Context(int* depth);
  void EscapeToRoot(EKURASymbolModel* m);

  std::unique_ptr<VUZERState, VUZERStateDeleter> St;
  MemoryOutputStream Out;
  EKURA::SKLEncodeBitStream Bits;
  EKURAArithmeticEncoder Coder{};
};
