#pragma once
// Account passwords are kept as salted Argon2id hashes (libsodium's encoded form), never as text.
// Hashes of older versions of the service ("pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX") are still
// verified and replaced at the next successful login.
#include <string>

std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& password, const std::string& stored);
// True when a stored hash is weaker than what HashPassword makes today.
bool NeedsRehash(const std::string& stored);
// A hash of a random password with today's cost: verifying against it costs what a real check
// costs, so an unknown number answers as slowly as a wrong password.
const std::string& DummyPasswordHash();
