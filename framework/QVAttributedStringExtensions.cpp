#include "QVAttributedStringExtensions.h"

#include "appkit/TextAttachment.h"
#include "foundation/FileWrapper.h"

namespace QVAttributedStringExtensions {

namespace {
NS::Ref<NS::TextAttachment> imageAttachment(const NS::Ref<NS::Image>& image)
{
    // The extension goes on with exactly one dot, so an unnamed image becomes "image.tiff".
    const QString name = (image->name().isEmpty() ? QStringLiteral("image") : image->name()) + QStringLiteral(".tiff");
    auto wrapper = NS::FileWrapper::regularFileWithContents(image->TIFFRepresentation());
    wrapper->setFilename(name);
    wrapper->setPreferredFilename(name);
    auto attachment = NS::make<NS::TextAttachment>(wrapper);
    attachment->setImage(image);
    return attachment;
}
} // namespace

NS::Ref<NS::AttributedString> attributedStringWithImage(const NS::Ref<NS::Image>& image)
{
    if (!image)
        return nullptr;
    return NS::attributedStringWithAttachment(imageAttachment(image));
}

NS::Ref<NS::MutableAttributedString> mutableAttributedStringWithImage(const NS::Ref<NS::Image>& image)
{
    if (!image)
        return nullptr;
    return NS::make<NS::MutableAttributedString>(*NS::attributedStringWithAttachment(imageAttachment(image)));
}

void appendImage(NS::MutableAttributedString& string, const NS::Ref<NS::Image>& image)
{
    if (const auto attachment = attributedStringWithImage(image))
        string.appendAttributedString(*attachment);
}

NS::Range firstRangeOfAttribute(const NS::AttributedString& string, const QString& name, NS::Range range,
                                QVariant* value)
{
    for (quint64 location = range.location; location < NS::maxRange(range);) {
        NS::Range effective;
        const QVariant found = string.attributeAtIndex(name, location, &effective, range);
        if (found.isValid()) {
            if (value)
                *value = found;
            return effective;
        }
        if (NS::maxRange(effective) <= location)
            break;
        location = NS::maxRange(effective);
    }
    if (value)
        *value = QVariant();
    return NS::makeRange(0, quint64(NS::NotFound));
}

void appendString(NS::MutableAttributedString& string, const QString& text)
{
    string.replaceCharactersInRange(NS::makeRange(string.length(), 0), text);
}

void appendString(NS::MutableAttributedString& string, const QString& text, const QVariantMap& attributes)
{
    const quint64 start = string.length();
    string.replaceCharactersInRange(NS::makeRange(start, 0), text);
    if (!text.isEmpty())
        string.setAttributes(attributes, NS::makeRange(start, quint64(text.size())));
}

void weakAddAttributes(NS::MutableAttributedString& string, const QVariantMap& attributes, NS::Range range)
{
    if (range.length == 0 || attributes.isEmpty())
        return;
    string.beginEditing();
    for (quint64 location = range.location; location < NS::maxRange(range);) {
        NS::Range effective;
        const QVariantMap present = string.attributesAtIndex(location, &effective, range);
        QVariantMap missing;
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
            if (!present.contains(it.key()))
                missing.insert(it.key(), it.value());
        if (!missing.isEmpty())
            string.addAttributes(missing, effective);
        if (NS::maxRange(effective) <= location)
            break;
        location = NS::maxRange(effective);
    }
    string.endEditing();
}

} // namespace QVAttributedStringExtensions
