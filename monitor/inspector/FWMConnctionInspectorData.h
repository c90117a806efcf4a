#pragma once
// The inspector header's content, observed by the header views: the icon, the process name and the
// details line (direction and server). Each setter tells key-value observers of its key.

#include "foundation/AttributedString.h"

#include <QImage>

class FWMConnctionInspectorData : public NS::Object {
    NS_OBJECT(FWMConnctionInspectorData, NS::Object)
public:
    FWMConnctionInspectorData();

    const QImage& headerIcon() const { return m_headerIcon; }
    void setHeaderIcon(const QImage& icon);
    // Copied; shown as they are.
    const NS::Ref<NS::AttributedString>& headerAppName() const { return m_headerAppName; }
    void setHeaderAppName(const NS::Ref<NS::AttributedString>& name);
    const NS::Ref<NS::AttributedString>& headerDetails() const { return m_headerDetails; }
    void setHeaderDetails(const NS::Ref<NS::AttributedString>& details);

    // "headerIcon" (a QImage), "headerAppName", "headerDetails" (wrapped attributed strings).
    QVariant valueForKey(const QString& key) const override;

private:
    QImage m_headerIcon;
    NS::Ref<NS::AttributedString> m_headerAppName;
    NS::Ref<NS::AttributedString> m_headerDetails;
};
