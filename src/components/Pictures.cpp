/*
 * Registers the compiled-in pictures through a helper at global scope.
 */
#include "components/Pictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must not be used inside a namespace.
static void InitPicturesQrc() { Q_INIT_RESOURCE(pictures); }

namespace tidewell {
void InitPictureResources() { InitPicturesQrc(); }
}  // namespace tidewell
