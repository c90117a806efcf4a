#include "QVBackingPropertiesChangeNotifyingView.h"

#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(QVBackingPropertiesChangeNotifyingView, 0)

void QVBackingPropertiesChangeNotifyingView::viewDidChangeBackingProperties()
{
    NS::NotificationCenter::defaultCenter().post(QVViewDidChangeBackingPropertiesNotification, self());
}
