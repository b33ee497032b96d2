// Digests that name what a study's files belong to.
#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of the text, as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view text);
