"""What the Python end-to-end tests share, to drive the built program from the outside.

  checks     failures, waiting for a condition, the step log
  home       a home with XDG folders of the test's own
  processes  child processes: the loopback test server, stand-ins, lines they print
  x11        the program's windows on the display
  bus        calls on the session bus
  program    a run of the program, its page read over the accessibility bus (deep links,
             broken files)
  tray       a run of the program driven over the tray's bus interfaces (tray, session)

A test script finds the package with
  sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
"""
