#include "kernel/KernelLog.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace KPI {

namespace {

struct LogState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    size_t capacity = 10000;
    KernelLog::Sink sink;
    std::mutex sinkMutex; // keeps lines in order at the sink without holding the state lock
};

LogState& state()
{
    static LogState s;
    return s;
}

thread_local std::string t_partial;

void finishLine(std::string line)
{
    auto& s = state();
    KernelLog::Sink sink;
    std::unique_lock sinkLock(s.sinkMutex);
    {
        std::lock_guard lock(s.mutex);
        s.lines.push_back(line);
        while (s.lines.size() > s.capacity)
            s.lines.pop_front();
        sink = s.sink;
    }
    s.changed.notify_all();
    if (sink)
        sink(line);
}

} // namespace

void KernelLog::write(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            std::string line;
            line.swap(t_partial);
            finishLine(std::move(line));
        } else {
            t_partial.push_back(text[i]);
        }
    }
}

void IOLogv(const char* format, va_list arguments)
{
    char stackBuffer[512];
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        KernelLog::write(stackBuffer, static_cast<size_t>(needed));
        return;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    KernelLog::write(text.data(), static_cast<size_t>(needed));
}

void IOLog(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    IOLogv(format, arguments);
    va_end(arguments);
}

int printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int written = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    IOLogv(format, arguments);
    va_end(arguments);
    return written;
}

std::vector<std::string> KernelLog::lines()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return {s.lines.begin(), s.lines.end()};
}

void KernelLog::clear()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.clear();
}

bool KernelLog::contains(const std::string& text)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& line : s.lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void KernelLog::waitForLineContaining(const std::string& text)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] {
        for (const auto& line : s.lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    });
}

void KernelLog::setSink(Sink sink)
{
    auto& s = state();
    std::lock_guard sinkLock(s.sinkMutex);
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void KernelLog::setCapacity(size_t lines)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.capacity = lines ? lines : 1;
    while (s.lines.size() > s.capacity)
        s.lines.pop_front();
}

} // namespace KPI
