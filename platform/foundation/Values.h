#pragma once
// Operations on dynamically typed values (QVariant): what "%@" prints, equality and hashing that treat
// objects by isEqual/hash and numbers by value, and copying.

#include <QString>
#include <QVariant>

namespace NS {

// What "%@" prints for a value:
// - nil (invalid QVariant): "(null)"; objects: description(); strings as they are; numbers as stringValue
//   (booleans 0/1); dates: Date::description(); ranges "NSRange: {3, 4}"; index sets with their class name;
// - data: "<0a0b0c0d 0e>" (hex in groups of four bytes);
// - arrays and dictionaries in the old-style layout, four blanks per level, dictionary keys in ascending
//   order, entries "key = value;", strings quoted unless made only of ASCII letters, digits, "_" and "$"
//   (quotes, backslashes and control characters escaped; characters beyond ASCII as \Uxxxx), e.g.
//       {
//           name = Alice;
//           path = "/tmp/x";
//           list =     (
//               1,
//               2
//           );
//       }
//   (a nested collection starts with its own indentation after "key = " or the outer indentation, as the
//   platform prints it).
QString describe(const QVariant& value);

// Equality of values: nil equals nil; objects by isEqual; numbers (bool, integers, doubles) by numeric value
// (a number never equals a string); arrays element-wise, dictionaries by keys and values, both recursively;
// other values by QVariant equality.
bool isEqualValue(const QVariant& a, const QVariant& b);
// A hash consistent with isEqualValue.
size_t hashValue(const QVariant& value);

// A copy as "copy" makes it: an object answers its copy() (itself for immutable values; raises
// NSInvalidArgumentException for a class that cannot be copied); values are already copies.
QVariant copyValue(const QVariant& value);

} // namespace NS
