// Digest helpers for the hash tests: libcrypto's EVP digest as the outside
// oracle, and hex spelling of a digest.
#ifndef ZAROROVE_TESTS_COMMON_DIGEST_H
#define ZAROROVE_TESTS_COMMON_DIGEST_H

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <vector>

namespace TestCommon {

typedef std::vector<unsigned char> Bytes;

/// The digest of `n` bytes at `data` by libcrypto's `md` (EVP_md5(), EVP_sha1()...).
inline Bytes evpDigest(const EVP_MD* md, const unsigned char* data, size_t n) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data, n, out.data(), &len, md, NULL);
    out.resize(len);
    return out;
}

/// Lower-case hex, two digits a byte.
inline std::string toHex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_DIGEST_H
