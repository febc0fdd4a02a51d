/*
 * Hashes the bytes with the system's BCrypt functions and returns "sha256-" plus the digest in
 * base64.
 */
#include "sha256_source.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

std::string sha256_source_of(const std::string& bytes) {
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // Without a buffer the call reports the size including the closing null. The second call sets
    // length to the characters without it, so the resize drops the null.
    CryptBinaryToStringA(digest, sizeof digest, flags, nullptr, &length);
    std::string base64(length, '\0');
    CryptBinaryToStringA(digest, sizeof digest, flags, base64.data(), &length);
    base64.resize(length);
    return "sha256-" + base64;
}
