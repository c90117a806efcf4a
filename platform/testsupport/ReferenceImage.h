#pragma once
// Renders compared with reference pictures kept in the tests' data (tests/data/reference/<name>.png of the
// library). A pixel counts as different when any channel is off by more than `tolerance`; a render matches
// when at most `allowedFraction` of its pixels differ (font rasterising may move an edge pixel). Run with
// FERROWALL_UPDATE_REFERENCE_IMAGES=1 to write the references anew; a render that does not match is saved
// under test-output/reference of the build for a look.

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>

namespace fwtest {

inline ::testing::AssertionResult matchesReferenceImage(const QImage& render, const QString& name, int tolerance = 24,
                                                        double allowedFraction = 0.004)
{
    const QString dir = QString::fromUtf8(FW_TEST_DATA_DIR) + QStringLiteral("/reference");
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QImage actual = render.convertToFormat(QImage::Format_ARGB32);
    if (!qEnvironmentVariableIsEmpty("FERROWALL_UPDATE_REFERENCE_IMAGES")) {
        QDir().mkpath(dir);
        if (!actual.save(path, "PNG"))
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
    const auto keep = [&] {
        const QString out = QString::fromUtf8(FW_BINARY_DIR) + QStringLiteral("/test-output/reference");
        QDir().mkpath(out);
        actual.save(out + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
        return out.toStdString();
    };
    if (expected.isNull())
        return ::testing::AssertionFailure() << "no reference " << path.toStdString() << " (render kept in " << keep()
                                             << ")";
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << name.toStdString() << ": size " << actual.width() << "x"
                                             << actual.height() << ", reference " << expected.width() << "x"
                                             << expected.height();
    long differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(e)) > tolerance || std::abs(qGreen(a) - qGreen(e)) > tolerance ||
                std::abs(qBlue(a) - qBlue(e)) > tolerance || std::abs(qAlpha(a) - qAlpha(e)) > tolerance)
                ++differing;
        }
    const long allowed = long(allowedFraction * actual.width() * actual.height());
    if (differing > allowed)
        return ::testing::AssertionFailure() << name.toStdString() << ": " << differing << " pixels differ (at most "
                                             << allowed << "); render kept in " << keep();
    return ::testing::AssertionSuccess();
}

} // namespace fwtest
