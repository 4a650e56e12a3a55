// zip_crypto.cpp - the traditional zip encryption.
#include "filebuffer/internal/zip_crypto.h"

#include <array>
#include <random>

namespace zelt::zip {
namespace {

// Each byte is XORed with a key stream drawn from three running keys, and its plain value then
// advances those keys. The constructor runs the password through the same update, so an object
// holds one position in the stream: the header goes first, then the data in order, split across
// calls at will. Encrypting and decrypting each need a freshly keyed object.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline uint32_t CrcByte(uint32_t crc, unsigned char byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

TraditionalCipher::TraditionalCipher(std::string_view password) {
  for (char c : password) UpdateKeys(static_cast<unsigned char>(c));
}

// Order matters: key1_ takes the new key0_, and key2_ the new key1_. Unsigned arithmetic wraps
// modulo 2^32.
void TraditionalCipher::UpdateKeys(unsigned char plain) {
  key0_ = CrcByte(key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = CrcByte(key2_, static_cast<unsigned char>(key1_ >> 24));
}

unsigned char TraditionalCipher::KeyStreamByte() const {
  uint32_t temp = (key2_ & 0xFFFF) | 2;
  return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

void TraditionalCipher::Encrypt(unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Kept because the write below overwrites it, and the keys advance on plain bytes in both
    // directions.
    unsigned char plain = data[i];
    data[i] = plain ^ KeyStreamByte();
    UpdateKeys(plain);
  }
}

void TraditionalCipher::Decrypt(unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    unsigned char plain = data[i] ^ KeyStreamByte();
    data[i] = plain;
    UpdateKeys(plain);
  }
}

void TraditionalCipher::MakeHeader(uint32_t check, unsigned char header[kEncryptionHeaderSize]) {
  std::random_device random;
  for (size_t i = 0; i < kEncryptionHeaderSize - 2; ++i) {
    header[i] = static_cast<unsigned char>(random() & 0xFF);
  }
  // A check of 0xAABBCCDD stores 0xBB, then 0xAA; CheckHeader compares only the last.
  header[kEncryptionHeaderSize - 2] = static_cast<unsigned char>(check >> 16);
  header[kEncryptionHeaderSize - 1] = static_cast<unsigned char>(check >> 24);
  Encrypt(header, kEncryptionHeaderSize);
}

// Decrypts in place and moves the keys past the header, so call it once, before Decrypt on the
// data.
bool TraditionalCipher::CheckHeader(unsigned char header[kEncryptionHeaderSize],
                                    unsigned char check_byte) {
  Decrypt(header, kEncryptionHeaderSize);
  return header[kEncryptionHeaderSize - 1] == check_byte;
}

}  // namespace zelt::zip
