#pragma once
// The window pictures built into the program (":/tidewell/pictures/...").

namespace tidewell {
/// Registers the picture resources; call once before the first window is built (a static
/// library's resources are not registered by themselves).
void InitPictureResources();
}  // namespace tidewell
