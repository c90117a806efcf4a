#include "QVPipeOutputBuffer.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

NS_DEFINE_CLASS(QVPipeOutputBuffer, 0)

QVPipeOutputBuffer::QVPipeOutputBuffer()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        m_readFD = fds[0];
        m_writeFD = fds[1];
    }
}

QVPipeOutputBuffer::~QVPipeOutputBuffer()
{
    m_alive.reset();
    closeWritingEnd();
    // The reading end belongs to the background read, which closes it at end of file.
}

NS::Ref<QVPipeOutputBuffer> QVPipeOutputBuffer::buffer()
{
    auto buffer = NS::make<QVPipeOutputBuffer>();
    buffer->startReading();
    return buffer;
}

int QVPipeOutputBuffer::writeFileDescriptor() const
{
    return m_writeFD;
}

void QVPipeOutputBuffer::closeWritingEnd()
{
    if (m_writeFD >= 0) {
        close(m_writeFD);
        m_writeFD = -1;
    }
}

void QVPipeOutputBuffer::startReading()
{
    if (m_readFD < 0)
        return;
    const int fd = m_readFD;
    m_readFD = -1;
    NS::RunLoop* loop = NS::RunLoop::current();
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<QVPipeOutputBuffer> weakSelf = std::static_pointer_cast<QVPipeOutputBuffer>(self());
    NS::Thread::detachNewThread([fd, loop, alive, weakSelf] {
        QByteArray collected;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            collected.append(chunk, qsizetype(n));
        }
        close(fd);
        if (alive.expired())
            return;
        loop->perform(NS::RunLoop::commonModes(), [weakSelf, collected] {
            if (auto buffer = weakSelf.lock())
                buffer->allDataArrived(collected);
        });
    });
}

void QVPipeOutputBuffer::allDataArrived(const QByteArray& data)
{
    if (!m_data)
        m_data = data;
}

std::optional<QByteArray> QVPipeOutputBuffer::data()
{
    if (m_data)
        return m_data;
    NS::RunLoop* loop = NS::RunLoop::current();
    QString mode = loop->currentMode();
    if (mode.isEmpty())
        mode = NS::DefaultRunLoopMode;
    const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(2.0);
    // A timer at the limit keeps the mode from being empty while the hand-over is awaited.
    auto deadline = NS::Timer::timer(2.0, false, [](NS::Timer&) {});
    loop->addTimer(deadline, mode);
    while (!m_data && NS::Date::now().timeIntervalSinceReferenceDate() < limit.timeIntervalSinceReferenceDate())
        loop->runMode(mode, limit);
    deadline->invalidate();
    return m_data;
}
