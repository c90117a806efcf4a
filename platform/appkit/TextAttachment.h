#pragma once
// Text attachments: an object carried in an attributed string by the attachment attribute on one
// AttachmentCharacter (U+FFFC), holding the attached file as a file wrapper and, for string drawing, the
// image shown in its place (sitting on the baseline, its size in points), or a cell that lays out and
// draws it in text views.

#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"
#include "foundation/FileWrapper.h"
#include "foundation/Object.h"

namespace NS {

class TextAttachmentCell;

class TextAttachment : public Object {
    NS_OBJECT(TextAttachment, Object)
public:
    TextAttachment() = default;
    explicit TextAttachment(const Ref<FileWrapper>& fileWrapper) : m_fileWrapper(fileWrapper) {}

    Ref<FileWrapper> fileWrapper() const { return m_fileWrapper; } // nil when none
    void setFileWrapper(const Ref<FileWrapper>& fileWrapper) { m_fileWrapper = fileWrapper; }
    Ref<Image> image() const { return m_image; } // nil: nothing is drawn and no room is made
    void setImage(const Ref<Image>& image) { m_image = image; }
    // The cell that lays out and draws the attachment in text views; nil: the image is drawn.
    Ref<TextAttachmentCell> attachmentCell() const { return m_cell; }
    void setAttachmentCell(const Ref<TextAttachmentCell>& cell);

private:
    Ref<FileWrapper> m_fileWrapper;
    Ref<Image> m_image;
    Ref<TextAttachmentCell> m_cell;
};

// A string of one AttachmentCharacter whose only attribute is the attachment; the empty string for nil.
Ref<AttributedString> attributedStringWithAttachment(const Ref<TextAttachment>& attachment);

} // namespace NS
