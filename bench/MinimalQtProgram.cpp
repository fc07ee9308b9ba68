// The yardstick of bench_road_launch: the least a desktop role of QAVClient
// does before its first message, and nothing else. A widget application on
// the display, then, from its event loop, one framed message to the loopback
// port it is given; then it ends. Built with the same compiler and link
// options as the programs.
//   road_minimal_qt <port>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    int exitCode = 1;
    QTimer::singleShot(0, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const char frame[] = {5, 0, 0, 0, 'H', 'E', 'L', 'L', 'O'};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame))
            exitCode = 0;
        ::close(fd);
        QApplication::quit();
    });
    QApplication::exec();
    return exitCode;
}
