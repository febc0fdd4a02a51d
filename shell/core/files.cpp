#include <shell/files.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::unexpected(system_error_text(errno));

    auto fail = [&](int error) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error));
    };

    // mkstemp creates the file for the owner only; settings and records are ordinary user files.
    if (::fchmod(fd, 0644) != 0) return fail(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error));
    }
    return {};
}

}  // namespace shell
