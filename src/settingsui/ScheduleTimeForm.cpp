/*
 * Lets the user change a job's weekday and time in a modal dialog and hands the choice back
 * through in/out pointers. Register stores the parent and the language in one file-wide context
 * and passes its address to jobwright together with the Edit callback. Each Edit call builds a
 * fresh dialog on the stack, translates and fills it, runs it, and writes the values back only
 * after OK. While it runs, Current gives access to it.
 */
#include "settingsui/ScheduleTimeForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTimeEdit>

namespace tidewell::settingsui {

namespace {
// A QPointer becomes null when its dialog is destroyed, so Current cannot hand out a dangling
// pointer to the stack object in Edit.
QPointer<TScheduleTimeForm> gCurrent;
// Both pointers are borrowed and read anew on each Edit call, so the parent and the language must
// stay alive while the editor is registered.
struct TEditorContext {
    QWidget* Parent = nullptr;
    const TLanguage* Language = nullptr;
} gContext;
}  // namespace

TScheduleTimeForm::TScheduleTimeForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ScheduleTimeForm");
    setWindowTitle("Schedule Config");
    auto* layout = new QFormLayout(this);
    ComboBox_Weekday = new QComboBox(this);
    ComboBox_Weekday->setObjectName("ComboBox_Weekday");
    // Sunday first, as jobwright numbers the days.
    const QLocale english(QLocale::English);
    // QLocale counts Monday as 1 and Sunday as 7, so 7 comes first: index 0 is Sunday, 3 is
    // Wednesday, 6 is Saturday. Edit uses the index directly as the weekday number, so this order
    // must not change.
    for (int day : {7, 1, 2, 3, 4, 5, 6}) ComboBox_Weekday->addItem(english.dayName(day));
    TimeEdit_Start = new QTimeEdit(this);
    TimeEdit_Start->setObjectName("TimeEdit_Start");
    TimeEdit_Start->setDisplayFormat("HH:mm");
    Label_Weekday = new QLabel("Day:", this);
    Label_Weekday->setObjectName("Label_Weekday");
    Label_StartTime = new QLabel("Time:", this);
    Label_StartTime->setObjectName("Label_StartTime");
    layout->addRow(Label_Weekday, ComboBox_Weekday);
    layout->addRow(Label_StartTime, TimeEdit_Start);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("ScheduleTimeButtons");
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TScheduleTimeForm::Translate(const TLanguage& language) {
    // The text now on the control is passed as the default for its key.
    auto text = [&](const char* key, const QString& def) {
        return QString::fromStdString(language.ReadText("ScheduleTimeForm", key, def.toStdString()));
    };
    setWindowTitle(text("ScheduleTimeForm.Caption", windowTitle()));
    Label_Weekday->setText(text("Label_Weekday.Caption", Label_Weekday->text()));
    Label_StartTime->setText(text("Label_StartTime.Caption", Label_StartTime->text()));
}

void TScheduleTimeForm::Register(QWidget* parent, const TLanguage* language) {
    gContext = {parent, language};
    SetTaskEditor(&TScheduleTimeForm::Edit, &gContext);
}

void TScheduleTimeForm::Unregister() { SetTaskEditor(nullptr, nullptr); }

TScheduleTimeForm* TScheduleTimeForm::Current() { return gCurrent.data(); }

int32_t TScheduleTimeForm::Edit(void* context, const JOBWRIGHT_CHAR*, int32_t* weekday, int32_t* hour, int32_t* minute) {
    const auto* editor = static_cast<const TEditorContext*>(context);
    TScheduleTimeForm dialog(editor->Parent);
    if (editor->Language) dialog.Translate(*editor->Language);
    dialog.ComboBox_Weekday->setCurrentIndex(*weekday);
    dialog.TimeEdit_Start->setTime(QTime(*hour, *minute));
    gCurrent = &dialog;
    // exec blocks in its own event loop until the dialog closes. After Cancel the function returns
    // 0 and leaves the caller's three values untouched.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    gCurrent = nullptr;
    if (!accepted) return 0;
    *weekday = dialog.ComboBox_Weekday->currentIndex();
    *hour = dialog.TimeEdit_Start->time().hour();
    *minute = dialog.TimeEdit_Start->time().minute();
    return 1;
}

}  // namespace tidewell::settingsui
