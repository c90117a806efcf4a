#pragma once
// Rich text (RTF) as an attributed string for display, such as the licence agreement. The file comes from
// outside the program, so the reader is strict about size and nesting and forgiving about the rest: text
// that is not RTF, or larger than 4 MiB, or nested deeper than 64 groups, is refused with a reason; any other
// damage (unknown or cut-off control words, missing closing braces, stray bytes) still gives the text it
// holds.
//
// What is read: paragraphs (\par, \line, \tab, \pard, \ql \qr \qc \qj, \sb \sa spacing, \li \fi indents),
// characters (\b \i \ul \ulnone, \fs sizes, \f families of the font table, \cf colours of the colour
// table, \plain), special characters (\'hh in the ANSI code page 1252, \uN with \ucN fallback characters,
// \~ \_ \- \{ \} \\, \emdash \endash \bullet \lquote \rquote \ldblquote \rdblquote), and links
// ({\field{\*\fldinst HYPERLINK "address"}{\fldrslt text}}). Destinations with nothing to show (\info,
// \stylesheet, \pict, headers and footers, every {\* ...} group) are skipped.

#include "appkit/TextAlignment.h"
#include "foundation/AttributedString.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The decoded text and its runs of equal formatting, before fonts are made for them.
struct FWIRichTextRun {
    qsizetype length = 0;
    bool bold = false, italic = false, underline = false;
    double pointSize = 12;
    QString family;             // empty: the default family
    std::optional<quint32> rgb; // 0xRRGGBB; none: the default colour
    QString link;               // an http, https or mailto address
    bool hasParagraphStyle = false;
    NS::TextAlignment alignment = NS::TextAlignment::Natural;
    double spaceBefore = 0, spaceAfter = 0, headIndent = 0, firstLineHeadIndent = 0; // points
};
struct FWIRichTextDocument {
    QString text;
    std::vector<FWIRichTextRun> runs; // cover the text exactly
};

// nullopt with the reason in `error` when the data cannot be read as RTF (see above).
std::optional<FWIRichTextDocument> FWIDecodeRTF(const QByteArray& data, QString* error = nullptr);
// The same as an attributed string with fonts, colours, paragraph styles and links (needs the application's
// fonts); nil with the reason in `error`.
NS::Ref<NS::AttributedString> FWIAttributedStringFromRTF(const QByteArray& data, QString* error = nullptr);
