// KMRSha256: SHA-256 digests of files and bytes (OpenSSL's libcrypto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KMRSha256
{
// Lower-case hexadecimal digest of the bytes.
std::string OfBytes(const uint8_t* data_i, size_t length_i);
// Digest and size of a whole file; false (errno set) when it cannot be read.
bool OfFile(const std::string& path_i, std::string& digest_o, uint64_t& size_o);
} // namespace KMRSha256
