#pragma once
// The pay-chat web script ("/php/vavuve3.php"): chat text for the service's sender contacts.
class TServiceDb;
class TWebServer;

void InstallPayChatWeb(TWebServer& web, TServiceDb& db);
