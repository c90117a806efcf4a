#pragma once
// The programs' settings file, <root>/Library/Ferrowall/Ferrowall.settings: keys and constants the programs
// share (the command key, the help service's host and salt), one "Key value" per line; blank lines and lines
// starting with "#" are skipped. The file counts only when it is a regular file that root owns and nobody else
// may write (it is not followed through a link); otherwise it is logged and every key keeps its default. It is
// read once, on first use. Thread-safe.

#include <QByteArray>
#include <optional>

inline constexpr char FWProgramSettingsPath[] = "/Library/Ferrowall/Ferrowall.settings";

// The value of `key` as written (trimmed), nil when the file has no such line. With several lines for one
// key the last holds.
std::optional<QByteArray> FWProgramSetting(const QByteArray& key);

// The value of a key that holds `bytes` bytes as hexadecimal digits; nil (and logged) when the file has no
// such line or its value is not exactly that many bytes in hexadecimal.
std::optional<QByteArray> FWProgramSettingHexBytes(const QByteArray& key, int bytes);

// Reads the file again on next use (tests that write their own).
void FWForgetProgramSettings();
