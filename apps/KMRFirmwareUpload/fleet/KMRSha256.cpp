// KMRSha256: digests through the EVP interface of libcrypto.
#include "KMRSha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace
{
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Each byte becomes two lower-case digits, high nibble first; e.g. 0x3C gives "3c". A SHA-256
// digest of 32 bytes gives 64 characters.
std::string Hex(const unsigned char* digest_i, unsigned int length_i)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length_i; ++i)
    {
        text += DIGITS[digest_i[i] >> 4];
        text += DIGITS[digest_i[i] & 0x0F];
    }
    return text;
}
} // namespace

namespace KMRSha256
{
std::string OfBytes(const uint8_t* data_i, size_t length_i)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-shot digest of the whole buffer; `length` receives the digest size that Hex turns into
    // text.
    EVP_Digest(data_i, length_i, digest, &length, EVP_sha256(), nullptr);
    return Hex(digest, length);
}

bool OfFile(const std::string& path_i, std::string& digest_o, uint64_t& size_o)
{
    // The deleter closes the file on every return path, including the failed context setup.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path_i.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    // The size is reset only after the file opened, so it counts exactly the bytes hashed here.
    size_o = 0;
    unsigned char buffer[64 * 1024];
    size_t got = 0;
    // Reading in 64 KiB chunks keeps memory fixed whatever the file size. fread returns 0 both at
    // end of file and on error, so ferror below tells them apart.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
    {
        EVP_DigestUpdate(context.get(), buffer, got);
        size_o += got;
    }
    if (std::ferror(file.get()))
    {
        // errno is set, as promised to callers, because a read error leaves no errno of its own to
        // report.
        errno = EIO;
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    digest_o = Hex(digest, length);
    return true;
}
} // namespace KMRSha256
