#pragma once
// Text attachments: an object carried in an attributed string by the attachment attribute on one
// AttachmentCharacter (U+FFFC), holding the attached file as a file wrapper and, for string drawing, the
// image shown in its place (sitting on the baseline, its size in points).

#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"
#include "foundation/FileWrapper.h"
#include "foundation/Object.h"

namespace NS {

class TextAttachment : public Object {
    NS_OBJECT(TextAttachment, Object)
public:
    TextAttachment() = default;
    explicit TextAttachment(const Ref<FileWrapper>& fileWrapper) : m_fileWrapper(fileWrapper) {}

    Ref<FileWrapper> fileWrapper() const { return m_fileWrapper; } // nil when none
    void setFileWrapper(const Ref<FileWrapper>& fileWrapper) { m_fileWrapper = fileWrapper; }
    Ref<Image> image() const { return m_image; } // nil: nothing is drawn and no room is made
    void setImage(const Ref<Image>& image) { m_image = image; }

private:
    Ref<FileWrapper> m_fileWrapper;
    Ref<Image> m_image;
};

// A string of one AttachmentCharacter whose only attribute is the attachment; the empty string for nil.
Ref<AttributedString> attributedStringWithAttachment(const Ref<TextAttachment>& attachment);

} // namespace NS
