#pragma once
// Normalization of host and domain names as users type them, so that "Example.COM " and "example.com" name
// the same destination.

#include <QString>

// Lower case, then Unicode normalization form KC, without white space (space separators and the tab) and
// without control or format characters (Cc, Cf). A null string stays null.
QString looseNameprepString(const QString& string);
// Upper case then lower case, form KC, keeping only letters, marks, decimal digits, "." and "-".
QString nameprepString(const QString& string);
