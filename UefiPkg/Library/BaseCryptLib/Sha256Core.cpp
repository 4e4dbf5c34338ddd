/** @file
  SHA-256 (FIPS 180-4, section 6.2): 64-byte blocks, eight 32-bit working
  variables, 64 rounds, the message padded with a 1 bit, zeros and its
  length in bits as a big-endian 64-bit number.
**/
#include "Sha256Core.h"

namespace {

// The first 32 bits of the fractional parts of the cube roots of the
// first 64 primes (FIPS 180-4, 4.2.2).
constexpr UINT32  kRoundConstants[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes (FIPS 180-4, 5.3.3).
constexpr UINT32  kInitialState[8] = {
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19
};

constexpr UINT32
RotateRight (
  UINT32  Value,
  UINT32  Count
  )
{
  // Count must be 1 to 31: zero would shift left by 32, which is undefined for a 32-bit value.
  return (Value >> Count) | (Value << (32 - Count));
}

VOID
ClearBytes (
  VOID   *Buffer,
  UINTN  Size
  )
{
  // Volatile stores: the clearing of spent state must not be dropped.
  volatile UINT8  *Bytes = (volatile UINT8 *)Buffer;

  while (Size-- > 0) {
    *Bytes++ = 0;
  }
}

// Mixes one 64-byte block into State. Update and Final both come here, with caller data directly
// or with the buffered block.
VOID
CompressBlock (
  IN OUT UINT32       State[8],
  IN     CONST UINT8  *Block
  )
{
  UINT32  W[64];
  UINT32  A, B, C, D, E, F, G, H;
  UINT32  T1, T2;
  UINTN   Index;

  for (Index = 0; Index < 16; Index++) {
    // Assembling bytes by shifts gives big-endian words on either byte order and allows an
    // unaligned Block: 61 62 63 80 becomes 0x61626380.
    W[Index] = ((UINT32)Block[4 * Index] << 24) | ((UINT32)Block[4 * Index + 1] << 16) |
               ((UINT32)Block[4 * Index + 2] << 8) | (UINT32)Block[4 * Index + 3];
  }

  // Extends the 16 message words to 64. Each new word depends on earlier ones, so the loop must
  // run upwards.
  for (Index = 16; Index < 64; Index++) {
    UINT32  S0 = RotateRight (W[Index - 15], 7) ^ RotateRight (W[Index - 15], 18) ^ (W[Index - 15] >> 3);
    UINT32  S1 = RotateRight (W[Index - 2], 17) ^ RotateRight (W[Index - 2], 19) ^ (W[Index - 2] >> 10);
    W[Index] = W[Index - 16] + S0 + W[Index - 7] + S1;
  }

  A = State[0];
  B = State[1];
  C = State[2];
  D = State[3];
  E = State[4];
  F = State[5];
  G = State[6];
  H = State[7];

  for (Index = 0; Index < 64; Index++) {
    // Must be computed before the variables move down, because both sums use the old A to H.
    T1 = H + (RotateRight (E, 6) ^ RotateRight (E, 11) ^ RotateRight (E, 25)) + ((E & F) ^ (~E & G)) +
         kRoundConstants[Index] + W[Index];
    T2 = (RotateRight (A, 2) ^ RotateRight (A, 13) ^ RotateRight (A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H  = G;
    G  = F;
    F  = E;
    // D still holds its old value here; the shift of C into D has to come after this line.
    E  = D + T1;
    D  = C;
    C  = B;
    B  = A;
    A  = T1 + T2;
  }

  // Adding to the previous state, modulo 2^32, chains the blocks together.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;

  // The schedule is derived from the message, so it is wiped from the stack.
  ClearBytes (W, sizeof (W));
}

}  // namespace

VOID
InternalSha256Init (
  OUT SHA256_CORE_CONTEXT  *Context
  )
{
  for (UINTN Index = 0; Index < 8; Index++) {
    Context->State[Index] = kInitialState[Index];
  }

  Context->Length    = 0;
  Context->BlockUsed = 0;
  ClearBytes (Context->Block, sizeof (Context->Block));
}

VOID
InternalSha256Update (
  IN OUT SHA256_CORE_CONTEXT  *Context,
  IN     CONST UINT8          *Data,
  IN     UINTN                DataSize
  )
{
  // Counts message bytes before DataSize is consumed below; Final needs the total for the padding.
  Context->Length += DataSize;
  while (DataSize > 0) {
    // With nothing buffered, full blocks are compressed straight from the input without copying. A
    // pending partial block has to be filled first to keep the bytes in order.
    if ((Context->BlockUsed == 0) && (DataSize >= SHA256_CORE_BLOCK_SIZE)) {
      CompressBlock (Context->State, Data);
      Data     += SHA256_CORE_BLOCK_SIZE;
      DataSize -= SHA256_CORE_BLOCK_SIZE;
      continue;
    }

    // With 60 bytes buffered and 10 arriving, Take is 4; the block is compressed and the other 6
    // start the next one.
    UINTN  Take = SHA256_CORE_BLOCK_SIZE - Context->BlockUsed;
    if (Take > DataSize) {
      Take = DataSize;
    }

    for (UINTN Index = 0; Index < Take; Index++) {
      Context->Block[Context->BlockUsed + Index] = Data[Index];
    }

    Context->BlockUsed += (UINT32)Take;
    Data               += Take;
    DataSize           -= Take;
    // Emptying a full block at once keeps BlockUsed below 64 between calls, which leaves Final
    // room for its 0x80 byte.
    if (Context->BlockUsed == SHA256_CORE_BLOCK_SIZE) {
      CompressBlock (Context->State, Context->Block);
      Context->BlockUsed = 0;
    }
  }
}

VOID
InternalSha256Final (
  IN OUT SHA256_CORE_CONTEXT  *Context,
  OUT    UINT8                *Digest
  )
{
  UINT64  BitLength;
  UINTN   Index;

  // Taken before padding, which must not count towards the length.
  BitLength = Context->Length * 8;

  //
  // The 1 bit, zeros up to 56 bytes into a block, the 64-bit length.
  //
  Context->Block[Context->BlockUsed++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail plus 0x80 makes 56 and still fits; a 56-byte
  // tail makes 57, so this block is zero-filled and compressed, and the length goes into another.
  if (Context->BlockUsed > SHA256_CORE_BLOCK_SIZE - 8) {
    while (Context->BlockUsed < SHA256_CORE_BLOCK_SIZE) {
      Context->Block[Context->BlockUsed++] = 0;
    }

    CompressBlock (Context->State, Context->Block);
    Context->BlockUsed = 0;
  }

  while (Context->BlockUsed < SHA256_CORE_BLOCK_SIZE - 8) {
    Context->Block[Context->BlockUsed++] = 0;
  }

  for (Index = 0; Index < 8; Index++) {
    // Writes from the last byte backwards, giving big-endian order: for a 3-byte message, 24 lands
    // in byte 63.
    Context->Block[SHA256_CORE_BLOCK_SIZE - 1 - Index] = (UINT8)(BitLength >> (8 * Index));
  }

  CompressBlock (Context->State, Context->Block);

  for (Index = 0; Index < 8; Index++) {
    Digest[4 * Index]     = (UINT8)(Context->State[Index] >> 24);
    Digest[4 * Index + 1] = (UINT8)(Context->State[Index] >> 16);
    Digest[4 * Index + 2] = (UINT8)(Context->State[Index] >> 8);
    Digest[4 * Index + 3] = (UINT8)Context->State[Index];
  }

  // Wipes the state and buffered message bytes, so the digest has to be written out first.
  ClearBytes (Context, sizeof (*Context));
}
