#include "platform/CaughtError.h"

#include <cstdio>
#include <exception>

std::string CaughtErrorText() {
    const std::exception_ptr caught = std::current_exception();
    if (!caught)
        return "no exception";
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ReportCaughtError(const char* where) {
    std::string line = "colvane: ";
    line += where;
    line += ": ";
    // The text may carry bytes from a peer: they must not forge further lines.
    for (const char c : CaughtErrorText())
        line += static_cast<unsigned char>(c) < 32 ? '?' : c;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
