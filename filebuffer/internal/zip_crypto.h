// internal/zip_crypto.h - the traditional zip encryption (the PKWARE stream cipher).
//
// Internal to filebuffer/. Entries with a password are encrypted and decrypted here,
// byte by byte, with the standard key schedule over the CRC-32 of each plain byte.
#ifndef STRATUS_FILEBUFFER_INTERNAL_ZIP_CRYPTO_H_
#define STRATUS_FILEBUFFER_INTERNAL_ZIP_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelt::zip {

// Length of the encryption header that precedes an entry's encrypted data.
inline constexpr size_t kEncryptionHeaderSize = 12;

class TraditionalCipher {
 public:
  explicit TraditionalCipher(std::string_view password);

  void Encrypt(unsigned char* data, size_t size);
  void Decrypt(unsigned char* data, size_t size);

  // Fills `header` with an encrypted header whose check bytes are the high bytes of
  // `check` (the entry's CRC-32); the rest is random.
  void MakeHeader(uint32_t check, unsigned char header[kEncryptionHeaderSize]);

  // Decrypts `header`; true when its last byte matches `check_byte` (a wrong password
  // fails this test in 255 of 256 cases).
  bool CheckHeader(unsigned char header[kEncryptionHeaderSize], unsigned char check_byte);

 private:
  void UpdateKeys(unsigned char plain);
  unsigned char KeyStreamByte() const;

  uint32_t key0_ = 0x12345678u;
  uint32_t key1_ = 0x23456789u;
  uint32_t key2_ = 0x34567890u;
};

}  // namespace zelt::zip

#endif  // STRATUS_FILEBUFFER_INTERNAL_ZIP_CRYPTO_H_
