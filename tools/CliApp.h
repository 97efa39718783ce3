#pragma once
// colvane-cli's commands, run on the calling thread, which must be the installed
// user-interface thread (main installs one): the client's events arrive on it.
#include <iosfwd>
#include <string>
#include <vector>

// The exit code: 0 success, 1 a failed login, 2 a usage error.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
