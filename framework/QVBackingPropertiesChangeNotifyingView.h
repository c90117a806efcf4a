#pragma once
// A view that tells others when its window's backing scale changes, by posting
// QVViewDidChangeBackingPropertiesNotification with itself as the object.

#include "appkit/View.h"

inline const QString QVViewDidChangeBackingPropertiesNotification = QStringLiteral("QVViewDidChangeBackingPropertiesNotification");

class QVBackingPropertiesChangeNotifyingView : public NS::View {
    NS_OBJECT(QVBackingPropertiesChangeNotifyingView, NS::View)
public:
    using NS::View::View;
    void viewDidChangeBackingProperties() override;
};
