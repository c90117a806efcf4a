#pragma once
// What the configuration tests share: an observer that records key-value notifications in order, a
// shared rule made the way the daemon stores one, and solid images registered under a name.

#include "FWCModelObject.h"
#include "FWModelObjectIdentifier.h"
#include "FWRule.h"

#include "appkit/Image.h"
#include "foundation/KeyValueObserving.h"

#include <QColor>
#include <QImage>
#include <QStringList>

// A solid image registered under a name while the test runs (give it an empty name to unregister it).
inline NS::Ref<NS::Image> namedSolidImage(const QString& name, QColor color, int w, int h)
{
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    auto image = NS::make<NS::Image>(NS::Size{double(w), double(h)});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    image->setName(name);
    return image;
}

// Records "will <key>" (the prior notification) and "did <key>" for every observed key of one object.
class KeyRecorder : public NS::Object {
public:
    QStringList events;
    NS::Object* target = nullptr;
    QStringList keys;

    void observe(NS::Object* object, const QStringList& observedKeys)
    {
        target = object;
        keys = observedKeys;
        for (const QString& key : keys)
            object->addObserver(this, key, NS::KeyValueObservingOptionPrior);
    }
    ~KeyRecorder() override
    {
        for (const QString& key : keys)
            target->removeObserver(this, key);
    }
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap& change, void*) override
    {
        const bool prior = change.value(NS::KeyValueChangeNotificationIsPriorKey).toBool();
        events << (prior ? QStringLiteral("will ") : QStringLiteral("did ")) + keyPath;
    }
    QStringList did() const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QLatin1String("did ")))
                out << e.mid(4);
        return out;
    }
};

inline FWRuleRef storedRule(quint64 base, quint64 version, const QString& path = QStringLiteral("/usr/bin/curl"))
{
    auto rule = NS::make<FWRule>();
    rule->setProcessPath(path);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version));
    return rule;
}
