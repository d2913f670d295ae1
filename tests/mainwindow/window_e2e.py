#!/usr/bin/python3
# The window end to end in a real X server, reached through AT-SPI as a screen reader
# reaches it, and the single-instance hand-over between processes:
#   1. `tidewell /StartUp` runs hidden; a second `tidewell` hands over and ends, and the
#      first shows its window;
#   2. the fixture volume is checked, "Analyze" pressed until "Analyzed", "GO" pressed until
#      the pass ends; a screenshot of the screen is saved;
#   3. `tidewell /Schedule` while it runs: the running one starts the scheduled volume;
#   4. $0465 written to the instance socket by another program stops and ends it;
#   5. a killed instance's socket does not block the next start, and SIGTERM during a
#      scheduled run ends that instance cleanly (before that, an image added to drives.ini
#      and taken out again adds and removes its row);
#   6. the volume passes fsck.fat and every file keeps its content.
# Run inside xvfb-run and dbus-run-session (see CMakeLists.txt):
#   window_e2e.py TIDEWELL FIXTURE_SCRIPT FIXTURE_DIR OUTPUT_DIR

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

TIDEWELL, FIXTURE_SCRIPT, FIXTURE_DIR, OUT = sys.argv[1:5]
STEP_TIMEOUT = 120


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, predicate, timeout=STEP_TIMEOUT, interval=0.2):
    end = time.time() + timeout
    while time.time() < end:
        try:
            value = predicate()
        except Exception:  # a node that vanished while we looked
            value = None
        if value:
            return value
        time.sleep(interval)
    fail("timed out waiting for " + what)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find(app, role=None, name=None, showing=False):
    for node in walk(app):
        try:
            if role is not None and node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if showing and not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return node
        except Exception:
            continue
    return None


def shown_window(pid):
    # Qt puts the program on the accessibility bus once a window shows; the form itself is
    # a node named by its title.
    app = application(pid)
    if app is None:
        return None
    for node in walk(app):
        if node is not app and node.name == "Tidewell" and node.getState().contains(pyatspi.STATE_SHOWING):
            return app
    return None


def send(sock_path, line):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock_path)
    s.sendall(line)
    s.close()


def press(app, name):
    button = wait_for("button " + name, lambda: find(app, "push button", name, showing=True))
    wait_for(name + " enabled", lambda: button.getState().contains(pyatspi.STATE_ENABLED))
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    fail("no Press action on " + name)


def close_report(app):
    """The report opens by itself, modal, when a run ends with the window shown: close it
    the way a user does, with its Close button."""
    close = wait_for("the report window", lambda: next(
        (n for n in walk(app) if n.getRoleName() == "push button" and n.description == "id:CloseBtn"
         and n.getState().contains(pyatspi.STATE_SHOWING)), None), 30)
    close.queryAction().doAction(0)
    wait_for("the report window to close", lambda: not any(
        n.description == "id:CloseBtn" and n.getState().contains(pyatspi.STATE_SHOWING) for n in walk(app)), 15)


def cell_texts(app):
    return [n.name for n in walk(app) if n.getRoleName() in ("table cell", "tree item", "list item")]


def start(args, env):
    return subprocess.Popen([TIDEWELL] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def main():
    work = tempfile.mkdtemp(prefix="tidewell-window-e2e-")
    os.makedirs(OUT, exist_ok=True)
    subprocess.run(["bash", FIXTURE_SCRIPT, FIXTURE_DIR, "fat32"], check=True, stdout=subprocess.DEVNULL)
    image = os.path.join(work, "d.img")
    shutil.copyfile(os.path.join(FIXTURE_DIR, "fat32.img"), image)
    config = os.path.join(work, "appdata", "Norvane", "Norvane Tidewell")
    os.makedirs(config)
    for d in ("sys/class/block", "dev"):
        os.makedirs(os.path.join(work, d))
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(config, "drives.ini"), "w") as f:
        f.write("[Drives]\nD=%s\n" % image)
    with open(os.path.join(config, "config.ini"), "w") as f:
        f.write("[Setting]\nAutoCheckUpdate=0\nEnableTrayPrompt=1\n[Tidewell]\nEnableTidewell=0\n"
                "[Schedule]\nscheduledisk=D\nDefragType=0\n")
    env = dict(os.environ)
    env.update({"APPDATA": os.path.join(work, "appdata"), "TIDEWELL_SYS_ROOT": os.path.join(work, "sys"),
                "TIDEWELL_DEV_ROOT": os.path.join(work, "dev"), "XDG_RUNTIME_DIR": runtime,
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_FONT_DPI": "96"})
    env.pop("QT_QPA_PLATFORM", None)
    sock = os.path.join(runtime, "Tidewell")

    # 1. Hidden start, then a second start restores it.
    first = start(["/StartUp"], env)
    wait_for("the instance socket", lambda: os.path.exists(sock), 30)
    time.sleep(1)
    if shown_window(first.pid):
        fail("/StartUp showed the window")
    second = start([], env)
    try:
        second.wait(15)
    except subprocess.TimeoutExpired:
        fail("the second start did not end")
    if second.returncode != 0:
        fail("the second start ended with %d" % second.returncode)
    app = wait_for("the window shown by the hand-over", lambda: shown_window(first.pid), 15)

    # 2. Check the volume (its box, as a user clicks it), analyse, defragment.
    row = wait_for("the D:\\ row", lambda: find(app, None, "D:\\", showing=True))
    ext = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    # The first row starts checked: clear its box, then check it again.
    for expected in (False, True):
        pyatspi.Registry.generateMouseEvent(ext.x + 10, ext.y + ext.height // 2, "b1c")
        analyze_visible = lambda: find(app, "push button", "Analyze", showing=True)
        if expected:
            wait_for("Analyze enabled after checking", lambda: (analyze_visible() and
                     analyze_visible().getState().contains(pyatspi.STATE_ENABLED)), 10)
        else:
            wait_for("Analyze hidden after unchecking", lambda: analyze_visible() is None, 10)
    press(app, "Analyze")
    wait_for("Analyzed", lambda: "Analyzed" in cell_texts(app))
    close_report(app)
    press(app, "GO")
    wait_for("Defragged", lambda: "Defragged" in cell_texts(app))
    close_report(app)
    last_run = wait_for("the last run time", lambda: [t for t in cell_texts(app) if t.startswith("Last defrag time:")])
    subprocess.run(["import", "-window", "root", "-crop", "756x564+0+0", "+repage", os.path.join(OUT, "window-e2e.png")],
                   check=False)

    # 3. /Schedule to the running instance: it starts the scheduled volume again.
    time.sleep(1.1)  # so the new run's time differs in its seconds
    third = start(["/Schedule"], env)
    third.wait(15)
    if third.returncode != 0:
        fail("the /Schedule start ended with %d" % third.returncode)
    close_report(app)  # the scheduled run ends like a manual one, with its report
    wait_for("the scheduled run", lambda: [t for t in cell_texts(app)
                                           if t.startswith("Last defrag time:") and t not in last_run])

    # Hot-plug: an image added to drives.ini gets a row, and loses it when taken out again.
    second_image = os.path.join(work, "e.img")
    shutil.copyfile(image, second_image)
    with open(os.path.join(config, "drives.ini"), "w") as f:
        f.write("[Drives]\nD=%s\nE=%s\n" % (image, second_image))
    wait_for("the E:\\ row after drives.ini gained it", lambda: "E:\\" in cell_texts(app), 20)
    with open(os.path.join(config, "drives.ini"), "w") as f:
        f.write("[Drives]\nD=%s\n" % image)
    wait_for("the E:\\ row gone after drives.ini lost it", lambda: "E:\\" not in cell_texts(app), 20)

    # 4. $0465 from another program: stop and end.
    send(sock, b"$0465\n")
    try:
        first.wait(15)
    except subprocess.TimeoutExpired:
        fail("$0465 did not end the program")

    # 5. A killed instance leaves its socket behind; the next start still runs.
    if os.path.exists(sock):
        fail("the ended instance left its socket")
    crashed = start(["/StartUp"], env)
    wait_for("the socket of the instance to be killed", lambda: os.path.exists(sock), 30)
    time.sleep(0.5)
    crashed.send_signal(signal.SIGKILL)
    crashed.wait(10)
    if not os.path.exists(sock):
        fail("the killed instance left no socket behind, so nothing is tested")
    fresh = start(["/StartUp"], env)
    time.sleep(1)
    if fresh.poll() is not None:
        fail("the start after a crash ended at once (%d)" % fresh.returncode)
    send(sock, b"$0464\n")  # it listens: restore shows its window
    wait_for("the new instance's window", lambda: shown_window(fresh.pid), 30)
    # A termination request (SIGTERM, as `firstrun /check` or the session sends) while a
    # scheduled run works ends the program as $0465 does: the volume stays sound (step 6).
    scheduled = start(["/Schedule"], env)
    scheduled.wait(15)
    time.sleep(0.3)
    fresh.send_signal(signal.SIGTERM)
    try:
        fresh.wait(30)
    except subprocess.TimeoutExpired:
        fail("SIGTERM did not end the program")
    if fresh.returncode != 0:
        fail("SIGTERM ended the program with %d" % fresh.returncode)
    if os.path.exists(sock):
        fail("the instance ended by SIGTERM left its socket")

    # 6. The volume, checked from outside.
    check = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check.returncode != 0:
        fail("fsck.fat: " + check.stdout.decode(errors="replace"))
    files = os.path.join(work, "files")
    os.makedirs(files)
    subprocess.run(["mcopy", "-s", "-n", "-i", image, "::/*", files + "/"], check=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    sums = subprocess.run(["md5sum", "--quiet", "-c", os.path.join(FIXTURE_DIR, "fat32.sums")], cwd=files,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if sums.returncode != 0:
        fail("file sums: " + sums.stdout.decode(errors="replace"))
    shutil.rmtree(work, ignore_errors=True)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
