#!/usr/bin/python3
# Prints the accessibility tree of a running application as the desktop's screen readers
# read it (AT-SPI): one line per node, "role<TAB>name<TAB>description".
#   accessibility_tree.py APPLICATION-NAME
import sys, time, pyatspi
deadline = time.time() + 20
app = None
while time.time() < deadline and app is None:
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == sys.argv[1]:
            app = a
    if app is None:
        time.sleep(0.3)
if app is None:
    print("NOAPP"); sys.exit(3)
def walk(node, depth):
    if depth > 30 or node is None: return
    try:
        print("%s\t%s\t%s" % (node.getRoleName(), node.name, node.description))
    except Exception:
        return
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1)
time.sleep(1)
walk(app, 0)
