/*
 * Computes SHA-1 in one EVP_Digest call; a libcrypto failure or a digest length other than 20
 * throws base::Error.
 */
#include "vcard/Sha1.h"

#include "base/Errors.h"

#include <openssl/evp.h>

namespace vcard {

std::array<unsigned char, 20> sha1(std::string_view bytes)
{
    std::array<unsigned char, 20> digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1
        || length != digest.size())
        throw base::Error("SHA-1 kann nicht berechnet werden (libcrypto)");
    return digest;
}

} // namespace vcard
