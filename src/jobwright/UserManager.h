#pragma once
// The user's running systemd manager, asked to pick up changed timers. Every request is
// optional: with no manager running (or systemctl missing) nothing happens, and the link in
// timers.target.wants starts the timer at the next logon.

#include <string>
#include <vector>

namespace tidewell::jobwright {

class TUserManager {
public:
    /// The manager of this user when its socket ($XDG_RUNTIME_DIR/systemd/private) exists.
    /// JOBWRIGHT_SYSTEMCTL names another systemctl program (tests record the calls).
    static TUserManager Running();

    bool IsRunning() const { return FRunning; }

    /// After a timer or its service was written: reload the units and (re)start the timer.
    void TimerChanged(const std::string& timerUnit) const;
    /// Before a timer is removed: stop it.
    void TimerRemoving(const std::string& timerUnit) const;
    /// After units were removed: reload.
    void Reload() const;

private:
    void run(const std::vector<std::string>& arguments) const;

    bool FRunning = false;
    std::string FSystemctl = "systemctl";
};

}  // namespace tidewell::jobwright
