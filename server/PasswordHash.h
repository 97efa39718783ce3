#pragma once
// Account passwords are kept as salted PBKDF2-HMAC-SHA256 hashes, never as text.
#include <string>

// "pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX"
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& password, const std::string& stored);
