#pragma once
// How the messenger signs the user in to a game page: it trades the number and the password for a
// short-lived token at the service's token script, and the page it hands to the browser carries
// the token, never the password. Over plain http to another computer neither travels: the game
// opens without a sign-in.
#include <cstdint>
#include <string>

// Whether credentials may be sent to this address: https anywhere, http only to this computer.
bool MaySendCredentials(const std::string& address);

// The token for the game pages from the script under webBase, or empty when there is none (the
// address may not carry credentials, the service refused or could not be reached).
std::string FetchGameToken(const std::string& webBase, uint32_t number, const std::string& password);
