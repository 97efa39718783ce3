#pragma once
// Where the service lives: the directory servers the login starts from, the web base of the
// service's scripts and the pay-chat host. The compiled-in defaults point at the local
// service on this machine; a deployment replaces them with "service.conf" in the data folder
// (simple "key = value" lines), and a test sets the object directly.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct TCvServiceEndpoint {
    std::string Host;
    uint16_t Port = 0;
    bool Empty() const { return Host.empty() || Port == 0; }
    bool operator==(const TCvServiceEndpoint&) const = default;
};

// "HOST" or "HOST:PORT"; the port defaults to defaultPort. False for an empty host or a port
// outside 1 to 65535.
bool ParseServiceEndpoint(std::string_view text, uint16_t defaultPort, TCvServiceEndpoint& out);

class TCvServiceConfig {
public:
    static constexpr uint16_t DefaultDirectoryPort = 24242;
    static constexpr const char* DefaultHost = "127.0.0.1";
    static constexpr const char* DefaultWebBase = "http://127.0.0.1:24280";
    static constexpr const char* FileName = "service.conf";

    TCvServiceConfig(); // the compiled-in defaults

    const TCvServiceEndpoint& PrimaryDirectory() const { return FPrimaryDirectory; }
    void SetPrimaryDirectory(TCvServiceEndpoint value) { FPrimaryDirectory = std::move(value); }
    const TCvServiceEndpoint& SecondaryDirectory() const { return FSecondaryDirectory; }
    void SetSecondaryDirectory(TCvServiceEndpoint value) { FSecondaryDirectory = std::move(value); }
    // Base address of the service's web scripts and content folders, without a trailing "/".
    const std::string& WebBase() const { return FWebBase; }
    void SetWebBase(std::string value);
    // Base address of the pay-chat script; the web base unless a deployment names another.
    const std::string& PayChatBase() const { return FPayChatBase.empty() ? FWebBase : FPayChatBase; }
    void SetPayChatBase(std::string value);

    // Any other key of the file, for the units that need one more address; lower-case keys.
    std::string Value(std::string_view key, const std::string& def = {}) const;
    void SetValue(std::string_view key, std::string value);

    // Applies "key = value" lines over the current values. Blank lines and lines starting with
    // "#" or ";" are skipped; a line without "=" or with an unusable value is ignored, so a
    // damaged file never takes away a working default. Returns how many values were taken.
    int LoadFromText(std::string_view text);
    // False when the file cannot be read (the values stay as they are).
    bool LoadFromFile(const std::string& path);

    // The data folder's "service.conf".
    static std::string DeploymentFilePath();
    // The compiled-in defaults with the deployment file applied when there is one.
    static TCvServiceConfig LoadDeployment();

private:
    TCvServiceEndpoint FPrimaryDirectory;
    TCvServiceEndpoint FSecondaryDirectory;
    std::string FWebBase;
    std::string FPayChatBase;
    std::map<std::string, std::string, std::less<>> FValues;
};
