#include <shell/util/files.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

constexpr std::string_view not_regular = "Not a regular file";

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Past a file-size limit the system ends the process with SIGXFSZ unless the signal is ignored;
// ignored, the write fails with EFBIG like any other failing write. A handler someone else
// installed is left in place.
void ignore_file_size_signal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

// The file a path finally names: links followed one by one, also a link to a file that isn't
// there yet (which the write then creates). Gives up, with the system's own text, after as many
// links as the system itself would follow.
Result<std::filesystem::path> link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_symlink(status)) return path;
        std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) return std::unexpected(error.message());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(system_error_text(ELOOP));
}

// A name for the new file beside the one it replaces, hidden and unlikely to be taken.
std::string temporary_name(const std::filesystem::path& path) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string suffix(8, ' ');
    for (char& c : suffix) c = letters[random() % letters.size()];
    return (path.parent_path() / ("." + path.filename().string() + "." + suffix)).string();
}

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // Something that isn't a regular file isn't even opened: opening some devices does things.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return std::unexpected(std::string(not_regular));
    // Without blocking: opening a pipe that nobody writes to would otherwise wait for a writer.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return std::unexpected(system_error_text(errno));
    // The descriptor's own file, not whatever the path names by now.
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(not_regular));
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        return std::unexpected("Longer than " + std::to_string(limit) + " bytes");
    }

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t have = 0;
    // One byte more than the limit allows shows a file that grew past it meanwhile.
    std::array<char, 4096> chunk{};
    while (true) {
        char* into = have < bytes.size() ? bytes.data() + have : chunk.data();
        const std::size_t room = have < bytes.size() ? bytes.size() - have : chunk.size();
        const ssize_t got = ::read(file.fd, into, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        if (into == chunk.data()) bytes.append(chunk.data(), static_cast<std::size_t>(got));
        have += static_cast<std::size_t>(got);
        if (have > limit) return std::unexpected("Longer than " + std::to_string(limit) + " bytes");
    }
    bytes.resize(have);
    return bytes;
}

Result<void> write_file_atomically(const std::filesystem::path& link, std::string_view bytes) {
    ignore_file_size_signal();
    auto target = link_target(link);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& path = *target;

    // The file being replaced, when there is one: only a regular file is, and its permissions
    // carry over.
    struct stat existing {};
    bool replaces = false;
    if (::stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string(not_regular));
        replaces = true;
    } else if (errno != ENOENT) {
        return std::unexpected(system_error_text(errno));
    }

    // Created with the usual permissions, so that the umask has its say for a first file.
    std::string temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporary = temporary_name(path);
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
    }
    if (file.fd < 0) return std::unexpected(system_error_text(EEXIST));

    auto fail = [&](int error) -> Result<void> {
        if (file.fd >= 0) ::close(file.release());
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error));
    };

    if (replaces && ::fchmod(file.fd, existing.st_mode & 0777) != 0) return fail(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(file.fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(file.fd) != 0) return fail(errno);
    if (::close(file.release()) != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace shell
