/*
 * Watches the file's folder and counts the events that carry the file's name. The kernel queues
 * events between calls, and both count() and reset() drain that queue before they touch the
 * number.
 */
#include "support/write_counter.h"

#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace talmyr::testing {

WriteCounter::WriteCounter(const std::filesystem::path& file) : name_(file.filename().string()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is on the folder because a rename puts a new inode in place, which a watch on the
    // old file would not follow.
    if (fd_ < 0 || ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        throw std::runtime_error("cannot watch " + file.parent_path().string());
}

WriteCounter::~WriteCounter() {
    if (fd_ >= 0) ::close(fd_);
}

void WriteCounter::drain() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // The descriptor does not block, so an empty queue ends the loop here.
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len > 0 && name_ == e->name) ++count_;
            // Events vary in size: the header is followed by `len` bytes of padded name.
            p += sizeof(inotify_event) + e->len;
        }
    }
}

int WriteCounter::count() {
    drain();
    return count_;
}

void WriteCounter::reset() {
    // Without draining first, writes made before the reset would be counted after it.
    drain();
    count_ = 0;
}

}  // namespace talmyr::testing
