/*
 * Maps each reportable status to a string literal, so the returned view stays valid for the
 * program's lifetime.
 */
#include "engine/DefragDefine.h"

namespace tidewell {

std::string_view StatusWord(std::uint8_t status)
{
    switch (status) {
    case FS_FRAGMENTED: return "Analyzed";
    case FS_DEFRAGMENTED: return "Defragged";
    case FS_NO_SPACE: return "NoSpace";
    case FS_UNMOVABLE: return "Unmovable";
    default: return {};
    }
}

}  // namespace tidewell
