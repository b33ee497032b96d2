// Digests that name what a study's files belong to.
#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of the text, as 64 lowercase hexadecimal digits.
// Throws std::bad_alloc when there is not the memory to compute it.
std::string Sha256Hex(std::string_view text);
