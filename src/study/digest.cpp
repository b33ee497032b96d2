#include "study/digest.h"

#ifdef PA_PORTABLE_SHA256
#include "study/sha256.h"

std::string Sha256Hex(std::string_view text) { return PortableSha256Hex(text); }
#else
#include <openssl/evp.h>

#include <new>

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest fails only when OpenSSL cannot allocate what it needs (its
  // first use loads the algorithm), as under a limit on the address space.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}
#endif
