#pragma once
// For tests only: forgets the once-per-process state of the text look-up (default bundle, logging mode read
// from the user defaults, reported keys, English flag), as if the process had just started.

#include <QString>
#include <QStringList>

void QVLocalizationResetForTesting();

// For tests that read a program's texts as the build ships them: while the object lives, the bundle at
// `bundlePath` is the main bundle, English is preferred, `programTable` is the program's own table and the
// record of missing resources starts empty. All of it is undone when the object goes.
class QVShippedTextsForTesting {
public:
    QVShippedTextsForTesting(const QString& bundlePath, const QString& programTable);
    ~QVShippedTextsForTesting();
    QVShippedTextsForTesting(const QVShippedTextsForTesting&) = delete;
    QVShippedTextsForTesting& operator=(const QVShippedTextsForTesting&) = delete;
    // The string keys looked up without a text since then, e.g. "string Localizable: Quit %@".
    static QStringList missingTexts();
};
