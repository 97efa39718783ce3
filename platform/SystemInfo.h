#pragma once
#include <string>

// The computer's network name (the host name) and the login user's name; empty on failure.
std::string GetLocalComputerName();
std::string GetLoginUserName();
