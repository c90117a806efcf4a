#include "appkit/TextAttachment.h"

#include "appkit/TextAttachmentCell.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TextAttachment, "NSTextAttachment", 0)

Ref<AttributedString> attributedStringWithAttachment(const Ref<TextAttachment>& attachment)
{
    if (!attachment)
        return make<AttributedString>();
    return make<AttributedString>(QString(AttachmentCharacter), QVariantMap{{AttachmentAttributeName, wrap(attachment)}});
}

void TextAttachment::setAttachmentCell(const Ref<TextAttachmentCell>& cell)
{
    m_cell = cell;
    if (cell)
        cell->setAttachment(std::dynamic_pointer_cast<TextAttachment>(weak_from_this().lock()));
}

} // namespace NS
