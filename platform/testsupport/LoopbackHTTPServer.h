#pragma once
// A small HTTP server on 127.0.0.1 at a port the system chooses, for tests and tools that stand in for an
// outside service: each known path answers its body with its content type, anything else 404. Every request's
// path and Referer are recorded. It serves on the Qt event loop of the thread that made it.

#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace fwtest {

class LoopbackHTTPServer {
public:
    struct Resource {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
    };

    LoopbackHTTPServer()
    {
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // "http://127.0.0.1:<port>"
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }

    void add(const QString& path, const QByteArray& body, const QByteArray& contentType)
    {
        resources.insert(path, Resource{body, contentType});
    }

    QMap<QString, Resource> resources;
    QStringList paths;
    QStringList referers; // empty for a request without one

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QString path = QString::fromLatin1(lines.value(0).trimmed().split(' ').value(1));
            paths << path;
            QString referer;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("referer:"))
                    referer = QString::fromLatin1(line.mid(8).trimmed());
            referers << referer;
            const auto found = resources.constFind(path);
            const Resource resource = found == resources.constEnd() ? Resource{} : *found;
            socket->write((found != resources.constEnd() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                          QByteArray("Content-Type: ") + resource.contentType + "\r\nContent-Length: " +
                          QByteArray::number(resource.body.size()) + "\r\nConnection: close\r\n\r\n" + resource.body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QTcpServer m_server;
};

} // namespace fwtest
