// The download files' operations on POSIX systems (Linux); downloads_win32.cpp has Windows'.
#include <shell/util/downloads.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

Result<std::filesystem::path> create_download_file(const std::filesystem::path& folder) {
    std::string path = (folder / ".download-XXXXXX.part").string();
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    // A downloaded file is an ordinary file of the user's, as any other they save.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return std::filesystem::path(path);
}

Result<std::filesystem::path> move_download_into_place(const std::filesystem::path& temporary,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view name) {
    // How the name is claimed: an exclusive rename where the file system has one, else a second
    // link (which fails on an existing name, as the rename does), else an exclusively created
    // empty file that the rename then replaces.
    enum class Way { RenameNoReplace, Link, Placeholder };
    Way way = Way::RenameNoReplace;
    constexpr int max_tries = 10'000;
    for (int n = 0; n < max_tries;) {
        const std::filesystem::path target = folder / (n == 0 ? std::string(name) : numbered_download_name(name, n));
        int result = 0;
        switch (way) {
            case Way::RenameNoReplace:
                result = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
                if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                    way = Way::Link;
                    continue;
                }
                break;
            case Way::Link:
                result = ::link(temporary.c_str(), target.c_str());
                if (result == 0) {
                    ::unlink(temporary.c_str());
                } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
                    way = Way::Placeholder;
                    continue;
                }
                break;
            case Way::Placeholder: {
                const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    result = -1;
                    break;
                }
                ::close(fd);
                result = ::rename(temporary.c_str(), target.c_str());
                if (result != 0) {
                    const int error = errno;
                    ::unlink(target.c_str());
                    errno = error;
                }
                break;
            }
        }
        if (result == 0) return target;
        if (errno != EEXIST) return std::unexpected(system_error_text(errno));
        ++n;
    }
    return std::unexpected("every name for the file is taken");
}

}  // namespace shell
