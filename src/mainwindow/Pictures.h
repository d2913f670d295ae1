#pragma once
// The window's pictures, drawn in code: row and header images of the volume list, the
// swatch hover frame, the seven tray frames and the program icon.

#include <QIcon>
#include <QPixmap>

namespace tidewell::pictures {

/// Images of `ManuImageList`: 1 the shown volume, 3 another volume, 4 and 5 the checked
/// and unchecked "Volume" header check box. Other indexes give an empty picture.
QPixmap ManuImage(int index);
/// The frame around the swatch under the pointer (14 x 14).
QPixmap Outblock();
/// Tray frames: 0..5 the turning disk while a volume works, 6 the resting disk.
QPixmap TrayFrame(int index);
/// The program's icon.
QIcon ProgramIcon();

}  // namespace tidewell::pictures
