// Work that must not hold up the main thread and must happen in the order it was asked for: the
// jobs run one after another on a thread of the worker's own.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

namespace tovenmark {

class SerialWorker {
public:
    SerialWorker() = default;
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    // Runs the jobs still queued, then ends the thread: what was asked for is done before what
    // the jobs use goes away.
    ~SerialWorker();

    // Queues the job after every job queued before it; the thread starts with the first job.
    void push(std::function<void()> job);

private:
    struct Queue {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool ending = false;
    };
    static void run(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::mutex thread_lock_;
    std::thread thread_;
};

}  // namespace tovenmark
