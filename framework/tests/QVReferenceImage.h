#pragma once
// Renders compared with reference images kept beside the tests (framework/tests/reference/<name>.png).
// A render matches when no channel of any pixel differs by more than `channelTolerance` except for at most
// `pixelFraction` of the pixels (text antialiasing moves by a shade from one font build to another).
// FERROWALL_UPDATE_REFERENCE_IMAGES=1 writes the render as the new reference instead of comparing.

#include <QDir>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace fwtest {

inline QString referenceImagePath(const QString& name)
{
    return QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../reference/") + name + QStringLiteral(".png"));
}

inline ::testing::AssertionResult matchesReferenceImage(const QImage& render, const QString& name,
                                                        int channelTolerance = 24, double pixelFraction = 0.01)
{
    const QString path = referenceImagePath(name);
    const QImage actual = render.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("FERROWALL_UPDATE_REFERENCE_IMAGES") == 1) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!actual.save(path, "PNG"))
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess() << "wrote " << path.toStdString();
    }
    QImage expected(path);
    if (expected.isNull())
        return ::testing::AssertionFailure() << "no reference image " << path.toStdString()
                                             << " (FERROWALL_UPDATE_REFERENCE_IMAGES=1 writes it)";
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    long differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                    std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
            if (d > channelTolerance)
                ++differing;
        }
    const double fraction = double(differing) / double(std::max(1, actual.width() * actual.height()));
    if (fraction > pixelFraction) {
        const QString failed = QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral("-actual.png");
        actual.save(failed, "PNG");
        return ::testing::AssertionFailure() << differing << " pixels differ from " << path.toStdString()
                                             << "; the render is in " << failed.toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace fwtest
