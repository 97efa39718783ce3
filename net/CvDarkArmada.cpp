/*
 * Computes the game-account fingerprint as a table-driven CRC-32 over the password followed by the
 * account name. The result is cast to signed without changing its bits.
 */
#include "net/CvDarkArmada.h"

#include <array>

namespace {
std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
} // namespace

uint32_t Crc32(const std::string& bytes) {
    // Built once on first use; initialising a local static is thread-safe in C++11 and later.
    static const std::array<uint32_t, 256> table = MakeTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes)
        crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

int32_t DarkArmadaFingerprint(const std::string& password, const std::string& accountName) {
    return static_cast<int32_t>(Crc32(password + accountName));
}
