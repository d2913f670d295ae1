#pragma once
// TScheduleTimeForm: the small dialog that jobwright's EditTask shows to change the weekly
// job's weekday and time. Registered with jobwright as its editor while the settings pages
// exist.

#include "jobwright/Jobwright.h"
#include "settings/Language.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QTimeEdit;

namespace tidewell::settingsui {

class TScheduleTimeForm : public QDialog {
    Q_OBJECT
public:
    explicit TScheduleTimeForm(QWidget* parent = nullptr);

    /// Texts from section "ScheduleTimeForm" of the current language.
    void Translate(const TLanguage& language);

    QComboBox* ComboBox_Weekday = nullptr;
    QTimeEdit* TimeEdit_Start = nullptr;
    QLabel* Label_Weekday = nullptr;
    QLabel* Label_StartTime = nullptr;

    /// Makes this dialog jobwright's editor; `parent` owns each dialog shown, `language`
    /// translates it.
    static void Register(QWidget* parent, const TLanguage* language);
    static void Unregister();

    /// The dialog most recently opened by the editor (tests answer it), or null.
    static TScheduleTimeForm* Current();

private:
    static int32_t Edit(void* context, const JOBWRIGHT_CHAR* name, int32_t* weekday, int32_t* hour, int32_t* minute);
};

}  // namespace tidewell::settingsui
