// SHA-256 in plain C++, for the builds that have no OpenSSL (WebAssembly):
// Sha256Hex (digest.h) computes it there, and OpenSSL's digest everywhere
// else; a test checks that the two agree.
#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of the text, as 64 lowercase hexadecimal digits.
std::string PortableSha256Hex(std::string_view text);
