#pragma once
// The monitor's own drawings (monitor/Resources/Images) registered under their names while an object of this
// lives, as the program's bundle gives them to NS::Image::imageNamed; a name already taken stays as it is.

#include "appkit/Image.h"

#include <QStringList>
#include <vector>

namespace montest {

class ShippedImages {
public:
    explicit ShippedImages(const QStringList& names)
    {
        for (const QString& name : names) {
            auto image = NS::Image::imageWithContentsOfFile(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/Images/") +
                                                            name + QStringLiteral(".svg"));
            if (image && image->setName(name))
                m_images.push_back(image);
        }
    }
    ~ShippedImages()
    {
        for (const auto& image : m_images)
            image->setName(QString());
    }
    ShippedImages(const ShippedImages&) = delete;
    ShippedImages& operator=(const ShippedImages&) = delete;

private:
    std::vector<NS::Ref<NS::Image>> m_images;
};

} // namespace montest
