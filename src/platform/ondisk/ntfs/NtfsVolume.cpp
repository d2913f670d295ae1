#include "ondisk/ntfs/NtfsVolume.h"

namespace tidewell::ondisk::ntfs {

Result<std::unique_ptr<NtfsVolumeDriver>> openNtfsVolume(std::unique_ptr<BlockDevice>) {
    return makeError(ErrorKind::Unsupported, "NTFS volumes are not supported yet");
}

}  // namespace tidewell::ondisk::ntfs
