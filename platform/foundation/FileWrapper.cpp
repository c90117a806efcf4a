#include "foundation/FileWrapper.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(FileWrapper, "NSFileWrapper", 0)

Ref<FileWrapper> FileWrapper::regularFileWithContents(const QByteArray& contents)
{
    return make<FileWrapper>(contents);
}

} // namespace NS
