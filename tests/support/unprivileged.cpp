/*
 * Runs test code or commands without root's rights. The forked child drops to the unprivileged
 * user, runs the body and reports through its exit status, while the parent keeps its own rights
 * and waits.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talmyr::testing {

namespace {

constexpr uid_t kNobody = 65534;
// A body must not return this value itself: the parent would read it as nullopt.
constexpr int kCannotDrop = 254;  // the child's status when it could not drop root

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

std::optional<int> run_unprivileged(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // The groups go first and the user id last, because after setuid the process may no longer
        // change its groups.
        if (running_as_root() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0))
            ::_exit(kCannotDrop);
        // Neither an exception nor a normal return may leave this block, or the child would go on
        // running the parent's tests. _exit also skips the exit handlers and buffered output
        // inherited from the parent. A body that throws gives 253.
        int result = 1;
        try {
            result = body();
        } catch (...) {
            result = 253;
        }
        ::_exit(result & 0xFF);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) == kCannotDrop) return std::nullopt;
    return WEXITSTATUS(status);
}

void give_to_unprivileged(const std::filesystem::path& path) {
    if (running_as_root()) (void)!::chown(path.c_str(), kNobody, kNobody);
}

std::optional<std::vector<std::string>> unprivileged_command_prefix() {
    if (!running_as_root()) return std::vector<std::string>{};
    // The ids repeat kNobody as text and must change together with it.
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(p, X_OK) == 0)
            return std::vector<std::string>{p, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    return std::nullopt;
}

}  // namespace talmyr::testing
