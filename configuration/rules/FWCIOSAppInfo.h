#pragma once
// One simulator application of the rule inspector's submenu: its display name, the simulator process name
// that rules for it carry, and its 16-point icon; all fixed when it is made.

#include "appkit/Image.h"
#include "foundation/Object.h"

#include <QString>

namespace detail {

class FWCIOSAppInfo : public NS::Object {
    NS_OBJECT(FWCIOSAppInfo, NS::Object)
public:
    FWCIOSAppInfo() = default;
    FWCIOSAppInfo(const QString& name, const QString& simulatorPath, const NS::Ref<NS::Image>& icon)
        : m_name(name), m_path(simulatorPath), m_icon(icon)
    {
    }
    static NS::Ref<FWCIOSAppInfo> infoWithName(const QString& name, const QString& simulatorPath, const NS::Ref<NS::Image>& icon)
    {
        return NS::make<FWCIOSAppInfo>(name, simulatorPath, icon);
    }
    QString name() const { return m_name; }
    QString iOSSimulatorApplicationPath() const { return m_path; }
    NS::Ref<NS::Image> icon() const { return m_icon; }

private:
    QString m_name, m_path;
    NS::Ref<NS::Image> m_icon;
};

} // namespace detail
