#pragma once
// A watch for the exit of one process on the current run loop: a pidfd, readable once the process has
// ended, as a file-descriptor source. The callback runs once, on the loop's thread, after the watch has
// removed its source and closed its descriptor. Cancelling (or destroying) the watch removes it without a
// call. A process that cannot be watched (gone already, or not ours to see) makes start() answer false.

#include "foundation/RunLoop.h"

#include <functional>

class FWAProcessExitWatch {
public:
    FWAProcessExitWatch() = default;
    ~FWAProcessExitWatch() { cancel(); }
    FWAProcessExitWatch(const FWAProcessExitWatch&) = delete;
    FWAProcessExitWatch& operator=(const FWAProcessExitWatch&) = delete;

    bool start(qint32 pid, std::function<void()> exited);
    void cancel();
    bool isWatching() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    NS::Ref<NS::FileDescriptorSource> m_source;
};
