#include "server/PasswordHash.h"

#include "platform/TextCodec.h"

#include <condition_variable>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace {
constexpr int kHashBytes = 32;
// Argon2id at the cost recommended for interactive logins: 19 MiB, two passes, one lane.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19 * 1024 * 1024;
// Each derivation takes kMemLimit of memory: only a few run at once, the others wait their turn.
constexpr int kConcurrentDerivations = 4;

void InitSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort(); // no safe randomness: nothing can be hashed
    });
}

class TDerivationSlot {
public:
    TDerivationSlot() {
        std::unique_lock lock(Mutex());
        Cv().wait(lock, [] { return Busy() < kConcurrentDerivations; });
        ++Busy();
    }
    ~TDerivationSlot() {
        {
            std::lock_guard lock(Mutex());
            --Busy();
        }
        Cv().notify_one();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Cv() {
        static std::condition_variable cv;
        return cv;
    }
    static int& Busy() {
        static int busy = 0;
        return busy;
    }
};

std::string Hex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool VerifyLegacy(const std::string& password, const std::string& stored) {
    const size_t a = stored.find('$');
    const size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.compare(0, a, "pbkdf2-sha256") != 0)
        return false;
    const int iterations = StrToIntDef(stored.substr(a + 1, b - a - 1), 0);
    if (iterations <= 0 || iterations > 10000000)
        return false;
    const std::string salt = stored.substr(b + 1, c - b - 1);
    unsigned char hash[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), kHashBytes, hash) != 1)
        return false;
    const std::string expected = stored.substr(c + 1);
    const std::string actual = Hex(hash, kHashBytes);
    return expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

bool IsArgon2id(const std::string& stored) {
    return stored.rfind("$argon2id$", 0) == 0 && stored.size() < crypto_pwhash_STRBYTES;
}
} // namespace

std::string HashPassword(const std::string& password) {
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    TDerivationSlot slot;
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
    InitSodium();
    if (IsArgon2id(stored)) {
        TDerivationSlot slot;
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    }
    TDerivationSlot slot;
    return VerifyLegacy(password, stored);
}

bool NeedsRehash(const std::string& stored) {
    InitSodium();
    return !IsArgon2id(stored) || crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0;
}

const std::string& DummyPasswordHash() {
    static const std::string hash = [] {
        InitSodium();
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        return HashPassword(Hex(random, sizeof random));
    }();
    return hash;
}
