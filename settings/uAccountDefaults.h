#pragma once
// What a Colvane account that logs in on this machine for the first time starts with. The
// stored defaults of an account keep every notice off; a new user expects to be told of a new
// chat, a request and a buddy's status change by a slide-in, and to see when each message was
// written.
class TAccount;

void SetNewAccountDefaults(TAccount& account);
