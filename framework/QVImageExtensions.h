#pragma once
// Image additions: loading an image that follows the template naming convention ("…Template.png",
// "…Template@2x.png" load as template images), images from data: URLs, dimmed copies, and scaling to a point
// size with both a 1x and a 2x representation (existing representations of the right pixel size are reused,
// the others are drawn, letterboxed to keep the aspect ratio).
//
// Images drawn on demand by a handler already exist on our platform (NS::Image::imageWithSize).

#include "appkit/Image.h"

#include <QUrl>

// The image at the file URL, marked as a template when its name (without the extension and a trailing "@2x")
// ends with "Template". Nil when the file cannot be read.
NS::Ref<NS::Image> QVImageWithContentsOfURLRespectingTemplateImageNamingConvention(const QUrl& url);
// Whether a file name follows the template naming convention.
bool QVIsTemplateImageFileName(const QString& fileName);
// The image a data: URL holds; nil for other URLs and for data that does not decode.
NS::Ref<NS::Image> QVImageWithDataURI(const QString& uri);
// A new image of the image's size with the image drawn into it at `alpha` (0...1), source-over.
NS::Ref<NS::Image> QVImageDimmedWithAlpha(const NS::Image& image, double alpha);
// A new image of `size` points holding a 1x (size pixels) and a 2x (twice that) representation.
NS::Ref<NS::Image> QVImageScaledToSize(const NS::Image& image, NS::Size size);
