/* Jobwright: a weekly job and a logon job for a program, kept by the desktop's own machinery.
   C linkage so the library can be bound by name; every text is a zero-terminated UTF-16
   string, every number a 32-bit integer.

   - A weekly job is a systemd user timer and its service in the user's systemd folder
     ($XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user), enabled through a link in
     timers.target.wants, as `systemctl --user enable` would make it. The service starts the
     program with its argument; the timer starts it weekly on the weekday of the first day,
     at the given hour and minute.
   - A logon job is an XDG autostart entry ($XDG_CONFIG_HOME/autostart, else
     ~/.config/autostart) that starts the program with its argument.
   - Job names are compared without regard to case: "Tidewell.job" and "tidewell.job" name
     the same job. A name maps to the file name "jobwright-" + the lower-case name, with
     every character outside [a-z0-9._-] written as \xNN (its UTF-8 bytes), so any name
     gives a valid systemd unit name.
   - After writing or deleting a weekly job, a running user manager (its socket in
     $XDG_RUNTIME_DIR/systemd/private) is asked to reload and to start or stop the timer.
     With none running nothing is asked: the link starts the timer at the next logon.
   - Files are replaced atomically. Functions answer non-zero on success and zero on
     failure; a failure leaves the files as they were.

   Call from one thread at a time. */
#ifndef TIDEWELL_JOBWRIGHT_H
#define TIDEWELL_JOBWRIGHT_H

#include <stdint.h>

#if defined(_WIN32)
#define JOBWRIGHT_API __declspec(dllexport)
#else
#define JOBWRIGHT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t JOBWRIGHT_CHAR;

/* The two numbers after the argument string of NewTaskWeekly. */
/* weeksInterval: weeks between two starts. Only 1 (every week) can be kept by a systemd
   calendar event; any other value is refused. */
#define JOBWRIGHT_EVERY_WEEK 1
/* flags, a bit set: */
#define JOBWRIGHT_WAKE_COMPUTER 1 /* wake the computer from suspend to start (WakeSystem=true) */
#define JOBWRIGHT_CATCH_UP \
    2 /* a start missed while the computer was off happens at the
                                     next boot (Persistent=true) */

/* Non-zero when the job (weekly or logon) exists, zero when not. */
JOBWRIGHT_API int32_t IsTaskExist(const JOBWRIGHT_CHAR* name);

/* Creates or replaces the weekly job `name` that starts `program` (a full path) with the
   argument text `arguments` (blank-separated; no quoting inside) every `weeksInterval` weeks
   on the weekday of year-month-day, at hour:minute, from that day on. */
JOBWRIGHT_API int32_t NewTaskWeekly(const JOBWRIGHT_CHAR* name, const JOBWRIGHT_CHAR* program, const JOBWRIGHT_CHAR* arguments,
                                    int32_t weeksInterval, int32_t flags, int32_t year, int32_t month, int32_t day, int32_t hour,
                                    int32_t minute);

/* Creates or replaces the logon job `name` that starts `program` with `arguments`. */
JOBWRIGHT_API int32_t NewTaskAtLogOn(const JOBWRIGHT_CHAR* name, const JOBWRIGHT_CHAR* program, const JOBWRIGHT_CHAR* arguments);

/* A readable text of the job's schedule: "Every Wednesday at 22:00, starting 2026-12-16" for
   a weekly job, "At logon" for a logon job, empty when the job does not exist. The text
   stays valid until the next GetTaskTime call on the same thread. */
JOBWRIGHT_API const JOBWRIGHT_CHAR* GetTaskTime(const JOBWRIGHT_CHAR* name);

/* The host's editor for a weekly job's time: shows the job's weekday (0 Sunday .. 6
   Saturday), hour and minute, lets the user change them in place, and answers non-zero when
   the user accepted the change. */
typedef int32_t (*JobwrightEditor)(void* context, const JOBWRIGHT_CHAR* name, int32_t* weekday, int32_t* hour, int32_t* minute);

/* Registers the host's editor (a null editor removes it). */
JOBWRIGHT_API void SetTaskEditor(JobwrightEditor editor, void* context);

/* Lets the user change the weekly job's weekday and time through the registered editor and
   writes the change. Returns at once, with zero, when no editor is registered or the job
   does not exist; zero too when the user cancelled. */
JOBWRIGHT_API int32_t EditTask(const JOBWRIGHT_CHAR* name);

/* Removes the job's files (weekly and logon). Non-zero when the job is gone afterwards,
   whether or not it existed. */
JOBWRIGHT_API int32_t DeleteTask(const JOBWRIGHT_CHAR* name);

#ifdef __cplusplus
}
#endif

#endif
