#pragma once
// A raw viewer connection to a webcam server for tests: from a chosen loopback address, sending
// any login line and reading length-prefixed pictures. Header-only.
#include "media/uVideoStreamThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

class TCamSocket {
public:
    // Connects from source (a 127.x.x.x address) to 127.0.0.1:port; reads give up after 20 s.
    // receiveBuffer > 0 fixes the socket's receive buffer (a viewer that stalls fills it soon).
    TCamSocket(const char* source, uint16_t port, int receiveBuffer = 0) {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(FFd);
            FFd = -1;
            return;
        }
        timeval tv{20, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TCamSocket() {
        if (FFd >= 0)
            close(FFd);
    }
    TCamSocket(const TCamSocket&) = delete;
    TCamSocket& operator=(const TCamSocket&) = delete;

    bool Connected() const { return FFd >= 0; }

    // Bytes received and not read yet.
    int Unread() const {
        int n = 0;
        ioctl(FFd, FIONREAD, &n);
        return n;
    }

    bool SendLine(const std::string& line) {
        const std::string framed = line + "\r\n";
        return FFd >= 0 &&
               send(FFd, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
    }

    // One picture; prFailed once the server has closed the connection.
    TCamPictureRead Read(std::string& jpeg) {
        return ReadCamPicture(
            [this](void* data, size_t size) {
                size_t got = 0;
                while (got < size) {
                    const ssize_t n = recv(FFd, static_cast<char*>(data) + got, size - got, 0);
                    if (n <= 0)
                        return TReadResult::rrClosed;
                    got += static_cast<size_t>(n);
                }
                return TReadResult::rrLine;
            },
            jpeg, TVideoStreamThread::MaxPictureLength);
    }

private:
    int FFd = -1;
};
