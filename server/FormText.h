#pragma once
// Text a visitor typed into a form of the web pages, which are UTF-8, on its way to the
// Windows-1252 of the wire and the store; and text of the store on its way to the administrator's
// terminal. Everything a user can type in the messenger can be carried; what the code page has no
// place for is named back to the visitor instead of being stored as '?' or as "&#N;".
#include <cstddef>
#include <string>

struct TFormText {
    std::string Ansi;        // the text in Windows-1252 (meaningful when Acceptable())
    size_t Characters = 0;   // characters, not bytes
    bool ValidUtf8 = true;   // false: bytes that are no UTF-8 at all
    bool Control = false;    // a control character (C0, DEL or C1) was typed or sent
    std::string Unsupported; // the characters Windows-1252 cannot carry, each once, UTF-8, ", " between

    bool Acceptable() const { return ValidUtf8 && !Control && Unsupported.empty(); }
};

// Reads a form field sent as UTF-8.
TFormText ReadFormText(const std::string& utf8);

// UTF-8 text with every control character (tab and line breaks too) written as "\xNN" or
// "\u{NNNN}", so that a stored name cannot move the cursor, recolour or retitle a terminal, nor
// break a line of a tab-separated listing.
std::string TerminalSafe(const std::string& utf8);
