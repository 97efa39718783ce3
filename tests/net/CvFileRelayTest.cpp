// The client side of the file relay: names, the account, and plain FTP against a standard server.
#include "net/CvFileRelay.h"
#include "net/CvServiceConfig.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "support/Printers.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cvfile;

namespace {

TEST(CvFileRelay, BothSidesBuildTheSameUsableName) {
    // Only the base name after the last backslash follows the numbers, so both sides build the
    // same name from the same arguments.
    EXPECT_EQ(RelayFileName(100002, 100001, "C:\\Users\\bob\\photo.jpg"), "100002_2_100001_photo.jpg");
    EXPECT_TRUE(IsRelayFileName(RelayFileName(1, 2, "a b#%.txt")));
    // A base name of ".." or a path ending in a separator gives a name that IsRelayFileName
    // rejects.
    EXPECT_FALSE(IsRelayFileName(RelayFileName(1, 2, "..")));
    EXPECT_FALSE(IsRelayFileName(RelayFileName(1, 2, "dir/")));
}

TEST(CvFileRelay, TheRelayComesFromTheServiceConfigurationAndTheLoginFromTheSession) {
    TCvServiceConfig config;
    // An old shared account in the configuration is not used.
    config.LoadFromText("ftp-user = colvane_ftp\nftp-password = cvR3lay\n");
    TRelayAccount account = RelayAccountFrom(config, "100001", "session-secret");
    EXPECT_EQ(account.Host, "127.0.0.1");
    EXPECT_EQ(account.Port, kDefaultRelayPort);
    EXPECT_EQ(account.User, "100001");
    EXPECT_EQ(account.Password, "session-secret");
    // An ftp-relay entry of host:port is split at the colon into host and port.
    config.LoadFromText("ftp-relay = files.example.org:2121\n");
    account = RelayAccountFrom(config, "7", "x");
    EXPECT_EQ(account.Host, "files.example.org");
    EXPECT_EQ(account.Port, 2121);
}

TEST(CvFileRelay, AnUnreachableRelayFailsInTimeAndKeepsNoFile) {
    TRelayAccount account;
    // UnusedPort gives a port with no listener, so the connection is refused.
    account.Port = TTcpListener::UnusedPort();
    account.User = "1";
    account.Password = "session-secret";
    TCvFileRelay relay(account);
    const fs::path dir = fs::temp_directory_path() / ("cvrelay-none-" + std::to_string(getpid()));
    fs::create_directories(dir);
    EXPECT_EQ(relay.Download("1_2_3_x", 10, (dir / "x").string(), false), TTransferResult::trNoConnection);
    // The download must not leave a partial target file behind.
    EXPECT_TRUE(fs::is_empty(dir));
    // The error text must never contain the session password.
    EXPECT_EQ(relay.Error().find(account.Password), std::string::npos) << relay.Error();
    fs::remove_all(dir);
}

// Starts /usr/bin/python3 with args, its output into outFile; -1 when it cannot be started.
pid_t StartPython(const std::vector<std::string>& args, const std::string& outFile) {
    // The parent returns the child's pid, or -1 if fork fails; only the child goes on to exec.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::freopen(outFile.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit rather than exit keeps the failed child from running the test process's exit handlers
    // or flushing its copied stdio buffers.
    _exit(127);
}

bool WaitForPort(uint16_t port) {
    // Tries to connect with a one-second timeout every 100 ms, for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (TTcpClient().Connect("127.0.0.1", port, 1000))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// An HTTP proxy that tunnels with CONNECT for one user (argv: port, "user:password") and prints
// every tunnel it opens.
const char* const kTunnelProxy = R"(
import asyncio, base64, sys
port, expected = int(sys.argv[1]), 'Basic ' + base64.b64encode(sys.argv[2].encode()).decode()
async def pipe(r, w):
    try:
        while data := await r.read(65536):
            w.write(data)
            await w.drain()
    finally:
        w.close()
async def handle(r, w):
    lines = (await r.readuntil(b'\r\n\r\n')).decode().split('\r\n')
    method, target, _ = lines[0].split(' ')
    headers = {l.split(':', 1)[0].lower(): l.split(':', 1)[1].strip() for l in lines[1:] if ':' in l}
    if method != 'CONNECT' or headers.get('proxy-authorization') != expected:
        w.write(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="t"\r\n'
                b'Content-Length: 0\r\n\r\n')
        await w.drain()
        w.close()
        return
    host, p = target.rsplit(':', 1)
    ur, uw = await asyncio.open_connection(host, int(p))
    print('CONNECT', target, flush=True)
    w.write(b'HTTP/1.1 200 Connection established\r\n\r\n')
    await w.drain()
    await asyncio.gather(pipe(r, uw), pipe(ur, w))
async def main():
    server = await asyncio.start_server(handle, '127.0.0.1', port)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)";

// A standard FTP server (Debian's python3-pyftpdlib) on a free port.
class StandardFtpServer : public ::testing::Test {
protected:
    static constexpr const char* kPython = "/usr/bin/python3";

    void SetUp() override {
        // Skips rather than fails when the pyftpdlib module cannot be imported.
        if (std::system((std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/setup.sh installs it)";
        // The directory name carries the pid so parallel test processes do not share files;
        // "served" is the FTP root and "out" receives downloads.
        Dir = fs::temp_directory_path() / ("cvrelay-std-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "served");
        fs::create_directories(Dir / "out");
        Port = TTcpListener::UnusedPort();
        // The -w flag lets the account write, and the user and password match Account().
        Pid = StartPython({"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(Port), "-w", "-d",
                           (Dir / "served").string(), "-u", "100005", "-P", "test-only"},
                          "/dev/null");
        // A failed ASSERT in SetUp skips the test body, but TearDown still stops the server.
        ASSERT_TRUE(WaitForPort(Port)) << "the FTP server did not start";
    }
    void TearDown() override {
        // Each started child gets SIGTERM and is then reaped with waitpid; a pid of -1 means it
        // was never started.
        for (const pid_t pid : {Pid, ProxyPid})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        fs::remove_all(Dir);
    }

    std::string MakeSource(size_t size) {
        std::string data(size, '\0');
        // The fixed seed gives the same random bytes, including zero and high bytes, on every run,
        // so the file checks binary transfer.
        std::mt19937 rng(5);
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(Dir / "source.bin", std::ios::binary) << data;
        return data;
    }
    TRelayAccount Account() const {
        TRelayAccount account;
        account.Port = Port;
        account.User = "100005";
        account.Password = "test-only";
        return account;
    }
    static std::string ReadAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path Dir;
    uint16_t Port = 0;
    pid_t Pid = -1;
    pid_t ProxyPid = -1;
};

TEST_F(StandardFtpServer, TheRelaySpeaksPlainFtp) {
    // 1 MiB plus 17 bytes, so the length is not a power of two.
    const std::string data = MakeSource(1024 * 1024 + 17);
    TCvFileRelay relay(Account());
    // Spaces, "#", "(", ")" and "%" in the name must reach the server unchanged, since the served
    // file is looked up by that exact name.
    const std::string name = RelayFileName(5, 6, "report #1 (final) 100%.bin");
    ASSERT_EQ(relay.Upload((Dir / "source.bin").string(), name), TTransferResult::trComplete)
        << relay.Error();
    // EXPECT_TRUE on == avoids printing a megabyte of data when the contents differ.
    EXPECT_TRUE(ReadAll(Dir / "served" / name) == data);

    const fs::path target = Dir / "out" / "report.bin";
    ASSERT_EQ(relay.Download(name, data.size(), target.string(), false), TTransferResult::trComplete)
        << relay.Error();
    EXPECT_TRUE(ReadAll(target) == data);
}

TEST_F(StandardFtpServer, BothConnectionsGoThroughTheHttpProxyWithItsLogin) {
    const uint16_t proxyPort = TTcpListener::UnusedPort();
    std::ofstream(Dir / "proxy.py") << kTunnelProxy;
    ProxyPid = StartPython({(Dir / "proxy.py").string(), std::to_string(proxyPort), "px:secret-px"},
                           (Dir / "proxy.out").string());
    ASSERT_TRUE(WaitForPort(proxyPort)) << "the proxy did not start";
    const std::string data = MakeSource(300000);
    TRelayProxy proxy;
    proxy.Use = true;
    proxy.Host = "127.0.0.1";
    proxy.Port = proxyPort;
    proxy.BasicAuth = true;
    proxy.User = "px";
    proxy.Password = "wrong-px";
    TCvFileRelay refused(Account(), proxy);
    // With the wrong proxy password, the proxy answers 407 and the upload fails as trNoConnection.
    EXPECT_EQ(refused.Upload((Dir / "source.bin").string(), "5_2_6_p.bin"), TTransferResult::trNoConnection)
        << refused.Error();
    // The error text must not contain the proxy password.
    EXPECT_EQ(refused.Error().find("wrong-px"), std::string::npos) << refused.Error();

    proxy.Password = "secret-px";
    TCvFileRelay relay(Account(), proxy);
    ASSERT_EQ(relay.Upload((Dir / "source.bin").string(), "5_2_6_p.bin"), TTransferResult::trComplete)
        << relay.Error();
    EXPECT_TRUE(ReadAll(Dir / "served" / "5_2_6_p.bin") == data);
    // The control connection and the passive data connection, each through a tunnel.
    const std::string tunnels = ReadAll(Dir / "proxy.out");
    // The proxy logs one CONNECT line per tunnel, and one of them must target the FTP server's
    // port.
    EXPECT_NE(tunnels.find("CONNECT 127.0.0.1:" + std::to_string(Port)), std::string::npos) << tunnels;
    size_t count = 0;
    // Each search starts one past the last match, counting every CONNECT line once.
    for (size_t at = tunnels.find("CONNECT"); at != std::string::npos; at = tunnels.find("CONNECT", at + 1))
        ++count;
    // Exactly two tunnels, one for the control connection and one for the passive data connection.
    EXPECT_EQ(count, 2u) << tunnels;
}

} // namespace
