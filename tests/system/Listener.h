#pragma once
// A TCP listener of a system test (not supervised) on one of this machine's addresses and any free port, that
// accepts and counts connections; optionally it answers each with a small HTTP response. And the address to
// listen on when a connect must be held for an answer (the factory rules let loopback through).

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fwtest {

// A local IPv4 address that is not a loopback address, "" when the machine has none.
inline std::string localAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}


class Listener {
public:
    explicit Listener(bool http = false) : Listener("127.0.0.1", http) {}
    explicit Listener(const std::string& address, bool http = false)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(m_fd, 4096), 0);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, http] {
            for (;;) {
                const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    return;
                }
                ++m_accepted;
                if (http) {
                    char request[1024];
                    [[maybe_unused]] ssize_t n = read(c, request, sizeof request);
                    const char response[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
                    n = write(c, response, sizeof response - 1);
                }
                close(c);
            }
        });
    }
    ~Listener()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    std::string port() const { return std::to_string(m_port); }
    int accepted() const { return m_accepted.load(); }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

} // namespace fwtest
