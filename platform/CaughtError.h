#pragma once
// What a catch block that keeps its safe default says about the exception it swallowed. Call
// these only inside a handler: they read the exception being handled.
// Units with a log event of their own (TCvClient's OnLogEvent, a Qt logging category) log
// CaughtErrorText there; the others, which have nobody to tell, use ReportCaughtError.
#include <string>

// The handled exception's what(), or "unknown exception" for anything not derived from
// std::exception.
std::string CaughtErrorText();

// Writes "colvane: <where>: <what>" as one line to stderr; control bytes become '?'.
void ReportCaughtError(const char* where);
