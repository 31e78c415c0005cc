#include "scratch_file.hpp"

#include "capture.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

scratch_path::scratch_path()
{
    ::close(::mkstemp(path.data()));
}

scratch_path::~scratch_path()
{
    ::unlink(path.c_str());
}

std::string read_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text = fd >= 0 ? read_all(fd) : "";
    if (fd >= 0) {
        ::close(fd);
    }
    return text;
}
