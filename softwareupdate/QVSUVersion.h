#pragma once
// Version values of the update feed.
//
// QVSUParseVersionString reads "major[.minor[.bugfix]][ ][b|beta]N" into four integers (0 where a part is
// missing; parsing stops at the first thing that does not fit). QVSUVersion pairs a version number (the
// string that is compared) with a display name and compares by the parsed parts: major, minor and bugfix,
// then a release is newer than any of its betas, betas by number.
//
// QVVersionNumber (and its twin QVSystemVersion, which accepts only two or three components) is a
// major.minor.bugfix value with an integer form major*1e6 + (minor%1000)*1000 + bugfix%1000; it supplies the
// running system's version from <root>/System/Library/CoreServices/SystemVersion.plist ("ProductVersion").

#include <QString>
#include <cstdint>
#include <optional>

struct QVSUParsedVersion {
    int32_t major = 0, minor = 0, bugfix = 0, beta = 0;
    friend bool operator==(const QVSUParsedVersion&, const QVSUParsedVersion&) = default;
};

QVSUParsedVersion QVSUParseVersionString(const QString& string);

class QVSUVersion {
public:
    // nullopt when the version number is null.
    static std::optional<QVSUVersion> versionWithVersionNumber(const QString& versionNumber,
                                                               const QString& displayName = QString());
    // Throws NS::Exception (NSInvalidArgumentException) for a null version number.
    QVSUVersion(const QString& versionNumber, const QString& displayName = QString());

    QString versionNumber() const { return m_versionNumber; }
    QString displayName() const { return m_displayName; }
    QString description() const;

    // -1 older, 0 same, 1 newer than `other`; nullopt compares as 0.0.0.
    int compareVersion(const std::optional<QVSUVersion>& other) const;

    // The product's own version: the main bundle's CFBundleVersion / CFBundleShortVersionString.
    static std::optional<QVSUVersion> installedVersion();
    // The running system's version string, without display name.
    static std::optional<QVSUVersion> systemVersion();

private:
    QString m_versionNumber;
    QString m_displayName;
};

// -1/0/1 as QVSUVersion::compareVersion, with a missing receiver also parsed as 0.0.0.
int QVSUCompareVersions(const std::optional<QVSUVersion>& a, const std::optional<QVSUVersion>& b);

class QVVersionNumber {
public:
    QVVersionNumber() = default; // 0.0.0
    QVVersionNumber(uint64_t major, uint64_t minor, uint64_t bugfix) : m_major(major), m_minor(minor), m_bugfix(bugfix) {}
    static std::optional<QVVersionNumber> versionNumberWithVersionString(const QString& string);
    static QVVersionNumber versionNumberWithVersionInteger(uint64_t n);
    // The running system's version; nullopt when it cannot be read.
    static std::optional<QVVersionNumber> currentSystemVersion();

    uint64_t major() const { return m_major; }
    uint64_t minor() const { return m_minor; }
    uint64_t bugfix() const { return m_bugfix; }
    uint64_t versionInteger() const;
    QString versionString() const;
    QString description() const { return versionString(); }
    int compare(const QVVersionNumber& other) const; // by versionInteger: -1, 0, 1
    bool isEqual(const QVVersionNumber& other) const;
    size_t hash() const;

protected:
    static std::optional<QVVersionNumber> parse(const QString& string, int minComponents, int maxComponents);
    uint64_t m_major = 0, m_minor = 0, m_bugfix = 0;
};

class QVSystemVersion : public QVVersionNumber {
public:
    using QVVersionNumber::QVVersionNumber;
    static std::optional<QVSystemVersion> systemVersionWithVersionString(const QString& string);
    static QVSystemVersion systemVersionWithVersionInteger(uint64_t n);
    // Values of the two classes are never equal.
    bool isEqual(const QVSystemVersion& other) const { return QVVersionNumber::isEqual(other); }
    bool isEqual(const QVVersionNumber&) const { return false; }
};
