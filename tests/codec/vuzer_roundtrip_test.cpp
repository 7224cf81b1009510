#include <gtest/gtest.h>

#include "support/codec_streams.h"

namespace {

Bytes Smoke(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the quick brown fox jumps over the lazy dog. ";
  s.resize(n);
  return ToBytes(s);
}

TEST(VUZERSmoke, RoundTrip) {
  for (std::size_t n : {0u, 1u, 2u, 10u, 100u, 5000u}) {
    Bytes plain = Smoke(n);
    Bytes codeOld = EncodeVUZEROld(plain);
    Bytes codeNew = EncodeVUZERNew(plain);
    EXPECT_EQ(codeOld, codeNew) << n;
    EXPECT_EQ(DecodeVUZERNew(codeNew, n), plain) << n;
    Bytes padded = codeOld;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(DecodeVUZEROld(padded, n), plain) << n;
  }
}

}  // namespace
