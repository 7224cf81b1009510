#include "archive/pass_phrase.h"

// Word-cipher key: Text if set, else Bytes, else empty.
EWideString PassPhrase::WordCipherText() const {
  if (Text) return EWideString(Text);
  return EWideString(Bytes ? Bytes : "");
}
