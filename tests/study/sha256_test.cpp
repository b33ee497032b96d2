// The plain C++ SHA-256 that builds without OpenSSL gives OpenSSL's digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "study/digest.h"
#include "study/sha256.h"

namespace {
// Bytes of every value, from a fixed linear congruential sequence.
std::string Bytes(std::size_t length, std::uint32_t seed) {
  std::string text(length, '\0');
  for (char& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return text;
}
}  // namespace

TEST(PortableSha256, AgreesWithOpenSslOnEveryLengthAroundTheBlocks) {
  // Every length up to three blocks covers the padding's one- and
  // two-block cases and each position of the length field.
  for (std::size_t length = 0; length <= 192; ++length) {
    const std::string text = Bytes(length, static_cast<std::uint32_t>(length));
    EXPECT_EQ(PortableSha256Hex(text), Sha256Hex(text)) << "length " << length;
  }
}

TEST(PortableSha256, AgreesWithOpenSslOnLongTextsAndRunKeys) {
  const struct {
    std::string text;
  } cases[] = {
      {Bytes(1 << 20, 7)},
      {std::string(1000003, 'a')},
      {"study 0123456789abcdef\nreplicate 3\nstart_state 1357913579\nmigration 0.3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PortableSha256Hex(c.text), Sha256Hex(c.text)) << c.text.size() << " bytes";
}
