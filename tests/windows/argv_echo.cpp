// Prints each argument on its own line between brackets; with "--sleep" as
// the first argument it waits a minute instead (for the time-out test).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return argc - 1;
}
