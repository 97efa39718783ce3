#include "server/PortProbe.h"

#include <array>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>

namespace {
// One probe in flight; it ends once, reachable or not, when the echo comes or the time is up.
template <class TSocket> struct TProbe : std::enable_shared_from_this<TProbe<TSocket>> {
    TProbe(asio::io_context& context, std::string probe, std::function<void(bool)> done)
        : Strand(asio::make_strand(context)), Socket(Strand), Timer(Strand), Probe(std::move(probe)),
          Done(std::move(done)) {}

    void Arm(int timeoutMs) {
        Timer.expires_after(std::chrono::milliseconds(timeoutMs));
        Timer.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
            if (!ec)
                self->Finish(false);
        });
    }
    void Finish(bool reachable) {
        if (Finished)
            return;
        Finished = true;
        Timer.cancel();
        asio::error_code ignored;
        Socket.close(ignored);
        Done(reachable);
    }

    asio::strand<asio::io_context::executor_type> Strand; // every step of the probe runs here
    TSocket Socket;
    asio::steady_timer Timer;
    std::string Probe;
    std::function<void(bool)> Done;
    bool Finished = false;
    asio::streambuf In{32};
    std::array<char, 64> Datagram{};
    asio::ip::udp::endpoint From;
};

using TTcpProbe = TProbe<asio::ip::tcp::socket>;
using TUdpProbe = TProbe<asio::ip::udp::socket>;

// Datagrams from elsewhere are passed over until the echo from the probed port comes.
void AwaitEcho(const std::shared_ptr<TUdpProbe>& p, const asio::ip::udp::endpoint& target) {
    p->Socket.async_receive_from(asio::buffer(p->Datagram), p->From,
                                 [p, target](const asio::error_code& ec, size_t n) {
                                     if (ec) {
                                         p->Finish(false);
                                         return;
                                     }
                                     if (p->From == target && std::string(p->Datagram.data(), n) == p->Probe)
                                         p->Finish(true);
                                     else
                                         AwaitEcho(p, target);
                                 });
}
} // namespace

void ProbePort(asio::io_context& context, const std::string& host, uint16_t port, bool udp, int timeoutMs,
               const std::string& probe, std::function<void(bool reachable)> done) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        done(false);
        return;
    }
    if (udp) {
        auto p = std::make_shared<TUdpProbe>(context, probe, std::move(done));
        const asio::ip::udp::endpoint target(address, port);
        p->Socket.open(target.protocol(), ec);
        if (!ec)
            p->Socket.send_to(asio::buffer(p->Probe), target, 0, ec);
        if (ec) {
            p->Finish(false);
            return;
        }
        p->Arm(timeoutMs);
        AwaitEcho(p, target);
        return;
    }
    auto p = std::make_shared<TTcpProbe>(context, probe, std::move(done));
    p->Arm(timeoutMs);
    p->Socket.async_connect(asio::ip::tcp::endpoint(address, port), [p,
                                                                     timeoutMs](const asio::error_code& ec) {
        if (ec) {
            p->Finish(false);
            return;
        }
        // The echo has a time-out of its own, as the connect had.
        p->Arm(timeoutMs);
        p->Probe += "\r\n";
        asio::async_write(p->Socket, asio::buffer(p->Probe), [p](const asio::error_code& ec, size_t) {
            if (ec) {
                p->Finish(false);
                return;
            }
            asio::async_read_until(p->Socket, p->In, '\n', [p](const asio::error_code& ec, size_t n) {
                std::string echo(asio::buffers_begin(p->In.data()),
                                 asio::buffers_begin(p->In.data()) + static_cast<std::ptrdiff_t>(ec ? 0 : n));
                while (!echo.empty() && static_cast<unsigned char>(echo.back()) <= ' ')
                    echo.pop_back();
                p->Finish(!ec && echo + "\r\n" == p->Probe);
            });
        });
    });
}
