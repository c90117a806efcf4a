#!/usr/bin/env python3
"""The key check finds what it must on a small program: each case writes one source file and one strings
table, and says which problems the check reports."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_texts  # noqa: E402

TABLES = {
    "Localizable": '"Shared" = "Shared text";\n',
    "Prog": '/* the program\'s own table */\n"Own" = "Own text";\n"Format %@" = "Format %@";\n',
    "Window": '"Title" = "Title";\n"Yes" = "Yes";\n"No" = "No";\n"A \\"quoted\\" word" = "x";\n',
}


class KeyCheck(unittest.TestCase):
    def run_check(self, source, runtime=""):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "prog"))
            for name, text in (source.items() if isinstance(source, dict) else [("Code.cpp", source)]):
                with open(os.path.join(root, "prog", name), "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            lproj = os.path.join(root, "bundles", "Prog.app", "Contents", "Resources", "en.lproj")
            os.makedirs(lproj)
            for name, text in TABLES.items():
                with open(os.path.join(lproj, name + ".strings"), "w", encoding="utf-8") as f:
                    f.write(text)
            runtime_path = os.path.join(root, "runtime_keys.txt")
            with open(runtime_path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(runtime))
            failures = check_texts.check(root, os.path.join(root, "bundles"), runtime_path,
                                         programs=[(["prog"], ["Prog.app"], "Prog")], libraries=[])
            return [f.split(": ", 1)[1] if f.startswith("prog/") else f for f in failures]

    def test_literal_keys(self):
        cases = [
            # (a look-up, whether it is missing)
            ('QVLocalizedString(QStringLiteral("Shared"))', False),
            ('QVLocalizedString(QStringLiteral("Own"))', False),  # the program's table serves the default look-up
            ('QVLocalizedStringForKey(QStringLiteral("Format %@"))', False),
            ('QVLocalizedStringFromTable(QStringLiteral("Title"), QStringLiteral("Window"))', False),
            ('QVLocalizedStringFromTable(QStringLiteral("Own"), QStringLiteral("Window"))', True),  # another table
            ('QVLocalizedString(QStringLiteral("Absent"))', True),
            ('QVLocalizedStringFromTable(u"A \\"quoted\\" word"_s, QStringLiteral("Window"))', False),
            ('QVLocalizedStringFromTable(on ? QStringLiteral("Yes") : QStringLiteral("No"), kTable)', False),
            ('QVLocalizedStringFromTable(on ? QStringLiteral("Yes") : QStringLiteral("Maybe"), kTable)', True),
            ('bundle->localizedStringForKey(QStringLiteral("Own"), QString())', True),  # only "Localizable"
            ('bundle->localizedStringForKey(QStringLiteral("Own"), QString(), {}, &found)', False),  # only asks
            ('QVLocalizedString(QStringLiteral("Absent"), {}, nullptr, &found)', False),
            ('// QVLocalizedString(QStringLiteral("Absent"))', False),  # a comment
        ]
        for call, missing in cases:
            source = 'const QString kTable = QStringLiteral("Window");\nvoid f() { auto t = %s; }\n' % call
            failures = self.run_check(source)
            self.assertEqual(bool(failures), missing, (call, failures))

    def test_wrappers_are_followed(self):
        source = '''
            QString word(const char* key) { return QVLocalizedStringFromTable(QString::fromUtf8(key), QStringLiteral("Window")); }
            QString again(const QString& key) { return word(key); }
            void f() { word("Title"); again(QStringLiteral("Nope")); word("Yes"); }
        '''
        failures = self.run_check(source)
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("'Nope' in table Window", failures[0])

    def test_a_wrapper_its_header_declares_is_followed_in_other_files(self):
        failures = self.run_check({
            "Texts.h": "QString windowText(const QString& key);\n",
            "Texts.cpp": 'const QString kTable = QStringLiteral("Window");\n'
                         "QString windowText(const QString& key) { return QVLocalizedStringFromTable(key, kTable); }\n",
            "Code.cpp": 'void f() { windowText(QStringLiteral("Title")); windowText(QStringLiteral("Nope")); }\n',
        })
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("'Nope' in table Window", failures[0])

    def test_keys_made_at_run_time_must_be_listed(self):
        source = '''
            void f(bool b) { const QString prefix = b ? QStringLiteral("A") : QStringLiteral("B");
                             QVLocalizedString(prefix + QStringLiteral("Text")); }
            void g(const QString& name) { QVLocalizedStringFromTable(name, QStringLiteral("Window")); }
            void h() { g(QStringLiteral("Title")); g(QStringLiteral("Untitled")); }
        '''
        unlisted = self.run_check(source)
        self.assertEqual(len(unlisted), 2, unlisted)
        self.assertTrue(all("made at run time" in f for f in unlisted), unlisted)

        listed = self.run_check(source, '''
            # a comment
            prog/Code.cpp | prefix + QStringLiteral("Text") | keys: "Own", "BText"
            prog/Code.cpp | name | wrapper: g
        ''')
        self.assertEqual(sorted(listed), sorted([
            "QVLocalizedString: no text for 'BText' in table Localizable/Prog of Prog.app",
            "g: no text for 'Untitled' in table Window of Prog.app",
        ]))

    def test_a_stale_entry_fails(self):
        failures = self.run_check('void f() {}\n', 'prog/Code.cpp | gone | keys: "Own"\n')
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("no such look-up any more", failures[0])

    def test_a_missing_bundle_fails(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "prog"))
            runtime_path = os.path.join(root, "runtime_keys.txt")
            open(runtime_path, "w").close()
            failures = check_texts.check(root, os.path.join(root, "bundles"), runtime_path,
                                         programs=[(["prog"], ["Prog.app"], None)], libraries=[])
            self.assertEqual(len(failures), 1)
            self.assertIn("no bundle", failures[0])

    def test_strings_files_are_read_as_the_bundle_reads_them(self):
        entries = check_texts.parse_strings('/* c */ "a" = "1"; // c\n"b\\n" = "two\\"s";\nword = "w";\n"lone";\n')
        self.assertEqual(entries, {"a": "1", "b\n": 'two"s', "word": "w", "lone": "lone"})
        with self.assertRaises(ValueError):
            check_texts.parse_strings('"a" = "1"\n"b" = "2";')


if __name__ == "__main__":
    unittest.main()
