/*
 * Only the class macro for SKLDecodeBitStream; its reading code is inline in the header.
 */
#include "codec/decode_bit_stream.h"

namespace EKURA {

OSL_IMPLEMENT_CLASS(SKLDecodeBitStream, OSLObject, "EKURA::SKLDecodeBitStream")

}  // namespace EKURA
