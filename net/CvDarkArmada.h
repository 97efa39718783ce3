#pragma once
// The game plug-in's account fingerprint: the number by which the game's server names one of the
// user's game accounts in the events it sends, so the messenger keeps only the events of accounts
// the user stored, without the password ever travelling.
//
// It is CRC-32 (the polynomial and bit order of zlib, PNG and Ethernet) over the game password
// followed by the account name, both as Windows-1252 bytes, written on the wire as a signed
// 32-bit decimal number (the CRC's bit pattern). docs/DarkArmada.md names it for the game's side.
#include <cstdint>
#include <string>

uint32_t Crc32(const std::string& bytes);
int32_t DarkArmadaFingerprint(const std::string& password, const std::string& accountName);
