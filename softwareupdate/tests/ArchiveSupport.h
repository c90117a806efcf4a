#pragma once
// Archives made in the tests with libarchive: entries with any name, type and link target.

#include <QByteArray>
#include <QString>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Entries are written as brace lists that name only what they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace sutest {

struct ArchiveEntry {
    QString name;
    mode_t type = AE_IFREG; // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
    QByteArray data;        // file content
    QString link;           // symbolic link target
    QString hardlink;       // hard link target (an entry name)
    int perm = 0644;
};

enum class ArchiveKind { TarGz, TarBz2, Zip };

inline QByteArray makeArchive(ArchiveKind kind, const std::vector<ArchiveEntry>& entries)
{
    archive* a = archive_write_new();
    if (kind == ArchiveKind::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (kind == ArchiveKind::TarGz) {
            archive_write_add_filter_gzip(a);
            // No time in the gzip header: the same entries must make the same bytes (tests sign them once).
            archive_write_set_filter_option(a, "gzip", "timestamp", nullptr);
        } else
            archive_write_add_filter_bzip2(a);
    }
    std::vector<char> buffer(4 * 1024 * 1024);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        if (!e.hardlink.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.hardlink.toUtf8().constData());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink(entry, e.link.toUtf8().constData());
            if (e.type == AE_IFCHR)
                archive_entry_set_rdev(entry, makedev(1, 3));
            archive_entry_set_size(entry, e.type == AE_IFREG ? e.data.size() : 0);
        }
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : e.perm);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.hardlink.isEmpty() && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(buffer.data(), qsizetype(used));
}

} // namespace sutest
