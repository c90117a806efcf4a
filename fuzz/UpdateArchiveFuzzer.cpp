// Update archives from untrusted bytes, unpacked into a private folder with every refusal in force. The first
// byte chooses the kind (even: tar with gzip or bzip2; odd: zip); the rest is the archive.

#include "FuzzSupport.h"

#include "QVSUUnarchiver.h"

#include <QDir>
#include <QString>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const QString base = QString::fromStdString(FWFuzz::socketDirectory()) + QStringLiteral("/unpack");
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    (void)QVSUUnarchiver::extractData(bytes, base, (data[0] & 1) != 0);
    QDir(base).removeRecursively();
    return 0;
}
