// The program the background-process tests start, built for each platform:
// it writes its arguments to standard output, a line to standard error, and
// then ends with the code given ("exit N") or waits a minute ("wait").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on both platforms: no "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
    std::printf("args: %s\n", args.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "to standard error\n");
    std::fflush(stderr);
    if (argc >= 3 && std::string(argv[1]) == "exit") return std::atoi(argv[2]);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
