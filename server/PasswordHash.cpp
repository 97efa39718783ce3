#include "server/PasswordHash.h"

#include "platform/TextCodec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace {
constexpr int kIterations = 20000;
constexpr int kHashBytes = 32;

std::string Hex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool Derive(const std::string& password, const std::string& salt, int iterations, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes, out) == 1;
}
} // namespace

std::string HashPassword(const std::string& password) {
    unsigned char salt[16];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return {};
    const std::string saltHex = Hex(salt, sizeof salt);
    unsigned char hash[kHashBytes];
    if (!Derive(password, saltHex, kIterations, hash))
        return {};
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + saltHex + "$" + Hex(hash, kHashBytes);
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
    const size_t a = stored.find('$');
    const size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.compare(0, a, "pbkdf2-sha256") != 0)
        return false;
    const int iterations = StrToIntDef(stored.substr(a + 1, b - a - 1), 0);
    if (iterations <= 0 || iterations > 10000000)
        return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, stored.substr(b + 1, c - b - 1), iterations, hash))
        return false;
    const std::string expected = stored.substr(c + 1);
    const std::string actual = Hex(hash, kHashBytes);
    return expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}
