/*
 * Checks Crc32 against the usual CRC-32 check values. It also checks that DarkArmadaFingerprint is
 * the CRC of its two arguments joined in order, read as signed: 0xCBF43926 is 3421780262, and
 * minus 2^32 that gives -873187034.
 */
#include "net/CvDarkArmada.h"

#include <gtest/gtest.h>

TEST(CvDarkArmada, FingerprintIsTheCrc32OfPasswordAndAccountAsASignedNumber) {
    // The check values of CRC-32 as zlib computes it.
    EXPECT_EQ(Crc32(""), 0u);
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(DarkArmadaFingerprint("12345", "6789"), -873187034);
    EXPECT_EQ(DarkArmadaFingerprint("123", "456789"), DarkArmadaFingerprint("12345", "6789"));
    EXPECT_NE(DarkArmadaFingerprint("pw", "kirk"), DarkArmadaFingerprint("kirk", "pw"));
}
