#pragma once
// What the configuration tests share: an observer that records key-value notifications in order, a
// shared rule, profile and network trigger made the way the daemon stores them, solid images registered under
// a name, and a small PNG as a map service sends one.

#include "FWCModelObject.h"
#include "FWModelObjectIdentifier.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWRule.h"

#include "appkit/Image.h"
#include "foundation/KeyValueObserving.h"

#include <QBuffer>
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

// A profile as the daemon stores one (version 1 of its base identifier).
inline NS::Ref<FWProfile> storedProfileNamed(quint64 base, const QString& name)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    profile->setName(name);
    return profile;
}

// A wired network (interface en0, the router's hardware address) as the daemon records one.
inline NS::Ref<FWNetworkSignature> wiredNetworkSignature(const QString& routerMAC)
{
    return FWNetworkSignature::initWithRouterMAC(routerMAC, nullptr, nullptr, QString(), QStringLiteral("en0"), QString(),
                                                 QString(), QStringLiteral("Ethernet"));
}

// A network trigger as the daemon stores one: the wired network of that router, named, with its profile.
inline NS::Ref<FWNetworkTrigger> storedNetworkTrigger(quint64 base, const QString& name, const QString& routerMAC, quint64 profileBase)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    trigger->setCustomName(name);
    trigger->setNetworkSignature(wiredNetworkSignature(routerMAC));
    trigger->setProfileID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(profileBase, 1));
    return trigger;
}

// A square PNG of one dark colour, `pixels` wide.
inline QByteArray solidPNG(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(qRgb(9, 9, 9));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}
