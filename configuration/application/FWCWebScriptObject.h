#pragma once
// The app's side of a page's script bridge: the methods the page may call, and the call. A page engine
// publishes exactly scriptMethodNames() to the page and hands each call to callScriptMethod.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class FWCWebScriptObject {
public:
    virtual ~FWCWebScriptObject() = default;
    // The names under which the page sees the callable methods; nothing else is callable.
    virtual QStringList scriptMethodNames() const = 0;
    // Calls the method; false (and no effect) for a name the object does not publish or arguments it refuses.
    virtual bool callScriptMethod(const QString& name, const QVariantList& arguments, QVariant* result) = 0;
};
