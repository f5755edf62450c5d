#pragma once

#include <QByteArray>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace klarinto::testing {

// A connection to the real X server through a relay: one end of a socket pair, relayed to the
// server until cut() closes the relay, as a server that went away would. holdRequests() keeps
// what the client sends from the server until releaseRequests(), as a busy server or a client
// whose requests are late would; the server's events still reach the client meanwhile.
class RelayedConnection
{
public:
    RelayedConnection()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends), 0);
        EXPECT_EQ(pipe(m_commands), 0);
        EXPECT_EQ(pipe(m_acknowledgements), 0);
        m_server = socket(AF_UNIX, SOCK_STREAM, 0);
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray path = "/tmp/.X11-unix/X" + display.mid(display.indexOf(':') + 1).split('.').first();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(m_server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
            << path.constData();
        m_relay = std::thread([this] { run(); });
    }
    ~RelayedConnection()
    {
        cut();
        m_relay.join();
        for (int fd : {m_ends[1], m_server, m_commands[0], m_commands[1], m_acknowledgements[0], m_acknowledgements[1]})
            close(fd);
    }
    // For X11KeyboardTap: the connection takes over the descriptor. Only the first connection
    // goes through the relay; later ones (a tap started again) connect to $DISPLAY directly.
    std::function<xcb_connection_t *(int *screen)> connector()
    {
        return [fd = m_ends[0], used = false](int *screen) mutable {
            if (std::exchange(used, true)) return xcb_connect(nullptr, screen);
            *screen = 0;
            return xcb_connect_to_fd(fd, nullptr);
        };
    }
    void cut() { EXPECT_EQ(write(m_commands[1], "x", 1), 1); }
    // Both return once the relay has taken the command.
    void holdRequests() { command('h'); }
    void releaseRequests() { command('r'); }

private:
    void command(char c)
    {
        EXPECT_EQ(write(m_commands[1], &c, 1), 1);
        char done = 0;
        EXPECT_EQ(read(m_acknowledgements[0], &done, 1), 1);
    }

    void run()
    {
        char buffer[4096];
        const int client = m_ends[1];
        bool holding = false;
        for (;;) {
            // A negative descriptor is left out of the poll.
            pollfd fds[] = {{holding ? -1 : client, POLLIN, 0}, {m_server, POLLIN, 0}, {m_commands[0], POLLIN, 0}};
            if (poll(fds, 3, -1) <= 0) break;
            if (fds[2].revents) {
                char c = 0;
                if (read(m_commands[0], &c, 1) != 1 || c == 'x') break;
                holding = c == 'h';
                if (write(m_acknowledgements[1], &c, 1) != 1) break;
                continue;
            }
            const int from = fds[0].revents ? client : m_server;
            const ssize_t n = read(from, buffer, sizeof buffer);
            if (n <= 0 || write(from == client ? m_server : client, buffer, std::size_t(n)) != n) break;
        }
        shutdown(client, SHUT_RDWR);
        shutdown(m_server, SHUT_RDWR);
    }

    int m_ends[2] = {-1, -1};
    int m_commands[2] = {-1, -1};
    int m_acknowledgements[2] = {-1, -1};
    int m_server = -1;
    std::thread m_relay;
};

} // namespace klarinto::testing
