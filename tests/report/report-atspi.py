#!/usr/bin/python3
"""Drives a running `tidewell` through the accessibility bridge the way a screen reader
reaches it: ticks the first volume (Space on its row), presses "GO", waits for the report window to open by
itself, reads its tab, figures and first rows, saves a screenshot and closes it.
   report-atspi.py OUT_PNG EXPECTED_RESULT_WORD
Prints what it read; exits 1 with the reason on the first thing that is not as expected."""
import json, subprocess, sys, time

import pyatspi
from gi.repository import Atspi

out_png, result_word = sys.argv[1], sys.argv[2]


def fail(why):
    print("FAIL: " + why, flush=True)
    sys.exit(1)


def poll(what, fn, timeout=60.0, step=0.2):
    end = time.time() + timeout
    while time.time() < end:
        try:
            value = fn()
        except Exception:  # the tree changes under us while windows open
            value = None
        if value:
            return value
        time.sleep(step)
    fail("timed out waiting for " + what)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name and a.name.lower().startswith("tidewell"):
            return a
    return None


def find(root, pred):
    """Breadth first; nodes that vanish while we look are skipped."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        try:
            if node is None:
                continue
            if node is not root and pred(node):
                return node
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:
            continue
    return None


def by_id(root, ident):
    return find(root, lambda n: n.description == "id:" + ident)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return node.name


tidewell = poll("the application", app)
manulist = poll("the volume list", lambda: by_id(tidewell, "manulist"))
cell = poll("the volume T:", lambda: find(manulist, lambda n: n.getRole() == pyatspi.ROLE_TABLE_CELL and
                                           n.name.startswith("T:")))
ext = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
go = poll("the GO button", lambda: by_id(tidewell, "ManuDefragBtn"))


def go_enabled():
    return go.getState().contains(pyatspi.STATE_ENABLED)


# Tick the row the keyboard way: the volume list has the focus on its first row, and Space
# toggles that row's check box.
cell.queryComponent().grabFocus()
time.sleep(0.5)
Atspi.generate_keyboard_event(65, None, Atspi.KeySynthType.PRESSRELEASE)
poll("GO enabled after ticking the volume", go_enabled, timeout=5)
time.sleep(0.5)
go.queryAction().doAction(0)

pages = poll("the report window", lambda: by_id(tidewell, "ReportPages"), timeout=180, step=0.5)
time.sleep(1.0)  # the tabs are filled right after the window shows
report = pages.parent  # the report window; its controls are looked for below it only
tab_names = []
queue = [pages]
while queue:
    node = queue.pop(0)
    if node.getRole() == pyatspi.ROLE_PAGE_TAB:
        tab_names.append(node.name)
    elif node.getRole() == pyatspi.ROLE_PAGE_TAB_LIST or node is pages:
        queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
read = {"window": report.name, "tabs": tab_names}
for ident in ("Label_Attention", "LabelTotalFilesDirs", "LabelFragmentedFiles", "LabelDefragedFiles",
              "FragmentionBContent", "FragmentionAContent", "LabelEclipseTime"):
    node = by_id(report, ident)
    read[ident] = text_of(node) if node is not None else None
report_list = by_id(report, "ReportList")
if report_list is None:
    fail("no report list")
rt = report_list.queryTable()
read["rows"] = rt.nRows
read["columns"] = [rt.getColumnHeader(c).name if rt.getColumnHeader(c) else "" for c in range(rt.nColumns)]
read["first_rows"] = [[rt.getAccessibleAt(r, c).name for c in range(rt.nColumns)] for r in range(min(3, rt.nRows))]
print(json.dumps(read, ensure_ascii=False), flush=True)
subprocess.run(["import", "-window", "root", out_png], check=False)

if tab_names != ["T:"]:
    fail("tabs %r" % tab_names)
if rt.nRows < 1 or rt.nColumns != 5:
    fail("list of %d rows and %d columns" % (rt.nRows, rt.nColumns))
if not read["Label_Attention"] or not read["Label_Attention"].startswith("0 "):
    fail("attention line %r" % read["Label_Attention"])
if not any(row[4] == result_word for row in read["first_rows"]):
    fail("no %r in the first rows" % result_word)
if not read["FragmentionAContent"] or not read["FragmentionAContent"].endswith("%"):
    fail("no figure after defragmenting")
close = by_id(report, "CloseBtn")
close.queryAction().doAction(0)


def closed():
    try:
        return not report.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True  # gone from the tree


poll("the report to close", closed, timeout=10)
print("OK", flush=True)
