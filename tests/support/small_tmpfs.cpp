#include "small_tmpfs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

small_tmpfs::small_tmpfs()
{
    if (::mkdtemp(dir_.data()) == nullptr) {
        why_not_ = std::string{"mkdtemp: "} + std::strerror(errno);
    } else if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4k") != 0) {
        why_not_ = std::string{"mount -t tmpfs -o size=4k: "} + std::strerror(errno);
    } else {
        mounted_ = true;
    }
}

small_tmpfs::~small_tmpfs()
{
    if (mounted_) {
        ::umount2(dir_.c_str(), MNT_DETACH);
    }
    ::rmdir(dir_.c_str());
}

std::size_t small_tmpfs::room() const
{
    struct statvfs fs = {};
    return ::statvfs(dir_.c_str(), &fs) == 0 ? static_cast<std::size_t>(fs.f_blocks * fs.f_frsize)
                                             : 0;
}
