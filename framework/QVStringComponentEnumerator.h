#pragma once
// Runs of component characters of a text, separated by the inverse set. Components are never empty.

#include "QVCharacterSet.h"
#include "QVEnumerator.h"
#include "foundation/Range.h"

#include <QString>

class QVStringComponentEnumerator : public QVEnumerator {
    NS_OBJECT(QVStringComponentEnumerator, QVEnumerator)
public:
    QVStringComponentEnumerator() = default;
    static NS::Ref<QVStringComponentEnumerator> withSeparatorCharacters(const QString& string,
                                                                        const QVCharacterSet& separators);
    static NS::Ref<QVStringComponentEnumerator> withComponentCharacters(const QString& string,
                                                                        const QVCharacterSet& components);

    // The range of the next component, {NS::NotFound, 0} at the end.
    NS::Range nextRange();
    QVariant nextObject() override; // the component's text, nil at the end

protected:
    void setUp(const QString& string, const QVCharacterSet& components, const QVCharacterSet& separators);

    QString m_string;
    QVCharacterSet m_componentCharacters;
    QVCharacterSet m_separatorCharacters;
    qsizetype m_location = 0;
};
