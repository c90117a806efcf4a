#include "QVAttributedStringExtensions.h"

#include "appkit/Color.h"
#include "appkit/TextAttachment.h"
#include "foundation/FileWrapper.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace QVAttributedStringExtensions;

TEST(QVAttributedStringExtensions, FirstRangeOfAttribute)
{
    NS::MutableAttributedString s("aaaabbbbcccc");
    s.addAttribute("link", "x", NS::makeRange(4, 6));
    QVariant value;
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(0, 12), &value), NS::makeRange(4, 6));
    EXPECT_EQ(value, "x");
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(5, 3), &value), NS::makeRange(5, 3));
    EXPECT_EQ(firstRangeOfAttribute(s, "link", NS::makeRange(10, 2), &value), NS::makeRange(0, quint64(NS::NotFound)));
    EXPECT_FALSE(value.isValid());
    EXPECT_EQ(firstRangeOfAttribute(s, "font", NS::makeRange(0, 12)), NS::makeRange(0, quint64(NS::NotFound)));
}

TEST(QVAttributedStringExtensions, AppendAndWeakAdd)
{
    NS::MutableAttributedString s("ab", {{"font", "bold"}});
    appendString(s, "c");
    EXPECT_EQ(s.attributesAtIndex(2), QVariantMap({{"font", "bold"}}));
    appendString(s, "de", {{"color", "red"}});
    EXPECT_EQ(s.string(), "abcde");
    EXPECT_EQ(s.attributesAtIndex(4), QVariantMap({{"color", "red"}}));

    // Half the text has a font already: it keeps it, the other half gets the new one.
    weakAddAttributes(s, {{"font", "plain"}, {"underline", 1}}, NS::makeRange(0, 5));
    EXPECT_EQ(s.attributesAtIndex(0), QVariantMap({{"font", "bold"}, {"underline", 1}}));
    EXPECT_EQ(s.attributesAtIndex(3), QVariantMap({{"color", "red"}, {"font", "plain"}, {"underline", 1}}));
    const NS::Ref<NS::AttributedString> before = std::static_pointer_cast<NS::AttributedString>(s.copy());
    weakAddAttributes(s, {{"x", 1}}, NS::makeRange(2, 0));
    EXPECT_TRUE(s.isEqualToAttributedString(*before));
}

namespace {

// A 3x2 image of one colour, so its TIFF data can be read back and checked.
NS::Ref<NS::Image> solidImage(QRgb rgb)
{
    QImage pixels(3, 2, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(rgb);
    auto image = NS::make<NS::Image>(NS::makeSize(3, 2));
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
    return image;
}

NS::Ref<NS::FileWrapper> attachedWrapper(const NS::AttributedString& string, quint64 index)
{
    auto attachment = NS::unwrap<NS::TextAttachment>(string.attributeAtIndex(NS::AttachmentAttributeName, index));
    return attachment ? attachment->fileWrapper() : nullptr;
}

} // namespace

TEST(QVAttributedStringExtensions, ImageBecomesOneAttachmentWithItsTIFFData)
{
    struct Case {
        QString imageName;
        QString fileName;
    };
    // One dot before the extension, whether or not the image has a name.
    const Case cases[] = {{QString(), "image.tiff"}, {"qvAttachmentTestLogo", "qvAttachmentTestLogo.tiff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        auto image = solidImage(qRgb(255, 0, 0));
        if (!c.imageName.isEmpty()) {
            ASSERT_TRUE(image->setName(c.imageName));
        }
        const auto string = attributedStringWithImage(image);
        if (!c.imageName.isEmpty())
            image->setName(QString());
        ASSERT_TRUE(string);
        EXPECT_FALSE(string->isKindOfClass(NS::MutableAttributedString::classInfo()));
        ASSERT_EQ(string->length(), 1u);
        EXPECT_EQ(string->string().at(0), NS::AttachmentCharacter);
        NS::Range run;
        EXPECT_EQ(string->attributesAtIndex(0, &run).keys(), QStringList{NS::AttachmentAttributeName});
        EXPECT_EQ(run, NS::makeRange(0, 1));

        const auto wrapper = attachedWrapper(*string, 0);
        ASSERT_TRUE(wrapper);
        EXPECT_TRUE(wrapper->isRegularFile());
        EXPECT_EQ(wrapper->filename(), c.fileName);
        EXPECT_EQ(wrapper->preferredFilename(), c.fileName);
        // The contents are a TIFF file of the image's pixels.
        const QByteArray tiff = wrapper->regularFileContents();
        ASSERT_GE(tiff.size(), 4);
        EXPECT_TRUE(tiff.startsWith("II*") || tiff.startsWith("MM\0*")) << tiff.left(4).toHex().toStdString();
        const auto decoded = NS::BitmapImageRep::imageRepWithData(tiff);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixelsWide(), 3);
        EXPECT_EQ(decoded->pixelsHigh(), 2);
        EXPECT_EQ(decoded->qimage().pixelColor(1, 1).rgb(), qRgb(255, 0, 0));
    }
}

TEST(QVAttributedStringExtensions, MutableImageStringAndAppendImage)
{
    auto image = solidImage(qRgb(0, 0, 255));
    const auto mutableString = mutableAttributedStringWithImage(image);
    ASSERT_TRUE(mutableString);
    EXPECT_TRUE(mutableString->isMemberOfClass(NS::MutableAttributedString::classInfo()));
    EXPECT_EQ(mutableString->string(), QString(NS::AttachmentCharacter));
    EXPECT_EQ(attachedWrapper(*mutableString, 0)->filename(), "image.tiff");

    // The appended attachment does not take the attributes of the text before it, nor change them.
    NS::MutableAttributedString s("ab", {{"font", "bold"}});
    appendImage(s, image);
    EXPECT_EQ(s.string(), QString("ab") + NS::AttachmentCharacter);
    NS::Range run;
    EXPECT_EQ(s.attributesAtIndex(0, &run), QVariantMap({{"font", "bold"}}));
    EXPECT_EQ(run, NS::makeRange(0, 2));
    EXPECT_EQ(s.attributesAtIndex(2).keys(), QStringList{NS::AttachmentAttributeName});
    const auto wrapper = attachedWrapper(s, 2);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->regularFileContents(), image->TIFFRepresentation());
    // String drawing shows the image itself in the attachment's place.
    EXPECT_EQ(NS::unwrap<NS::TextAttachment>(s.attributeAtIndex(NS::AttachmentAttributeName, 2))->image(), image);

    // Two images are two attachments, each on its own character.
    appendImage(s, solidImage(qRgb(0, 255, 0)));
    ASSERT_EQ(s.length(), 4u);
    EXPECT_NE(attachedWrapper(s, 2), attachedWrapper(s, 3));
}

TEST(QVAttributedStringExtensions, NilImage)
{
    EXPECT_FALSE(attributedStringWithImage(nullptr));
    EXPECT_FALSE(mutableAttributedStringWithImage(nullptr));
    NS::MutableAttributedString s("ab");
    appendImage(s, nullptr);
    EXPECT_EQ(s.string(), "ab");
}
