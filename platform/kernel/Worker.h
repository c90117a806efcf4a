#pragma once
// A thread that runs posted jobs in order: the thread of a work loop and of a thread call. Jobs posted while
// a virtual-time step runs (or by counted work) are counted, so the step waits until they return or sleep.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace KPI::detail {

class Worker {
public:
    using Function = void (*)(void* argument);

    static Worker* create();
    // Stops the thread once the posted jobs ran and frees the worker: joins it, or, when called from a job on
    // the worker itself, lets the thread free it after that job.
    void destroy();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(Function function, void* argument);
    bool onWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Job {
        Function function;
        void* argument;
        bool counted;
    };
    Worker();
    ~Worker() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_selfDelete = false;
    std::thread m_thread;
};

} // namespace KPI::detail
