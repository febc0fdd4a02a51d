// One instance per user session on Windows (shell/win32/system/single_instance.h): the lock
// between two processes, and the handover of a second start to the running instance's window.
#include <single_instance.h>

#include <shell/os/wide_text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "child.h"

namespace {

using namespace win32_system_test;
using shell::win32::Handover;
using shell::win32::InstanceLock;
using shell::detail::to_wide;

// Gives the helper's exit code: 0 if it was the first instance, 1 if not, 3 if it failed itself.
// It is empty if the helper could not be started, which equals none of these, so the tests compare
// it directly. The helper has ended by the return, and its lock with it.
std::optional<DWORD> probe(const std::string& identifier) {
    auto child = Child::start(command_word(helper_program().wstring()) + L" probe " + command_word(to_wide(identifier)));
    if (!child) return std::nullopt;
    return child->wait();
}

// The helper holding the lock of an identifier until release().
class Holder {
public:
    // Starts the helper without waiting for it; the lock is certain to be held only once holding()
    // has returned true.
    explicit Holder(const std::string& identifier)
        : ready_(unique_name("ready")),
          release_(unique_name("release")),
          child_(Child::start(command_word(helper_program().wstring()) + L" hold " + command_word(to_wide(identifier)) +
                              L" " + ready_.wide_name() + L" " + release_.wide_name())) {}
    // Whether the helper took the lock as the first instance.
    bool holding() {
        if (!child_) return false;
        // Waiting for the process as well ends the wait at once if the helper exits without the
        // lock, instead of after the full minute. Only the first handle, the ready event, gives
        // WAIT_OBJECT_0; the process ending gives the next value and a timeout another, and both
        // mean false.
        const HANDLE either[] = {ready_.get(), child_->handle()};
        return WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // Needs a started helper, so call it after holding() returned true. The helper waits for this
    // event and then ends with 0, and its exit frees the lock.
    std::optional<DWORD> release() {
        SetEvent(release_.get());
        return child_->wait();
    }

private:
    // The events are declared before the child because members are initialized in this order: the
    // command line needs their names, and the helper opens them with OpenEventW, which finds only
    // events that exist already.
    Event ready_;
    Event release_;
    std::optional<Child> child_;
};

// Every test takes its own identifier, so it doesn't meet the lock or the window of another test.
std::string identifier_of_test() { return "io.tovenmark.desktop.test." + unique_name("instance"); }

// The helper is the other process here. The order matters: `second` must be acquired while the
// helper holds the lock and must still exist when `third` is acquired, or the test would not show
// that a start that came too late keeps nothing alive.
TEST(InstanceLock, IsHeldByOneProcessAtATime) {
    const std::string identifier = identifier_of_test();
    Holder holder(identifier);
    ASSERT_TRUE(holder.holding()) << "the helper did not take the lock";

    auto second = InstanceLock::acquire(identifier);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->first()) << "another process holds the lock";
    // The lock acquired here is a temporary and is gone again at the end of the statement.
    EXPECT_TRUE(InstanceLock::acquire(identifier + ".other").value().first()) << "another identifier is another lock";

    // The start that found the lock taken does not keep it alive: once the first instance has
    // ended, the next start is the first, although `second` still exists.
    EXPECT_EQ(holder.release(), 0u);
    // Comes after release() has waited for the helper's exit, so there is no race with the lock
    // being freed.
    auto third = InstanceLock::acquire(identifier);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_TRUE(third->first());
    EXPECT_EQ(probe(identifier), 1u) << "a start in another process while this one holds it";
}

// Ownership moves out of the block while the source is destroyed at its end. Probes from another
// process then show that only the end of `moved` frees the lock: 1 after the block, 0 after the
// reset.
TEST(InstanceLock, IsReleasedOnceByItsLastOwner) {
    const std::string identifier = identifier_of_test();
    // Declared outside the block so that it outlives the lock it is moved from.
    std::optional<InstanceLock> moved;
    {
        auto lock = InstanceLock::acquire(identifier);
        ASSERT_TRUE(lock.has_value() && lock->first());
        moved.emplace(std::move(*lock));
        EXPECT_FALSE(lock->first()) << "a moved-from lock holds nothing";
    }
    EXPECT_TRUE(moved->first());
    EXPECT_EQ(probe(identifier), 1u) << "the moved-from lock's end must not release the lock";
    moved.reset();
    EXPECT_EQ(probe(identifier), 0u) << "the lock is released with its last owner";
}

TEST(InstanceLock, NamesStayInTheSessionNamespaceAndApart) {
    const auto plain = shell::win32::instance_mutex_name("io.tovenmark.desktop");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // The dot at the end shows that something follows the identifier, which the next check finds
    // to be the SID.
    EXPECT_TRUE(plain->starts_with(L"Local\\io.tovenmark.desktop.")) << shell::detail::from_wide(*plain);
    EXPECT_NE(plain->find(L".S-1-"), std::wstring::npos) << "the user's SID is part of the name";

    // Identifiers that reach for another namespace or would give one name to two programs.
    const std::string identifiers[] = {"Global\\x", "a\\b", "a/b", "a%2Fb", "a b", "caf\xC3\xA9"};
    // Collects the names so far, so that each new one is compared with all before it. A pair such
    // as "a/b" and "a%2Fb" would collide if the slash were escaped and the percent sign were not.
    std::vector<std::wstring> names;
    for (const std::string& identifier : identifiers) {
        auto name = shell::win32::instance_mutex_name(identifier);
        ASSERT_TRUE(name.has_value()) << identifier;
        EXPECT_TRUE(name->starts_with(L"Local\\")) << identifier;
        // "Local\" takes the positions 0 to 5, so the search starts behind its backslash. A
        // further one is not allowed in the name of a mutex.
        EXPECT_EQ(name->find(L'\\', 6), std::wstring::npos) << identifier << ": a second backslash";
        EXPECT_EQ(std::ranges::count(names, *name), 0) << identifier << " has another identifier's name";
        names.push_back(*name);
        EXPECT_EQ(shell::win32::handover_window_class(identifier).find(L'\\'), std::wstring::npos) << identifier;
    }
    EXPECT_FALSE(InstanceLock::acquire("").has_value()) << "an empty identifier";
}

// ---- The handover payload

const Handover sample{
    .arguments = {"C:\\Program Files\\Tovenmark\\tovenmark.exe", "tovenmark://open/a b", "say \"hi\"", "",
                  "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "C:\\dir\\", "tovenmark://x?q=%20&r=\\\""},
    .cwd = "C:\\Users\\Zo\xC3\xAB\\\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B",
};

// The result points into `bytes` and does not own it, so the vector must outlive the structure and
// must not change its size meanwhile. The reference is not const, which keeps a temporary from
// being passed.
COPYDATASTRUCT copy_data(std::vector<std::byte>& bytes, ULONG_PTR tag = shell::win32::handover_tag) {
    return COPYDATASTRUCT{tag, static_cast<DWORD>(bytes.size()), bytes.data()};
}

// Overwrites four bytes in place, lowest byte first: 0x80000002 becomes 02 00 00 80. The caller
// makes sure that at + 4 is within the vector.
void put_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Besides the sample with its quotes, backslashes, empty argument and characters outside ASCII,
// this covers an empty directory and a handover with nothing in it, which must still be read as a
// handover and not as nullopt.
TEST(HandoverPayload, RoundTripsEveryText) {
    const Handover cases[] = {sample, Handover{.arguments = {"tovenmark.exe"}, .cwd = ""}, Handover{}};
    for (const Handover& handover : cases) {
        auto bytes = shell::win32::encode_handover(handover);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        const auto data = copy_data(*bytes);
        EXPECT_EQ(shell::win32::read_handover(data), handover);
    }
}

TEST(HandoverPayload, IgnoresWhatIsNoHandover) {
    // The payload every damaged case starts from. It is valid itself, so a refusal below comes
    // from the one change made to it.
    auto valid = *shell::win32::encode_handover(Handover{.arguments = {"a.exe", "xy"}, .cwd = "C:\\"});
    // The layout: format, count, cwd (length 3), then "a.exe" (length 5) and "xy" (length 2).
    const std::size_t first_argument = 4 + 4 + 4 + 3 * 2;
    // With the numbers: the first argument's length field is at 4 + 4 + 4 + 6 = 18, the second's
    // at 18 + 4 + 10 = 32, and the payload ends at 32 + 4 + 4 = 40.
    const std::size_t second_argument = first_argument + 4 + 5 * 2;
    // Changes a copy, so no case carries the damage of another.
    auto with = [&](auto change) {
        auto bytes = valid;
        change(bytes);
        return bytes;
    };
    // A length of 3 for "xy" asks for 6 bytes where 4 are left. 0x80000002 characters take
    // 0x100000004 bytes, which cut to 32 bits is 4 and would seem to fit. The NUL case clears the
    // low byte of "x", whose high byte is 0 already. A count of 1 leaves the second argument over
    // as unread bytes, which must be refused too.
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        // The right tag unless a row sets another, so the other rows are refused for their bytes.
        ULONG_PTR tag = shell::win32::handover_tag;
    } cases[] = {
        {"another tag", valid, shell::win32::handover_tag + 1},
        {"no tag", valid, 0},
        {"empty", {}},
        {"cut by one byte", with([](auto& b) { b.pop_back(); })},
        {"a byte after the end", with([](auto& b) { b.push_back(std::byte{0}); })},
        {"another format", with([](auto& b) { put_u32(b, 0, 2); })},
        {"one argument more than there are", with([](auto& b) { put_u32(b, 4, 3); })},
        {"one argument less than there are", with([](auto& b) { put_u32(b, 4, 1); })},
        {"a count that no payload could hold", with([](auto& b) { put_u32(b, 4, 0xFFFFFFFF); })},
        {"a length past the end", with([&](auto& b) { put_u32(b, second_argument, 3); })},
        {"a length that wraps around", with([&](auto& b) { put_u32(b, first_argument, 0x80000002); })},
        {"a NUL inside a text", with([&](auto& b) { b[second_argument + 4] = std::byte{0}; })},
        {"larger than the cap", std::vector<std::byte>(shell::win32::max_handover_bytes + 1)},
    };
    for (const auto& c : cases) {
        auto bytes = c.bytes;
        const auto data = copy_data(bytes, c.tag);
        EXPECT_EQ(shell::win32::read_handover(data), std::nullopt) << c.name;
    }
    const COPYDATASTRUCT no_data{shell::win32::handover_tag, 16, nullptr};
    EXPECT_EQ(shell::win32::read_handover(no_data), std::nullopt) << "a size without data";
}

TEST(HandoverPayload, RefusesACommandLineOverTheCap) {
    // Each letter takes two bytes in the payload, so this argument alone fills the cap, and the
    // length fields and other texts push it over.
    const Handover huge{.arguments = {"a.exe", std::string(shell::win32::max_handover_bytes / 2, 'x')}, .cwd = "C:\\"};
    auto bytes = shell::win32::encode_handover(huge);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_NE(bytes.error().find("too long"), std::string::npos) << bytes.error();
}

// ---- The handover between two processes

// The helper's handover window, and what it received.
class Receiver {
public:
    // Starts the helper and returns at once; its window may not exist yet. A test that needs the
    // window calls ready() first, while hand_over does its own waiting.
    explicit Receiver(const std::string& identifier)
        : ready_(unique_name("ready")),
          output_(std::filesystem::temp_directory_path() / (unique_name("handover") + ".json")),
          child_(Child::start(command_word(helper_program().wstring()) + L" receive " + command_word(to_wide(identifier)) +
                              L" " + ready_.wide_name() + L" " + command_word(output_.wstring()))) {}
    // Removing a file that was never written is no error, so this also suits a test that ended
    // early.
    ~Receiver() { std::filesystem::remove(output_); }
    bool started() const { return child_.has_value(); }
    // Whether the helper made its window; else why not.
    testing::AssertionResult ready() {
        if (!child_) return testing::AssertionFailure() << "the helper can't be started";
        // As in Holder, the process is waited for too, so a helper that fails before it has a
        // window ends the wait at once.
        const HANDLE either[] = {ready_.get(), child_->handle()};
        if (WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0) return testing::AssertionSuccess();
        // STILL_ACTIVE is printed when there is no exit code yet, that is, when the minute ran out
        // with the helper still running.
        return testing::AssertionFailure() << "the helper ended with " << child_->wait(0).value_or(STILL_ACTIVE)
                                           << " before it had a window";
    }
    std::optional<DWORD> wait() { return child_->wait(); }
    // Call it after wait(), when the helper has finished with the file. Parsing is told not to
    // throw, so a missing or broken file gives a discarded value, which a test can check with
    // is_discarded().
    nlohmann::json received() const {
        std::ifstream in(output_, std::ios::binary);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }

private:
    // The event and the path come before the child, whose command line is built from both.
    Event ready_;
    std::filesystem::path output_;
    std::optional<Child> child_;
};

TEST(Handover, ReachesTheRunningInstancesWindowWhileItStarts) {
    const std::string identifier = identifier_of_test();
    Receiver receiver(identifier);
    ASSERT_TRUE(receiver.started());
    // Sent at once: the helper may not have made its window yet, which hand_over waits for.
    auto handed = shell::win32::hand_over(identifier, sample, std::chrono::seconds(60));
    ASSERT_TRUE(handed.has_value()) << handed.error();
    // The helper leaves its message loop with 0 only after it has written the handover; its own
    // time limit gives 3.
    EXPECT_EQ(receiver.wait(), 0u);
    const auto received = receiver.received();
    ASSERT_FALSE(received.is_discarded());
    EXPECT_EQ(received["arguments"].get<std::vector<std::string>>(), sample.arguments);
    EXPECT_EQ(received["cwd"].get<std::string>(), sample.cwd);
}

// The window must answer FALSE to a foreign message and go on serving. The count of ignored
// messages is in the helper's output file, which it writes only for a real handover, so the test
// ends with one.
TEST(Handover, TheWindowIgnoresForeignCopyData) {
    const std::string identifier = identifier_of_test();
    Receiver receiver(identifier);
    // Unlike hand_over, find_handover_window is a single look, so the window has to exist first.
    ASSERT_TRUE(receiver.ready());
    HWND window = shell::win32::find_handover_window(identifier);
    ASSERT_NE(window, nullptr);

    auto valid = *shell::win32::encode_handover(sample);
    auto cut = valid;
    // Three bytes cut the last text in the middle of a character, as each UTF-16 unit takes two.
    cut.resize(cut.size() - 3);
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        ULONG_PTR tag;
    } foreign[] = {
        {"another program's tag", valid, 0x1234},
        {"a cut payload", cut, shell::win32::handover_tag},
    };
    for (const auto& c : foreign) {
        auto bytes = c.bytes;
        auto data = copy_data(bytes, c.tag);
        // Neither TRUE nor FALSE, so the FALSE expected below must have come from the window.
        DWORD_PTR answer = 99;
        // The call returns only once the window has answered or the time is up, so `bytes` and
        // `data` live long enough for the other process to get its copy.
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 60000,
                                        &answer))
            << c.name;
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE)) << c.name << " was taken for a handover";
    }
    auto handed = shell::win32::hand_over(identifier, Handover{.arguments = {"a.exe", "tovenmark://x"}, .cwd = "C:\\"});
    ASSERT_TRUE(handed.has_value()) << handed.error();
    EXPECT_EQ(receiver.wait(), 0u);
    const auto received = receiver.received();
    EXPECT_EQ(received["ignored"], 2) << "the foreign messages reached the window and were ignored";
    EXPECT_EQ(received["arguments"].get<std::vector<std::string>>(), (std::vector<std::string>{"a.exe", "tovenmark://x"}));
}

// Covers two failures with different texts: no window at all, where a timeout of 0 ends the search
// at once, and a window that is found but answers FALSE.
TEST(Handover, FailsWithATextWhenNoInstanceAnswers) {
    auto handed = shell::win32::hand_over(identifier_of_test(), sample, std::chrono::milliseconds(0));
    ASSERT_FALSE(handed.has_value());
    EXPECT_NE(handed.error().find("can't be found"), std::string::npos) << handed.error();

    // A window of the class that turns every handover down.
    const std::string identifier = identifier_of_test();
    const std::wstring window_class = shell::win32::handover_window_class(identifier);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    // The lambda captures nothing, so it converts to the plain function pointer that a window
    // class takes.
    description.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        return message == WM_COPYDATA ? FALSE : DefWindowProcW(window, message, wparam, lparam);
    };
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = window_class.c_str();
    ASSERT_NE(RegisterClassExW(&description), 0);
    // The window's thread serves its messages until the test is done with it.
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A window's messages are handled by the thread that created it. This test's own thread is
    // busy inside hand_over, so a second one creates the window and serves it. hand_over may begin
    // before the window exists and waits for it. The references captured here stay valid because
    // the thread is joined before the test returns.
    std::thread refuser([&] {
        HWND window = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      description.hInstance, nullptr);
        // WAIT_OBJECT_0 is the event `done` and ends the loop; the next value means that messages
        // are waiting. A sent message such as WM_COPYDATA is delivered inside PeekMessageW and
        // never reaches DispatchMessageW.
        while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        // Only the thread that created a window can destroy it, so this happens here and not after
        // the join.
        DestroyWindow(window);
    });
    handed = shell::win32::hand_over(identifier, sample, std::chrono::seconds(60));
    // The thread is stopped and joined before the result is checked: a failed ASSERT returns from
    // the test, and destroying a std::thread that is still joinable ends the whole program. The
    // handle is closed last, since the thread waits on it until the join.
    SetEvent(done);
    refuser.join();
    CloseHandle(done);
    ASSERT_FALSE(handed.has_value());
    EXPECT_NE(handed.error().find("did not take"), std::string::npos) << handed.error();
}

}  // namespace
