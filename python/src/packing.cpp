/*
 * Builds and reads the sealed byte form. Packer appends the tag, the version and the values to one
 * string, and Finish ends it with a digest of what precedes. Unpacker checks these in its
 * constructor, then moves the cursor at_ along body_. The bytes carry no field types, so values
 * must be read in the order and types they were written. Views taken point into the caller's
 * bytes, which must outlive them.
 */
#include "packing.h"

#include "study/digest.h"

namespace {
// The digest's 64 hexadecimal digits end the bytes.
constexpr std::size_t DigestLength = 64;
}  // namespace

Packer::Packer(std::string_view tag, std::uint32_t version) {
  Text(tag);
  Number(version);
}

Packer& Packer::Text(std::string_view text) {
  Number<std::uint64_t>(text.size());
  bytes_.append(text);
  return *this;
}

std::string Packer::Finish() && {
  bytes_ += Sha256Hex(bytes_);
  return std::move(bytes_);
}

Unpacker::Unpacker(std::string_view bytes, std::string_view tag, std::uint32_t version, std::string_view what)
    : what_(what) {
  if (bytes.size() < DigestLength) Fail("it is too short");
  body_ = bytes.substr(0, bytes.size() - DigestLength);
  // The tag first, so that another kind of bytes is named as such.
  if (body_.size() < 8 + tag.size() + 4 || Number<std::uint64_t>() != tag.size() || Take(tag.size()) != tag)
    Fail("it does not begin as one");
  if (const auto found = Number<std::uint32_t>(); found != version)
    Fail("its form is version " + std::to_string(found) + ", and this version of the package reads version " +
         std::to_string(version));
  if (bytes.substr(body_.size()) != Sha256Hex(body_)) Fail("it is damaged (its digest does not match)");
}

std::string_view Unpacker::Take(std::size_t n) {
  // Written as a subtraction because at_ never passes the body's size, whereas at_ + n could wrap
  // around.
  if (body_.size() - at_ < n) Fail("it ends too soon");
  const std::string_view taken = body_.substr(at_, n);
  at_ += n;
  return taken;
}

std::string_view Unpacker::Text() {
  const auto n = Number<std::uint64_t>();
  // Compared as 64 bits, before the cast could shorten the length where size_t is narrower.
  if (n > body_.size() - at_) Fail("it ends too soon");
  return Take(static_cast<std::size_t>(n));
}

void Unpacker::End() {
  if (at_ != body_.size()) Fail("bytes follow its end");
}

void Unpacker::Fail(const std::string& why) const { throw PickleError("not a pickled " + what_ + ": " + why); }
