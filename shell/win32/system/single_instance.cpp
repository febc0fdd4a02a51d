#include "single_instance.h"

#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include <shell/os/wide_text.h>

#include <shell/os/error_text.h>

namespace shell::win32 {

namespace {

using detail::from_wide;
using detail::to_wide;
using detail::windows_error_text;

constexpr std::uint32_t handover_format = 1;
// How long a running instance may take to accept a handover before the second start gives up.
constexpr UINT handover_answer_ms = 10000;

// The user's SID as text ("S-1-5-21-..."), which names the user in the mutex and the class.
Result<std::wstring> user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::unexpected("the user's identity can't be read: " + windows_error_text(GetLastError()));
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read) return std::unexpected("the user's identity can't be read: " + windows_error_text(error));
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return std::unexpected("the user's identity can't be read: " + windows_error_text(GetLastError()));
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// The identifier as a part of an object name: letters, digits, ".", "-" and "_" as they are,
// every other byte as "%XX", so that no identifier reaches another namespace ("\") and two
// identifiers never give one name.
std::wstring name_part(std::string_view identifier) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::wstring part;
    for (unsigned char c : identifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            part += static_cast<wchar_t>(c);
        } else {
            part += L'%';
            part += static_cast<wchar_t>(hex[c >> 4]);
            part += static_cast<wchar_t>(hex[c & 0xF]);
        }
    }
    return part;
}

void append_u32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

void append_text(std::vector<std::byte>& out, std::string_view text) {
    const std::wstring wide = to_wide(text);
    append_u32(out, static_cast<std::uint32_t>(wide.size()));
    for (wchar_t unit : wide) {
        out.push_back(static_cast<std::byte>(unit & 0xFF));
        out.push_back(static_cast<std::byte>((unit >> 8) & 0xFF));
    }
}

// Reads a payload front to back; every read checks what is left first.
class PayloadReader {
public:
    PayloadReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<std::uint32_t> u32() {
        if (size_ - position_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(data_[position_ + i]) << (8 * i);
        position_ += 4;
        return value;
    }

    std::optional<std::string> text() {
        auto length = u32();
        if (!length || *length > (size_ - position_) / 2) return std::nullopt;
        std::wstring wide(*length, L'\0');
        for (std::size_t i = 0; i < *length; ++i) {
            const wchar_t unit = static_cast<wchar_t>(data_[position_] | (data_[position_ + 1] << 8));
            if (unit == L'\0') return std::nullopt;
            wide[i] = unit;
            position_ += 2;
        }
        return from_wide(wide);
    }

    std::size_t left() const { return size_ - position_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace

// ---- The lock

Result<std::wstring> instance_mutex_name(std::string_view identifier) {
    if (identifier.empty()) return std::unexpected("the program's identifier is empty");
    auto sid = user_sid();
    if (!sid) return std::unexpected(sid.error());
    return L"Local\\" + name_part(identifier) + L".instance." + *sid;
}

Result<InstanceLock> InstanceLock::acquire(std::string_view identifier) {
    auto name = instance_mutex_name(identifier);
    if (!name) return std::unexpected(name.error());
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name->c_str());
    if (!mutex) {
        return std::unexpected("the single-instance lock can't be made: " + windows_error_text(GetLastError()));
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another instance holds it. This start lets its handle go at once: held until this
        // process ends, it would keep the mutex alive after the first instance quits, and a
        // third start would take itself for a second one.
        CloseHandle(mutex);
        return InstanceLock(nullptr, false);
    }
    return InstanceLock(mutex, true);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)), first_(std::exchange(other.first_, false)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (mutex_) CloseHandle(mutex_);
        mutex_ = std::exchange(other.mutex_, nullptr);
        first_ = std::exchange(other.first_, false);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (mutex_) CloseHandle(mutex_);
}

// ---- The handover

std::wstring handover_window_class(std::string_view identifier) {
    std::wstring name = name_part(identifier) + L".handover";
    // Without the user's SID (it is always readable in practice) the class still names the program.
    if (auto sid = user_sid()) name += L"." + *sid;
    return name;
}

HWND find_handover_window(std::string_view identifier) {
    const std::wstring window_class = handover_window_class(identifier);
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr)) return window;
    return FindWindowExW(nullptr, nullptr, window_class.c_str(), nullptr);
}

Result<std::vector<std::byte>> encode_handover(const Handover& handover) {
    std::vector<std::byte> out;
    append_u32(out, handover_format);
    append_u32(out, static_cast<std::uint32_t>(handover.arguments.size()));
    append_text(out, handover.cwd);
    for (const std::string& argument : handover.arguments) {
        append_text(out, argument);
        if (out.size() > max_handover_bytes) break;
    }
    if (out.size() > max_handover_bytes) {
        return std::unexpected("the command line is too long to hand to the running instance (more than " +
                               std::to_string(max_handover_bytes / 1024) + " KiB)");
    }
    return out;
}

std::optional<Handover> read_handover(const COPYDATASTRUCT& data) {
    if (data.dwData != handover_tag) return std::nullopt;
    if (data.cbData > max_handover_bytes || (data.cbData > 0 && !data.lpData)) return std::nullopt;
    PayloadReader reader(static_cast<const unsigned char*>(data.lpData), data.cbData);
    auto format = reader.u32();
    if (!format || *format != handover_format) return std::nullopt;
    auto count = reader.u32();
    // Every argument takes at least its length: a count beyond that is malformed, and checking
    // it first keeps a forged count from reserving memory.
    if (!count || *count > reader.left() / 4) return std::nullopt;
    Handover handover;
    auto cwd = reader.text();
    if (!cwd) return std::nullopt;
    handover.cwd = std::move(*cwd);
    handover.arguments.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto argument = reader.text();
        if (!argument) return std::nullopt;
        handover.arguments.push_back(std::move(*argument));
    }
    if (reader.left() != 0) return std::nullopt;
    return handover;
}

Result<void> hand_over(std::string_view identifier, const Handover& handover, std::chrono::milliseconds wait) {
    auto payload = encode_handover(handover);
    if (!payload) return std::unexpected(payload.error());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    HWND window = nullptr;
    for (;;) {
        window = find_handover_window(identifier);
        if (window || std::chrono::steady_clock::now() >= deadline) break;
        Sleep(50);
    }
    if (!window) return std::unexpected("another instance of the program runs, but its window for new starts can't be found");

    // The running instance brings its window to the front when it gets the handover, which the
    // system allows only to a process that the one in the foreground (this one) lets.
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != 0) AllowSetForegroundWindow(process);

    COPYDATASTRUCT data{};
    data.dwData = handover_tag;
    data.cbData = static_cast<DWORD>(payload->size());
    data.lpData = payload->data();
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             handover_answer_ms, &answer)) {
        const DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT || error == 0) {
            return std::unexpected("the running instance of the program does not answer");
        }
        return std::unexpected("the command line can't be handed to the running instance: " + windows_error_text(error));
    }
    if (answer != TRUE) return std::unexpected("the running instance of the program did not take the command line");
    return {};
}

}  // namespace shell::win32
