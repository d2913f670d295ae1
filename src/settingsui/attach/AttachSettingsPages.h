#pragma once
// Puts the settings pages into the main window: the first ApplyToWindow of the window (at
// the end of its creation, once the settings are loaded) builds the pages and the volume
// chooser, and every ApplyToWindow afterwards runs the window's own part (translation,
// status words, manual page, legend and map colours) and then the pages' part.

namespace tidewell {
class TMainForm;
}

namespace tidewell::settingsui {

/// Installs the hook on `form`; call before form.FormCreate(). The pages live as long as
/// the form.
void AttachSettingsPages(TMainForm& form);

}  // namespace tidewell::settingsui
