/*
 * Tests CaughtErrorText, which names the exception currently being handled. A std::exception
 * yields its what() text, and anything else yields fixed text. ReportCaughtError prints a prefixed
 * single line to stderr, turning control bytes into '?'.
 */
#include "platform/CaughtError.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {
// Throws a copy of the value so that CaughtErrorText runs inside a real catch block.
template <class E> std::string TextOf(const E& thrown) {
    try {
        throw thrown;
    } catch (...) {
        return CaughtErrorText();
    }
}
} // namespace

TEST(CaughtError, NamesWhatWasThrown) {
    EXPECT_EQ(TextOf(std::runtime_error("disk full")), "disk full");
    EXPECT_EQ(TextOf(std::bad_alloc()), std::bad_alloc().what());
    EXPECT_EQ(TextOf(42), "unknown exception");
    EXPECT_EQ(CaughtErrorText(), "no exception"); // outside a handler
}

TEST(CaughtError, ReportIsOneLineOnStderrEvenWithControlBytes) {
    testing::internal::CaptureStderr();
    try {
        throw std::runtime_error("nick\r\nforged line\x01");
    } catch (...) {
        ReportCaughtError("reading a record");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "colvane: reading a record: nick??forged line?\n");
}
