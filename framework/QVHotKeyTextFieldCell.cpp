#include "QVHotKeyTextFieldCell.h"

#include "QVHotKeyFormatter.h"
#include "QVHotKeyTextField.h"
#include "QVHotKeyTextView.h"

NS_DEFINE_CLASS(QVHotKeyTextFieldCell, 0)

NS::Ref<QVHotKeyTextView> QVHotKeyTextFieldCell::sharedFieldEditor()
{
    // One per process, kept until the process ends (not destroyed after the windows it served).
    static const auto* editor = new NS::Ref<QVHotKeyTextView>([] {
        auto view = NS::make<QVHotKeyTextView>(NS::ZeroRect);
        view->setFieldEditor(true);
        return view;
    }());
    return *editor;
}

NS::Ref<NS::View> QVHotKeyTextFieldCell::fieldEditorForView(NS::View*) { return sharedFieldEditor(); }

QString QVHotKeyTextFieldCell::stringValue() const
{
    if (auto* field = dynamic_cast<QVHotKeyTextField*>(controlView()))
        if (auto formatter = field->formatter())
            return formatter->stringForObjectValue(objectValue());
    return QVHotKeyFormatter().stringForObjectValue(objectValue());
}
