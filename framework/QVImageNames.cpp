#include "QVImageNames.h"

QStringList QVImageNames()
{
    return {QStringLiteral("QVTablePopUpArrows"), QStringLiteral("QVTablePopUpArrowsH"), QStringLiteral("poof")};
}
