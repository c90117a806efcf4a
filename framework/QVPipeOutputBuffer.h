#pragma once
// Collects everything a child process writes into a pipe. The reading end is read to end of file on a
// thread of its own from the start, so a child that writes more than the pipe holds never blocks on us;
// the collected output is handed to the run loop of the thread that made the buffer (in the common modes).
//
// Give writeFileDescriptor() to the child as its standard output and call closeWritingEnd() in the parent
// once the child has it: end of file comes only when every writing end is closed.

#include "foundation/Object.h"

#include <QByteArray>
#include <memory>
#include <optional>

class QVPipeOutputBuffer : public NS::Object {
    NS_OBJECT(QVPipeOutputBuffer, NS::Object)
public:
    QVPipeOutputBuffer();
    ~QVPipeOutputBuffer() override;

    // A new buffer whose background read has started (use this, not the constructor alone).
    static NS::Ref<QVPipeOutputBuffer> buffer();

    int writeFileDescriptor() const; // -1 once closed
    void closeWritingEnd();

    // The whole output. When it has not arrived yet, runs the current run loop in its current mode (the
    // default mode when it is not running) until it arrives or 2 seconds have passed since the call;
    // nullopt after the 2 seconds. Call on the thread that made the buffer.
    std::optional<QByteArray> data();

    // What the background read hands over; the first output to arrive stays.
    void allDataArrived(const QByteArray& data);

private:
    void startReading();

    int m_readFD = -1;
    int m_writeFD = -1;
    std::optional<QByteArray> m_data;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
