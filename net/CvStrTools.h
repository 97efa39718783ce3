#pragma once
// Small helpers on 8-bit protocol text shared by the network core and the windows above it.
// Positions are 1-based and 0 means "not found", as the callers' text arithmetic expects.
#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Position of the last occurrence of sub in s; 0 when there is none or sub is empty.
int LastPos(std::string_view sub, std::string_view s);

// Position of the first occurrence of sub in s starting at or after from (0 counts as 1);
// 0 when there is none or sub is empty.
int PosFrom(std::string_view sub, std::string_view s, int from);

// Clears list and fills it with the pieces of s between occurrences of separator. Inner empty
// pieces are kept, a separator at the very end adds no empty piece, an empty s gives no piece.
void SplitText(std::vector<std::string>& list, std::string_view s, std::string_view separator);
std::vector<std::string> SplitText(std::string_view s, std::string_view separator);

// s with every occurrence of from replaced by to, left to right, replacements not rescanned.
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// The text of a wire value: "<" travels as "&lt" and ">" as "&gt" (no ";"). An "&" that would
// otherwise be read as the start of one of these, or of "&amp", travels as "&amp", so every text
// comes back exactly; a text holding none of "&lt", "&gt", "&amp" is sent as it always was.
std::string EscapeWireText(std::string_view s);
// The exact inverse of EscapeWireText, read left to right in one pass.
std::string UnescapeWireText(std::string_view s);

// Index of the first element equal to s (case-sensitive), -1 when none.
int IndexOfText(std::string_view s, const std::vector<std::string>& array);

// The logged-in user's name, trimmed; empty when it cannot be read.
std::string GetWindowsUserName();

// Seconds as a fraction of a day, for comparing with TDateTime differences.
TDateTime SecondsToDateTime(double seconds);

// Reads the server's "yyyy-mm-dd hh:nn:ss" or "dd.mm.yyyy hh:nn:ss" (or only the date, giving
// midnight). Dots count as dashes; the all-zero forms give 0; anything unreadable gives def.
TDateTime ParseServerDateTime(std::string_view s, TDateTime def);

// Letters and digits pass, a blank becomes "+" (blankAsPlus) or "%20", every other byte "%XX".
std::string UrlEncode(std::string_view s, bool blankAsPlus);

// GS1 (EAN/UPC) mod-10 check digit of n.
int CheckDigit(uint64_t n);
// n followed by its check digit; 0 when that number does not fit a signed 32-bit integer.
int32_t AppendCheckDigit(uint64_t n);
// True when the last decimal digit of n is the check digit of the digits before it.
bool VerifyCheckDigit(uint64_t n);

// The reversible scrambling of login data: a text starting with "~" is unscrambled, any other
// text under 128 bytes is scrambled to "~" and two symbols per byte, a longer one gives "NoData".
std::string ScrambleText(std::string_view s);
// Scrambles any text, whatever its first byte or length, so that ScrambleText of the result gives
// it back: for stored secrets, where a password that begins with "~" or is long must survive.
std::string ScrambleAlways(std::string_view s);
