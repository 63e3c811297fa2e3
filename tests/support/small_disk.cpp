/*
 * Gives a test a disk it can fill and empty at will: the constructor mounts a tmpfs on the folder,
 * fill() uses up its space with one file, make_room() deletes that file, and the destructor
 * unmounts.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talmyr::testing {

SmallDisk::SmallDisk(fs::path folder, size_t bytes) : folder_(std::move(folder)) {
    // An error here is not reported by itself: without the folder the mount fails, and why_
    // carries that message.
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = "cannot mount a small tmpfs on " + folder_.string() + ": " + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // A detached unmount succeeds even while a file on the disk is still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

// Needs mounted() to be true, since the loops end only when a write fails.
void SmallDisk::fill() {
    int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    // The last partial page, byte by byte.
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

void SmallDisk::make_room() {
    std::error_code ec;
    fs::remove(folder_ / ".filler", ec);
}

}  // namespace talmyr::testing
