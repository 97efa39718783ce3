#pragma once
// Carries the answer of a web request back to whoever started it. The request only refers to
// it; its creator owns it and reads it once the request has run.
#include <cstdint>
#include <string>
#include <utility>

class TCvThreadResult {
public:
    // The answer before any reading, and the code of an answer that is not a number.
    static constexpr int32_t NoCode = -100;
    static constexpr int32_t NotANumber = -99;

    const std::string& Text() const { return FText; }
    void SetText(std::string value) { FText = std::move(value); }
    int32_t Code() const { return FCode; }
    void SetCode(int32_t value) { FCode = value; }
    bool Success() const { return FSuccess; }
    void SetSuccess(bool value) { FSuccess = value; }

private:
    std::string FText;
    int32_t FCode = NoCode;
    bool FSuccess = false;
};
