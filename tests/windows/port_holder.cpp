// Listens on 127.0.0.1:<port> (the first argument) for a minute: a stand-in
// for an emulator process that serves its ADB port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) return 4;
    Sleep(60000);
    return 0;
}
