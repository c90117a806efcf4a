#pragma once
// Text alignment and line-break modes, with the platform's values. Cells and paragraph styles share these
// types; the line-break modes answer to both spellings (ByWordWrapping and WordWrapping name one value).

namespace NS {

enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

enum class LineBreakMode {
    ByWordWrapping = 0,
    ByCharWrapping = 1,
    ByClipping = 2,
    ByTruncatingHead = 3,
    ByTruncatingTail = 4,
    ByTruncatingMiddle = 5,
    WordWrapping = ByWordWrapping,
    CharWrapping = ByCharWrapping,
    Clipping = ByClipping,
    TruncatingHead = ByTruncatingHead,
    TruncatingTail = ByTruncatingTail,
    TruncatingMiddle = ByTruncatingMiddle,
};

} // namespace NS
