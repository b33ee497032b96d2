// The bytes that the package's results pickle as: a tag that names what
// they are and the form's version, the values, and the SHA-256 digest of
// all of it, so that any changed, missing or added byte is found before a
// value is read. Integers are little-endian, doubles their IEEE bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// Bytes that are not a pickled result of the kind asked for, or that hold
// values their kind cannot have. Python sees a ValueError.
class PickleError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Packer {
 public:
  // `tag` names the kind of result; `version` the form of its bytes.
  Packer(std::string_view tag, std::uint32_t version);

  template <typename T>
  Packer& Number(T value) {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    std::uint64_t bits = 0;
    if constexpr (std::is_integral_v<T>) {
      bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    } else {
      static_assert(sizeof(T) == sizeof bits);
      std::memcpy(&bits, &value, sizeof bits);
    }
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_ += static_cast<char>((bits >> (8 * i)) & 0xff);
    return *this;
  }
  // A length, then the bytes.
  Packer& Text(std::string_view text);
  // The bytes with their digest.
  std::string Finish() &&;

 private:
  std::string bytes_;
};

class Unpacker {
 public:
  // Checks the tag, the version and the digest of `bytes`; throws
  // PickleError ("not a pickled WHAT: ...") when one of them is wrong.
  Unpacker(std::string_view bytes, std::string_view tag, std::uint32_t version, std::string_view what);

  template <typename T>
  T Number() {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    const std::string_view raw = Take(sizeof(T));
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= std::uint64_t{static_cast<unsigned char>(raw[i])} << (8 * i);
    if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    } else {
      T value;
      static_assert(sizeof(T) == sizeof bits);
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
  std::string_view Text();
  // Throws unless every value has been read.
  void End();
  [[noreturn]] void Fail(const std::string& why) const;

 private:
  std::string_view Take(std::size_t n);

  std::string_view body_;
  std::size_t at_ = 0;
  std::string what_;
};
