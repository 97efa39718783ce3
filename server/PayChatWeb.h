#pragma once
// The pay-chat web script ("/php/vavuve3.php"): the customer's login ("anmeldung"), which gives
// out a customer identifier, and chat text for the service's sender contacts, taken only with an
// identifier the service gave out and within size limits.
class TLoginGuard;
class TServiceDb;
class TWebServer;

void InstallPayChatWeb(TWebServer& web, TServiceDb& db, TLoginGuard& guard);
