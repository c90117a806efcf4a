#include "appkit/TextAttachment.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TextAttachment, "NSTextAttachment", 0)

Ref<AttributedString> attributedStringWithAttachment(const Ref<TextAttachment>& attachment)
{
    if (!attachment)
        return make<AttributedString>();
    return make<AttributedString>(QString(AttachmentCharacter), QVariantMap{{AttachmentAttributeName, wrap(attachment)}});
}

} // namespace NS
