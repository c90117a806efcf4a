#pragma once
// For a program's test that every image it names is shipped: the names its sources pass as literals to
// NS::Image::imageNamed (so that a new name in the code is seen without anyone listing it), and the names of
// a list that the lookup does not find in the program's built bundle (its Resources, with the libraries'
// images copied in) or among the platform's standard images.

#include "appkit/Image.h"
#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace fwtest {

// The string literals that are whole arguments of imageNamed(...) calls in the .cpp and .h files under
// `sourceDir` (tests/ left out), e.g. imageNamed(QStringLiteral("A")) and imageNamed(on ? "A" : "B"). A
// literal joined to something else with "+" is only part of a name and is left out: the program's own list
// holds the names it makes.
inline QStringList imageNamesInSources(const QString& sourceDir)
{
    QSet<QString> names;
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    const QDir root(QDir::cleanPath(sourceDir));
    QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (relative.startsWith(QStringLiteral("tests/")) || relative.contains(QStringLiteral("/tests/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (qsizetype at = text.indexOf(QStringLiteral("imageNamed(")); at >= 0;
             at = text.indexOf(QStringLiteral("imageNamed("), at + 1)) {
            // The argument: up to the parenthesis that closes the call.
            const qsizetype open = at + QStringLiteral("imageNamed").size();
            int depth = 0;
            qsizetype end = open;
            for (; end < text.size(); ++end) {
                const QChar c = text.at(end);
                if (c == u'"') {
                    for (++end; end < text.size() && text.at(end) != u'"'; ++end)
                        if (text.at(end) == u'\\')
                            ++end;
                } else if (c == u'(') {
                    ++depth;
                } else if (c == u')' && --depth == 0) {
                    break;
                }
            }
            const QString argument = text.mid(open + 1, end - open - 1);
            for (auto match = literal.globalMatch(argument); match.hasNext();) {
                const auto m = match.next();
                const QString before = argument.left(m.capturedStart()).trimmed();
                const QString after = argument.mid(m.capturedEnd()).trimmed();
                const bool joined = before.endsWith(u'+') || before.endsWith(QStringLiteral("+ QStringLiteral(")) ||
                                    before.endsWith(QStringLiteral("+ QLatin1String(")) ||
                                    after.startsWith(u'+') || after.startsWith(QStringLiteral(") +"));
                if (!joined && !m.captured(1).isEmpty())
                    names.insert(m.captured(1));
            }
        }
    }
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted;
}

// Asks for every name with the main bundle at `bundlePath` and answers what the record of missing resources
// holds then (it is cleared before and after), e.g. "image HUDWindowCloseButton".
inline QStringList missingImages(const QString& bundlePath, const QStringList& names)
{
    NS::clearMissingResources();
    NS::Image::clearNameCache();
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundlePath));
    for (const QString& name : names)
        NS::Image::imageNamed(name);
    const QStringList missing = NS::missingResourceDescriptions();
    NS::Bundle::setMainBundle(nullptr);
    NS::Image::clearNameCache();
    NS::clearMissingResources();
    return missing;
}

} // namespace fwtest
