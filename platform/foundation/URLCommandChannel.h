#pragma once
// URL commands for a program that runs once per user: the first instance listens on a local socket named
// after its identifier and the user (in the run directory); a later instance, started with URLs as its
// arguments, hands them to the running one and ends. Both sides check that the other end belongs to the same
// user, so no other user can send commands or receive them. The listener hands each URL to its handler on
// the run loop of the thread that started it, in the common modes.
//
// Wire: the URLs as UTF-8, each ended by a newline, at most 64 URLs and 64 KiB in all, then the sender shuts
// its side; the listener answers "ok\n" once it has taken them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace NS {

class URLCommandChannel {
public:
    static constexpr int kMaximumURLs = 64;
    static constexpr int kMaximumBytes = 64 * 1024;

    // The socket's path for `identifier` (a bundle identifier) and the current user.
    static QString socketPath(const QString& identifier);
    // Hands the URLs to the running instance: true once it took them (the caller then ends); false when no
    // instance of this user listens (the caller runs and listens itself).
    static bool sendToRunningInstance(const QString& identifier, const QStringList& urls);
    // The URLs of one message; empty lines are skipped, anything past the limits is left out.
    static QStringList parseMessage(const QByteArray& message);

    URLCommandChannel();
    ~URLCommandChannel(); // stops listening
    URLCommandChannel(const URLCommandChannel&) = delete;
    URLCommandChannel& operator=(const URLCommandChannel&) = delete;

    // Starts listening; false when the socket cannot be made (another instance listens, or the run
    // directory is not usable).
    bool listen(const QString& identifier, std::function<void(const QString& url)> handler);
    void stop();

    struct Private;

private:
    std::shared_ptr<Private> d;
};

} // namespace NS
