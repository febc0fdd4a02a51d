// How BackendBase carries requests to the main thread, the Lifeline that work for the main
// thread holds, and the queue of the main thread's tasks under both: tried with a backend whose
// main thread is a loop of its own, so that requests really come from another thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <shell/detail/backend_base.h>

namespace shell_main_thread_test {
namespace {

using namespace std::chrono_literals;
using shell::ErrorKind;
using shell::Result;
using shell::detail::Lifeline;
using shell::detail::TaskQueue;
using shell::detail::WindowOp;

// What a hook did and whether it ran on the main thread.
struct Done {
    std::string what;
    bool on_main_thread;
    // Lets a test compare whole vectors, so that a hook run on the wrong thread fails the check
    // just as a wrong text or order does.
    bool operator==(const Done&) const = default;
};

void PrintTo(const Done& done, std::ostream* out) {
    *out << done.what << (done.on_main_thread ? " (main thread)" : " (other thread)");
}

// A request made on another thread is queued by BackendBase, which calls wake_main_thread(); that
// sets woken_, the loop's thread wakes and drains the queue, and the *_now hooks run there and
// note what they did. The last owner must not let go on the loop's thread, because the destructor
// joins it.
class LoopBackend final : public shell::detail::BackendBase {
public:
    explicit LoopBackend(shell::BuildOptions options = {}) : BackendBase(std::move(options), {}) {
        // Started in the constructor's body, when the mutex, the condition variable and the flags
        // that the loop uses have all been constructed.
        loop_ = std::thread([this] { loop(); });
        // Written after the thread has started, but the loop sleeps until a task is posted, and it
        // reads this id only from within tasks.
        main_thread_ = loop_.get_id();
    }
    // The thread has to be joined here and not in the base: it uses this class's members and
    // overrides, and destroying a std::thread that is still joinable terminates the program.
    ~LoopBackend() override { end(); }

    // The application ends: later posts are refused and tasks that never ran are dropped.
    void end() {
        // Comes before the join, so that a request waiting on a dropped task is answered even
        // while the main thread is stuck in another one.
        end_tasks();
        {
            // Changed under the mutex, so that the loop cannot check the flag, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        // A test may call end() itself before the destructor does; the second time there is
        // nothing left to join.
        if (loop_.joinable()) loop_.join();
    }
    // Waits until the main thread has run everything queued before this call.
    void flush() {
        std::promise<void> ran;
        // A refused post returns at once, as nobody would ever fulfil the promise. Not to be
        // called on the main thread: the task could not run while its own thread waits here.
        if (post([&ran] { ran.set_value(); })) ran.get_future().wait();
    }
    std::size_t queued() const { return waiting_tasks(); }
    // Returns a copy made under the lock, so a test can look at it while the loop goes on adding
    // entries.
    std::vector<Done> done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // The qualified name is needed: a plain exit_code() would call this function again without
    // end.
    std::optional<int> exit_code() const { return BackendBase::exit_code(); }

    // Nothing to do, as the loop has been running since construction.
    int run(shell::AppHandle, shell::RunEventHandler) override { return 0; }
    // Takes the lock because requests ask this on their own thread while create_window_now adds
    // labels on the main thread.
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

protected:
    // Returning true tells the queue that a drain is on its way. The flag remembers the wake-up,
    // so one that comes while the loop is busy draining is found at its next wait.
    bool wake_main_thread() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
        return true;
    }
    bool tray_host_present_now() override { return false; }
    void start_probe_now(const shell::url::Url&, std::chrono::milliseconds,
                         std::function<void(Result<int>)> done) override {
        done(std::unexpected("no probes here"));
    }
    Result<void> create_window_now(const shell::WindowConfig& config) override {
        // Noted before the lock is taken: note() locks the same mutex, which is not recursive, so
        // the other order would deadlock.
        note("create_window " + config.label);
        std::lock_guard lock(mutex_);
        windows_.insert(config.label);
        return {};
    }
    // Does not check that the window exists, so a request that gets this far for an unknown label
    // still shows up in the record.
    Result<void> window_op_now(std::string_view label, WindowOp) override {
        note("window_op " + std::string(label));
        return {};
    }
    Result<void> navigate_now(std::string_view label, const shell::url::Url& target) override {
        note("navigate " + std::string(label) + " " + target.href());
        return {};
    }
    Result<void> navigate_within_now(std::string_view label, const shell::url::Url& target,
                                     std::chrono::milliseconds limit) override {
        // The limit is written as a bare count of milliseconds, so 250ms ends the line as "250".
        note("navigate_within " + std::string(label) + " " + target.href() + " " + std::to_string(limit.count()));
        return {};
    }
    Result<shell::url::Url> current_url_now(std::string_view label) override {
        note("current_url " + std::string(label));
        return *shell::url::Url::parse("https://example.test/" + std::string(label));
    }
    Result<void> create_tray_now(shell::TrayIconConfig config) override {
        note("create_tray " + config.id);
        return {};
    }
    // Only records the code. The loop runs on until end(), which is why a test can still flush()
    // after exit().
    void quit_loop_now(int code) override { note("exit " + std::to_string(code)); }
    Result<void> open_with_desktop(std::string_view address) override {
        note("open " + std::string(address));
        return {};
    }
    void apply_window_state(std::string_view, const shell::detail::WindowRecord&, std::uint32_t) override {}
    void window_states(bool, const std::function<void(const std::string&, const shell::detail::WindowRecord&)>&) override {}
    Result<void> register_schemes_with_desktop() override { return {}; }
    Result<std::vector<shell::url::Url>> links_of_this_start() override { return std::vector<shell::url::Url>{}; }

private:
    // Has to be called directly from a hook, because it asks which thread it is on itself. It
    // takes the mutex, so the caller must not hold it.
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        done_.push_back({std::move(what), on_main_thread()});
    }
    void loop() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Checking the flags in the predicate covers spurious wake-ups and a notification
                // sent before the wait began.
                changed_.wait(lock, [&] { return ended_ || woken_; });
                // The end wins over a pending wake-up: what is still queued is not run.
                if (ended_) return;
                // Cleared before the drain, not after it: a wake-up that arrives during the drain
                // sets it again and brings another round, where clearing it later would lose that
                // one.
                woken_ = false;
            }
            // Called with the mutex released, since the hooks that the tasks run lock it in
            // note().
            drain_tasks();
        }
    }

    // Guards the two flags, the window labels and the record. Mutable because done() is const and
    // still has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool ended_ = false;
    // Labels are added and never removed, not even by end(), so has_window() still finds a window
    // after the application has ended.
    std::set<std::string> windows_;
    std::vector<Done> done_;
    // Not under the mutex: it is written once, in the constructor, and only read from then on.
    std::thread::id main_thread_;
    std::thread loop_;
};

// Dereferences the result unchecked, so it is meant for literals that are known to parse.
shell::url::Url address(const char* text) { return *shell::url::Url::parse(text); }

shell::WindowConfig window(const char* label) {
    shell::WindowConfig config;
    config.label = label;
    return config;
}

shell::TrayIconConfig tray(const char* id) {
    shell::TrayIconConfig config;
    config.id = id;
    return config;
}

// Only whether the request succeeded, and why not.
Result<void> outcome(const Result<shell::url::Url>& answer) {
    // Drops the address but keeps the error whole, so that current_url can stand in one list with
    // requests that return Result<void>.
    if (!answer) return std::unexpected(answer.error());
    return {};
}

TEST(MainThreadRequestsTest, RequestsFromAnotherThreadAreDoneInOrderOnTheMainThread) {
    shell::BuildOptions options;
    // Without this service open_url would be refused, and its line would be missing from the
    // record.
    options.services = {shell::services::Opener{}};
    auto backend = std::make_shared<LoopBackend>(std::move(options));
    // Makes sure that the test's own thread counts as the other thread, on which the whole test
    // depends.
    ASSERT_FALSE(backend->on_main_thread());

    // The answering requests wait for the main thread's answer.
    ASSERT_TRUE(backend->create_window(backend->handle(), window("main")));
    // True already, because create_window came back only after the hook had run; the window
    // requests below need the label to be there.
    EXPECT_TRUE(backend->has_window("main"));
    // The others are queued behind each other and answer at once.
    EXPECT_TRUE(backend->window_op("main", WindowOp::Show));
    EXPECT_TRUE(backend->navigate("main", address("https://example.test/a")));
    EXPECT_TRUE(backend->navigate_within("main", address("https://example.test/b"), 250ms));
    // Waits for an answer from the main thread, and as tasks run in order, the three requests
    // queued before it have run by the time it returns.
    auto current = backend->current_url("main");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->href(), "https://example.test/main");
    EXPECT_TRUE(backend->create_tray(backend->handle(), tray("tray")));
    EXPECT_TRUE(backend->open_url("https://example.test/elsewhere"));
    bool ran_on_main_thread = false;
    backend->run_on_main_thread([&] { ran_on_main_thread = backend->on_main_thread(); });
    backend->exit(3);
    // Needed before the checks: the requests since create_tray did not wait, and the lambda above
    // writes to a local variable of this test.
    backend->flush();

    EXPECT_TRUE(ran_on_main_thread);
    EXPECT_EQ(backend->exit_code(), 3);
    EXPECT_EQ(backend->done(), (std::vector<Done>{{"create_window main", true},
                                                  {"window_op main", true},
                                                  {"navigate main https://example.test/a", true},
                                                  {"navigate_within main https://example.test/b 250", true},
                                                  {"current_url main", true},
                                                  {"create_tray tray", true},
                                                  {"open https://example.test/elsewhere", true},
                                                  {"exit 3", true}}));
}

// The requests are made inside a task, thus on the main thread, and are expected to run their
// hooks directly instead of queueing behind the task they are called from.
TEST(MainThreadRequestsTest, OnTheMainThreadARequestIsDoneBeforeItAnswers) {
    auto backend = std::make_shared<LoopBackend>();
    std::vector<Done> seen_before_return;
    backend->run_on_main_thread([&] {
        (void)backend->create_window(backend->handle(), window("main"));
        (void)backend->window_op("main", WindowOp::Hide);
        (void)backend->navigate("nowhere", address("https://example.test/"));
        backend->exit(0);
        // Copied while the task is still running: a request that had merely been queued would be
        // missing here, though it would appear after the flush.
        seen_before_return = backend->done();
    });
    // Also keeps the locals captured by reference alive until the task has finished with them.
    backend->flush();
    // Even a window request for a window that is not there goes to the hook, which answers it.
    EXPECT_EQ(seen_before_return, (std::vector<Done>{{"create_window main", true},
                                                     {"window_op main", true},
                                                     {"navigate nowhere https://example.test/", true},
                                                     {"exit 0", true}}));
}

TEST(MainThreadRequestsTest, AWindowRequestFromAnotherThreadForAWindowThatIsNotThereQueuesNothing) {
    auto backend = std::make_shared<LoopBackend>();
    const std::vector<std::function<Result<void>()>> requests = {
        [&] { return backend->window_op("nowhere", WindowOp::Focus); },
        [&] { return backend->navigate("nowhere", address("https://example.test/")); },
        [&] { return backend->navigate_within("nowhere", address("https://example.test/"), 1s); },
        [&] { return outcome(backend->current_url("nowhere")); },
    };
    // Each request is refused on the calling thread, with the same kind and text, before anything
    // reaches the queue.
    for (const auto& request : requests) {
        auto answer = request();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::NoSuchWindow);
        EXPECT_EQ(answer.error(), "there is no window labelled \"nowhere\"");
    }
    // Gives a task queued by mistake the time to run, without which the empty record would prove
    // nothing.
    backend->flush();
    EXPECT_TRUE(backend->done().empty());
}

TEST(MainThreadRequestsTest, OnceTheApplicationHasEndedRequestsFromAnotherThreadFailAsEnded) {
    auto backend = std::make_shared<LoopBackend>();
    // Creates the window first, so that the later requests for "main" pass the window check and
    // fail with AppEnded instead of NoSuchWindow.
    ASSERT_TRUE(backend->create_window(backend->handle(), window("main")));
    backend->end();
    const std::vector<std::function<Result<void>()>> requests = {
        [&] { return backend->create_window(backend->handle(), window("second")); },
        [&] { return backend->window_op("main", WindowOp::Show); },
        [&] { return backend->navigate("main", address("https://example.test/")); },
        [&] { return outcome(backend->current_url("main")); },
        [&] { return backend->create_tray(backend->handle(), tray("tray")); },
    };
    for (const auto& request : requests) {
        auto answer = request();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::AppEnded);
    }
    // Has no result to look at, so its refusal shows in the exit code that stays unset and in the
    // record, which has no "exit 1".
    backend->exit(1);
    EXPECT_EQ(backend->exit_code(), std::nullopt);
    EXPECT_EQ(backend->done(), (std::vector<Done>{{"create_window main", true}}));
}

TEST(MainThreadRequestsTest, AWaitingRequestWhoseTaskIsDroppedLearnsThatTheApplicationEnded) {
    auto backend = std::make_shared<LoopBackend>();
    ASSERT_TRUE(backend->create_window(backend->handle(), window("main")));
    // The main thread is busy, so the request stays queued until the application ends.
    std::promise<void> busy, release;
    // The first promise reports that the task has begun, the second holds it there. share() turns
    // the future into one that can be copied, so the lambda can be copied too.
    ASSERT_TRUE(backend->post([&busy, until = release.get_future().share()] {
        busy.set_value();
        until.wait();
    }));
    // From here on the main thread is held inside the task, so the next request can do nothing but
    // queue.
    busy.get_future().wait();
    // std::launch::async forces a thread of its own; a deferred call would not start until get(),
    // and the queue would stay empty.
    auto answer = std::async(std::launch::async, [&] { return backend->current_url("main"); });
    while (backend->queued() < 1) std::this_thread::sleep_for(1ms);
    // end() joins the loop's thread, which is still held, so it would block the test if called
    // here directly.
    std::thread ending([&] { backend->end(); });
    // The answer has to come while the main thread is still held, so only the dropping of the task
    // can have caused it. The time limit makes a request that never wakes a failure instead of a
    // hang.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    auto url = answer.get();
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind(), ErrorKind::AppEnded);
    // Lets the held task return, so that the loop sees the end and the join inside end() can
    // finish.
    release.set_value();
    ending.join();
    // There is no "current_url main": the dropped task never reached its hook.
    EXPECT_EQ(backend->done(), (std::vector<Done>{{"create_window main", true}}));
}

TEST(LifelineTest, PostedWorkRunsAfterTheCurrentTaskAndRunIsAtOnceOnTheMainThread) {
    auto backend = std::make_shared<LoopBackend>();
    Lifeline<LoopBackend> lifeline(*backend);
    std::vector<std::string> order;
    // Within the task, post() only queues and run() calls at once, so "run" is logged first, then
    // "end of task", and "posted" when the task is over.
    ASSERT_TRUE(lifeline.post([&](LoopBackend& self) {
        EXPECT_TRUE(self.on_main_thread());
        EXPECT_TRUE(Lifeline(self).post([&](LoopBackend&) { order.push_back("posted"); }));
        EXPECT_TRUE(Lifeline(self).run([&](LoopBackend&) { order.push_back("run"); }));
        order.push_back("end of task");
    }));
    backend->flush();  // the task has run and posted its work
    backend->flush();  // which has run too
    EXPECT_EQ(order, (std::vector<std::string>{"run", "end of task", "posted"}));
    // ask() waits and hands back what the function returned: 1 says that it ran on the main
    // thread, and the 0 is what it would give if the backend were gone.
    EXPECT_EQ(lifeline.ask<int>([](LoopBackend& self) { return self.on_main_thread() ? 1 : 2; }, 0), 1);
    backend->flush();  // the main thread lets go of the backend before the test does
}

TEST(LifelineTest, ALifelineThatOutlivesItsBackendDoesNothing) {
    auto backend = std::make_shared<LoopBackend>();
    Lifeline<LoopBackend> lifeline(*backend);
    bool ran = false;
    // Drops the only owner. The destructor joins the loop, so nothing of the backend is left
    // running when the lifeline is tried.
    backend.reset();
    EXPECT_EQ(lifeline.lock(), nullptr);
    EXPECT_FALSE(lifeline.post([&](LoopBackend&) { ran = true; }));
    EXPECT_FALSE(lifeline.run([&](LoopBackend&) { ran = true; }));
    // The function would set ran and return 1; getting the fallback -1 shows that it was not
    // called.
    EXPECT_EQ(lifeline.ask<int>([&](LoopBackend&) { return ran = true, 1; }, -1), -1);
    EXPECT_FALSE(ran);
    // Nor does one of a backend no shared pointer owns.
    LoopBackend unowned;
    EXPECT_EQ(Lifeline<LoopBackend>(unowned).lock(), nullptr);
}

// ---- The queue itself, with a wake-up that only counts (the test drains when it likes).

struct CountedWake {
    // Counts calls of the hook, not tasks; the tests use it to see when the queue asks for a
    // drain.
    std::atomic<int> wakes = 0;
    std::atomic<bool> answer = true;  // whether the wake-up says it is on its way
    // The hook keeps a pointer to this object, so the tests declare it before the queue that calls
    // it.
    TaskQueue::Wake hook() {
        return [this] {
            ++wakes;
            return answer.load();
        };
    }
};

// Three posts to an idle queue ask for one wake-up, and the task that "b" posts during the drain
// asks for none: the count is still 1 after four tasks. Only "d", posted once the queue has run
// empty, brings it to 2.
TEST(TaskQueueTest, TasksRunInTheOrderPostedWithOneWakeUpForEachIdleQueue) {
    CountedWake wake;
    TaskQueue queue(wake.hook());
    std::vector<std::string> order;
    ASSERT_TRUE(queue.post([&] { order.push_back("a"); }));
    ASSERT_TRUE(queue.post([&] {
        order.push_back("b");
        // Posted while the queue drains: it runs in this drain, after what was there before.
        EXPECT_TRUE(queue.post([&] { order.push_back("posted by b"); }));
    }));
    ASSERT_TRUE(queue.post([&] { order.push_back("c"); }));
    EXPECT_EQ(wake.wakes, 1);
    // Counts the tasks that wait; "posted by b" is not among them, as "b" has not run yet.
    EXPECT_EQ(queue.size(), 3u);
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "posted by b"}));
    EXPECT_EQ(wake.wakes, 1);
    EXPECT_EQ(queue.size(), 0u);
    // The wake-up is spent: the next task asks for another.
    ASSERT_TRUE(queue.post([&] { order.push_back("d"); }));
    EXPECT_EQ(wake.wakes, 2);
    queue.drain();
    EXPECT_EQ(order.back(), "d");
}

// The first post is accepted though its wake-up fails (1 call), the second asks again and succeeds
// (2 calls), and the third relies on that one, so the count stays at 2. One drain then runs all
// three tasks, the first included.
TEST(TaskQueueTest, AWakeUpThatCouldNotBeSentIsAskedForAgainByTheNextTask) {
    CountedWake wake;
    wake.answer = false;
    TaskQueue queue(wake.hook());
    int ran = 0;
    ASSERT_TRUE(queue.post([&] { ++ran; }));
    wake.answer = true;
    ASSERT_TRUE(queue.post([&] { ++ran; }));
    ASSERT_TRUE(queue.post([&] { ++ran; }));
    EXPECT_EQ(wake.wakes, 2);
    queue.drain();
    EXPECT_EQ(ran, 3);
}

TEST(TaskQueueTest, AWakeUpMayDrainAtOnceAndATasksOwnPostRunsAfterIt) {
    // A platform without a loop drains from within its wake-up, on the posting thread: the
    // wake-up is called without the queue's lock held, and a task's own post waits for the task.
    std::vector<std::string> order;
    // Declared empty first, because the wake-up function refers to the queue that it is itself
    // given to.
    std::unique_ptr<TaskQueue> queue;
    queue = std::make_unique<TaskQueue>([&] {
        queue->drain();
        return true;
    });
    // This post calls the wake-up, which drains and runs the task before the post returns. The
    // inner post is made in the middle of that drain and must neither deadlock nor run its task on
    // the spot.
    ASSERT_TRUE(queue->post([&] {
        EXPECT_TRUE(queue->post([&] { order.push_back("inner"); }));
        order.push_back("outer");
    }));
    // No drain is called from the test: both tasks had run when the outer post returned.
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST(TaskQueueTest, OnceClosedNoTaskRunsAndEveryTaskIsLetGo) {
    CountedWake wake;
    TaskQueue queue(wake.hook());
    // Each task holds a copy, so a use count of 1 means that the queue has destroyed the task and
    // not merely skipped it.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    // Waiting when the queue closes: dropped unrun, what it holds let go.
    ASSERT_TRUE(queue.post([&ran, token] { ran = true; }));
    queue.close();
    EXPECT_EQ(token.use_count(), 1);
    // Posted after the end: refused, and let go as well.
    EXPECT_FALSE(queue.post([&ran, token] { ran = true; }));
    EXPECT_EQ(token.use_count(), 1);
    // A late drain, such as one from a wake-up sent before the close, finds nothing to run.
    queue.drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.size(), 0u);
    queue.close();  // again: nothing happens
}

TEST(TaskQueueTest, ATaskThatEndsTheQueueStopsTheDrain) {
    CountedWake wake;
    TaskQueue queue(wake.hook());
    std::vector<std::string> order;
    auto token = std::make_shared<int>(0);
    // Closes the queue from inside its own drain, so close() must not wait for the drain to
    // finish.
    ASSERT_TRUE(queue.post([&] {
        order.push_back("ends");
        queue.close();
    }));
    // Already queued when the first task closes the queue. The drain must not run it from a batch
    // taken earlier, and the token shows that it was destroyed.
    ASSERT_TRUE(queue.post([&order, token] { order.push_back("after the end"); }));
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"ends"}));
    EXPECT_EQ(token.use_count(), 1);
}

TEST(TaskQueueTest, TasksFromOtherThreadsRunOnceEachOnTheDrainingThreadInEachThreadsOrder) {
    // The main thread sleeps until woken, as a loop does.
    std::mutex mutex;
    // The same pairing of flag and condition variable as in LoopBackend, here around a bare queue.
    std::condition_variable changed;
    bool woken = false;
    bool done = false;
    TaskQueue queue([&] {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        changed.notify_all();
        return true;
    });
    constexpr int threads = 4;
    constexpr int per_thread = 2000;
    std::vector<std::vector<int>> seen(threads);  // touched on the main thread only
    std::atomic<int> off_main_thread = 0;
    // Plays the main thread, and is the one place where this queue is drained.
    std::thread main_thread([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return woken || done; });
                // Leaves only when no wake-up is pending, so one that arrives together with done
                // is still followed by a drain.
                if (!woken && done) return;
                woken = false;
            }
            queue.drain();
        }
    });
    // Taken before the posters start, as their tasks compare against it; after the join get_id()
    // would no longer name the thread.
    const auto main_id = main_thread.get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // t and i are captured by value because the task runs after the loop has moved on.
                // A failed ASSERT here ends this poster's function, not the test.
                ASSERT_TRUE(queue.post([&, t, i] {
                    if (std::this_thread::get_id() != main_id) ++off_main_thread;
                    // Needs no lock, since only the draining thread appends; an off-thread run is
                    // counted in the atomic on the line above.
                    seen[t].push_back(i);
                }));
            }
        });
    }
    // All 4 * 2000 = 8000 tasks have been posted after this, which is what makes the next one the
    // last.
    for (auto& poster : posters) poster.join();
    // A last task, after every other: when it has run, so have they.
    std::promise<void> last;
    ASSERT_TRUE(queue.post([&] { last.set_value(); }));
    // Once this is ready the vectors are complete, and the limit keeps a lost wake-up from
    // blocking the test for good.
    ASSERT_EQ(last.get_future().wait_for(60s), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    // Joined before the vectors are read, so the thread that filled them has finished.
    main_thread.join();
    EXPECT_EQ(off_main_thread, 0);
    // Holds 0 to 1999. Equality with it shows for each poster that no task was lost, run twice or
    // moved out of order; how the four threads interleave is left open.
    std::vector<int> expected(per_thread);
    for (int i = 0; i < per_thread; ++i) expected[i] = i;
    for (int t = 0; t < threads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace shell_main_thread_test
